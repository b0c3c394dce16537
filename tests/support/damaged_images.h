// The hardening work's damaged images: a small sample tree and a table of
// ways to damage it by bytes, shared by every test that needs a damaged
// image (vaultix's own commands on them, and vaultix-check).
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/image_builder.h"

namespace vaultix::test::damaged {

inline constexpr char kLongName[] = "abcdefghijklmnopqrstuvwxyz0123456789";  // 36 characters
extern const std::string kReadme;    // 700 bytes
extern const std::string kSubFile;   // 1200 bytes
extern const std::string kProg;      // 200 bytes, an executable with dataspace 4096

// Root: readme, docs (docs_a, docs_sub holding docs_sub_f), a blank slot,
// prog (executable), empty, void (empty directory), and a directory with a
// 36-character name. Groups of 512 bytes, 48 of them.
ImageBuilder sample();

// The map offset of group g's link.
size_t map_at(uint16_t g);

struct Damage {
  std::string name;
  std::function<void(std::vector<uint8_t>&, const ImageBuilder&)> hurt;
  bool refuses_changes;  // header or free chain cannot be trusted
};

void PrintTo(const Damage& d, std::ostream* os);

// Every damage, applied to the bytes of sample().
const std::vector<Damage>& damages();

}  // namespace vaultix::test::damaged
