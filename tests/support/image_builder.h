// Small QXL.WIN images for tests and fuzz seeds, and the seams the tests
// need around the library: images in a MemoryEnv, counting and failing
// transfers (failing_io.h), host streams with given bytes.
//
// An ImageBuilder lays an image out like a formatted one (header chain from
// group 0, the root directory at the first group after it) and builds its
// bytes without any vaultix code, from two kinds of description that can be
// mixed:
//   - a tree: directories, files and blanked slots added by name; build()
//     lays the root directory and every entry along groups it hands out
//     (ascending, or scattered), and entry() then tells where each went;
//   - hand-made chains: put_chain() and set_root() put given bytes along
//     given groups, for damaged or oddly laid images; the tree's groups
//     come from those no hand-made chain uses.
// The free chain is every group left, in the order they were handed out,
// unless set_free() names it. The builder owns the bytes; build() returns a
// copy, so it may be called again after further changes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "image/memory_env.h"
#include "image/open_image.h"
#include "support/failing_io.h"
#include "support/image_bytes.h"

namespace vaultix::test {

// An all-zero (blanked) slot.
SlotDesc blank_slot();
// Appends one slot; an empty buffer gets its header area first.
void add_slot(std::vector<uint8_t>& dir, const SlotDesc& s);
// A directory file: the 64-byte header area (zero), then the slots.
std::vector<uint8_t> dir_file(const std::vector<SlotDesc>& slots);

// 2001-02-03 04:05:06 UTC as a QL date: the date of tree files by default.
inline constexpr uint32_t kBuiltFileDate = 981173106u + kQlEpoch;

// Where build() laid one entry of the tree.
struct PlacedEntry {
  std::string name;  // full name; "" for the root
  bool is_dir = false;
  uint32_t length = 0;           // as stored (root: root_length)
  std::vector<uint16_t> groups;  // its chain, in order
  uint64_t slot_offset = 0;      // image offset of its slot; 0 for the root
};

class ImageBuilder {
 public:
  // The header reads label "Test", access count 1.
  ImageBuilder(uint16_t group_bytes, uint16_t total_groups);

  static uint32_t header_groups_for(uint32_t group_bytes, uint32_t total_groups);
  // Groups 0..H-1 hold header and map; H is the root directory's first group.
  uint16_t header_groups() const { return h_; }
  uint32_t group_bytes() const { return gb_; }
  uint16_t total_groups() const { return n_; }
  static uint64_t map_offset(uint16_t group) { return 64 + 2 * uint64_t{group}; }

  // The tree. Entries go into `parent` (a full directory name, "" for the
  // root) in the order they are added; names are stored as given.
  ImageBuilder& dir(const std::string& parent, const std::string& full_name);
  ImageBuilder& file(const std::string& parent, const std::string& full_name, const std::string& content,
                     uint16_t type = 0, uint32_t dataspace = 0, uint32_t ql_date = kBuiltFileDate);
  ImageBuilder& blank(const std::string& parent);  // a slot of 64 zero bytes
  // Hands out the tree's groups in a scattered order (the root's first,
  // then every other group, then the ones skipped), so chains are not
  // contiguous.
  ImageBuilder& scattered(bool on = true);

  // Hand-made chains. Links `chain` in order (last link 0) and lays `data`
  // along it; the rest of the last group is filled with `fill`.
  void put_chain(const std::vector<uint16_t>& chain, const std::vector<uint8_t>& data, uint8_t fill = 0);
  // A hand-made root directory: its chain, its file, root_length =
  // data.size(). The tree must then stay empty.
  void set_root(const std::vector<uint16_t>& chain, const std::vector<uint8_t>& data);
  // The free chain in exactly this order.
  void set_free(const std::vector<uint16_t>& groups);

  // Raw access for odd headers (big-endian fields at their offsets).
  std::vector<uint8_t>& raw() { return bytes_; }
  std::vector<uint8_t> build();
  void save(const std::string& path);
  void save(MemoryEnv& env, const std::string& path) { env.put(path, build()); }

  // Where the last build() laid the tree's entry of that full name ("" for
  // the root); throws when there is none.
  const PlacedEntry& entry(const std::string& name) const;

 private:
  struct Node {
    std::string name;
    bool is_dir = false, is_blank = false;
    std::string content;
    uint16_t type = 0;
    uint32_t dataspace = 0, date = 0;
    std::vector<size_t> children;
  };
  struct Layout;
  size_t add_node(const std::string& parent, Node node);
  size_t dir_node(const std::string& name) const;
  std::vector<uint16_t> tree_pool() const;
  void place(size_t index, Layout& out, uint64_t slot_offset);

  uint16_t gb_, n_, h_;
  std::vector<uint8_t> bytes_;
  std::vector<bool> used_;
  std::vector<uint16_t> root_chain_;
  bool root_set_ = false;
  std::vector<uint16_t> free_;
  bool free_set_ = false;
  bool scattered_ = false;
  std::vector<Node> nodes_;  // nodes_[0] is the root
  std::map<std::string, PlacedEntry> placed_;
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
