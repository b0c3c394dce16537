// Small QXL.WIN images for unit tests, made by hand or by format_image, and
// the seams the tests need around the library: images in a MemoryEnv,
// counting and failing transfers (failing_io.h), host streams with given
// bytes.
//
// Hand-made images are laid out like formatted ones (header chain from
// group 0, root directory at the first group after it) but every chain,
// slot and the order of the free chain is chosen by the test.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "image/memory_env.h"
#include "image/open_image.h"
#include "support/image_bytes.h"
#include "support/failing_io.h"

namespace vaultix::test {

// An all-zero (blanked) slot.
SlotDesc blank_slot();
// Appends one slot; an empty buffer gets its header area first.
void add_slot(std::vector<uint8_t>& dir, const SlotDesc& s);
// A directory file: the 64-byte header area (zero), then the slots.
std::vector<uint8_t> dir_file(const std::vector<SlotDesc>& slots);

// A hand-made image in memory.
class ImageBuilder {
 public:
  ImageBuilder(uint16_t group_bytes, uint16_t total_groups);

  static uint32_t header_groups_for(uint32_t group_bytes, uint32_t total_groups);
  // Groups 0..H-1 hold header and map; H is the root directory's first group.
  uint16_t header_groups() const { return h_; }

  // Links `chain` in order (last link 0) and lays `data` along it; the rest
  // of the last group is filled with `fill`.
  void put_chain(const std::vector<uint16_t>& chain, const std::vector<uint8_t>& data, uint8_t fill = 0);
  // The root directory: its chain, its file, root_length = data.size().
  void set_root(const std::vector<uint16_t>& chain, const std::vector<uint8_t>& data);
  // The free chain in exactly this order. Without it, build() chains every
  // group no chain uses, in ascending order.
  void set_free(const std::vector<uint16_t>& groups);

  // Raw access for odd headers (big-endian fields at their offsets).
  std::vector<uint8_t>& raw() { return bytes_; }
  std::vector<uint8_t> build();
  void save(const std::string& path);
  void save(MemoryEnv& env, const std::string& path) { env.put(path, build()); }

 private:
  uint16_t gb_, n_, h_;
  std::vector<uint8_t> bytes_;
  std::vector<bool> used_;
  std::vector<uint16_t> root_chain_;
  std::vector<uint16_t> free_;
  bool free_set_ = false;
};

// Makes `path` a freshly formatted image of total_groups groups.
void format_fresh(const std::string& path, uint16_t group_bytes, uint16_t total_groups,
                  const std::string& label = "TEST");
// The same in `env`, with no host file.
void format_fresh(MemoryEnv& env, const std::string& path, uint16_t group_bytes, uint16_t total_groups,
                  const std::string& label = "TEST");
// Opens `path` read-write into `img` (through img.env); false when
// open_image failed.
bool open_rw(OpenImage& img, const std::string& path);

struct FileCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

// A temporary host stream holding `bytes`.
File stream_of(const std::vector<uint8_t>& bytes);
// `n` bytes of a recognisable pattern that starts at `seed`.
std::vector<uint8_t> pattern(size_t n, uint8_t seed = 1);

}  // namespace vaultix::test
