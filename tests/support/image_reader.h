// The independent reader of QXL.WIN image bytes: header fields, the map,
// chains, file data and directory slots, read straight from the bytes with
// no vaultix code, so that what the library wrote is checked against the
// layout itself rather than against the library's own reading of it.
//
// An Image owns a copy of the bytes it was given. Reads past the end give
// zero bytes; chains stop at a link past total_groups or after
// total_groups steps, and the tree walk enters no directory group twice, so
// damaged images read without looping.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/image_bytes.h"

namespace vaultix::test {

// One slot as stored, with where it lies.
struct Slot {
  std::string name;
  std::string parent;  // full name of the directory holding it, "" for the root
  uint32_t length = 0;
  uint16_t type = 0;
  uint32_t dataspace = 0;
  uint32_t date = 0;  // QL seconds
  uint16_t first_group = 0;
  size_t offset = 0;         // image offset of the slot's first byte
  std::vector<uint8_t> raw;  // its 64 bytes
};

class Image {
 public:
  // Throws when the bytes do not start with a QXL.WIN header.
  explicit Image(std::vector<uint8_t> bytes);
  static Image load(const std::string& path);

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  uint32_t group_bytes() const;
  uint16_t total_groups() const;
  uint16_t free_groups() const;
  uint16_t first_free() const;
  uint16_t root_group() const;
  uint32_t root_length() const;
  uint16_t access_count() const;

  // Groups of the chain from `first`.
  std::vector<uint16_t> chain(uint16_t first) const;
  std::vector<uint16_t> free_chain() const;
  // `length` bytes of a file laid along its chain (fewer when it ends).
  std::vector<uint8_t> file_data(uint16_t first, uint32_t length) const;
  std::vector<uint8_t> root_data() const;
  // The image offset of byte `pos` of the file whose chain starts at
  // `first`; throws when the chain ends before it.
  size_t offset_of(uint16_t first, size_t pos) const;
  // The 2 × total_groups bytes of the map.
  std::vector<uint8_t> map() const;

  // Every slot of a directory, free ones included.
  std::vector<Slot> dir_slots(uint16_t first, uint32_t length, const std::string& dir_name) const;
  // Every live entry (length of 64 or more), depth-first in slot order.
  std::vector<Slot> tree() const;
  // The first live entry of that full name.
  std::optional<Slot> find(const std::string& name) const;
  // The image offset of that entry's slot; throws when there is none.
  size_t slot_offset(const std::string& name) const;
  // The content of a file (bytes 64 to length-1).
  std::string content(const Slot& s) const;
  std::string content(const std::string& name) const;

 private:
  void walk(uint16_t first, uint32_t length, const std::string& dir_name, int depth, std::vector<uint16_t>& entered,
            std::vector<Slot>& out) const;
  std::vector<uint8_t> bytes_;
};

// One line per live entry: parent, name, length, type, dataspace, date and
// a digest of the content; equal texts mean equal trees.
std::string tree_text(const Image& img);

// The 64 bytes of slot k (1, 2, ...) of a directory file; empty past its end.
std::vector<uint8_t> slot_of(const std::vector<uint8_t>& dir, size_t k);

// One live entry as the snapshot sees it.
struct TreeEntry {
  std::array<uint8_t, 64> slot{};
  std::vector<uint8_t> data;  // `length` bytes along its chain
  bool is_dir = false;
};

// Every live entry reachable from the root, by full name; of two equal
// names the first wins and only its directory is entered. Empty when the
// bytes are no usable image.
std::map<std::string, TreeEntry> tree_snapshot(const std::vector<uint8_t>& image);

}  // namespace vaultix::test
