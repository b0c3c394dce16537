// Small QXL.WIN images described as a tree, for end-to-end tests and fuzz
// seeds, built without any vaultix code: header, map, directories and files
// laid along chains, blanked slots, and one free chain over every group
// left. (The snapshot of a tree that shows entries came through a command
// unchanged is the reader's: support/image_reader.h.)
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/image_bytes.h"

namespace vaultix::test {

// 2001-02-03 04:05:06 UTC as a QL date: the date of built files by default.
inline constexpr uint32_t kTreeFileDate = 981173106u + kQlEpoch;

struct PlacedEntry {
  std::string name;  // full name; "" for the root
  bool is_dir = false;
  uint32_t length = 0;           // as stored (root: root_length)
  std::vector<uint16_t> groups;  // its chain, in order
  uint64_t slot_offset = 0;      // image offset of its slot; 0 for the root
};

class TreeImage {
 public:
  explicit TreeImage(uint16_t total_groups, uint16_t sectors_per_group = 1);

  // Entries go into `parent` (a full directory name, "" for the root) in
  // the order they are added; names are stored as given.
  TreeImage& dir(const std::string& parent, const std::string& full_name);
  TreeImage& file(const std::string& parent, const std::string& full_name, const std::string& content,
                  uint16_t type = 0, uint32_t dataspace = 0, uint32_t ql_date = kTreeFileDate);
  TreeImage& blank(const std::string& parent);  // a slot of 64 zero bytes
  // Hands out groups in a scattered order, so chains are not contiguous.
  TreeImage& scattered(bool on = true);

  std::vector<uint8_t> build();

  // After build().
  const PlacedEntry& entry(const std::string& name) const;
  uint32_t group_bytes() const { return sectors_ * 512u; }
  uint16_t total_groups() const { return total_; }
  uint16_t header_groups() const;
  static uint64_t map_offset(uint16_t group) { return 64 + 2 * uint64_t{group}; }

 private:
  struct Node {
    std::string name;
    bool is_dir = false, is_blank = false;
    std::string content;
    uint16_t type = 0;
    uint32_t dataspace = 0, date = 0;
    std::vector<size_t> children;
  };
  size_t node_of(const std::string& name) const;
  uint16_t take_group();
  void place(size_t index, std::vector<uint8_t>& img, uint64_t slot_offset);

  uint16_t total_, sectors_;
  bool scattered_ = false;
  std::vector<Node> nodes_;  // nodes_[0] is the root
  std::vector<uint16_t> pool_;
  size_t next_ = 0;
  std::map<std::string, PlacedEntry> placed_;
};

}  // namespace vaultix::test
