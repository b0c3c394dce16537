/*
 * Collects a tree as nodes that refer to their children by index, then lays it out as an image in
 * build(). The header and map take the first groups, place() walks down from the root taking
 * groups from pool_ through take_group(), and what is left of pool_ becomes the free chain. Where
 * each entry landed is kept in placed_, which entry() reads, so build() has to run first.
 */
#include "support/tree_image.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "support/image_check.h"

namespace vaultix::test {

TreeImage::TreeImage(uint16_t total_groups, uint16_t sectors_per_group)
    : total_(total_groups), sectors_(sectors_per_group) {
  Node root;
  root.is_dir = true;
  nodes_.push_back(root);
}

// Only directories match, so a blank slot, whose name is empty too, is not taken for the root. A
// parent has to be added before its children.
size_t TreeImage::node_of(const std::string& name) const {
  for (size_t i = 0; i < nodes_.size(); ++i)
    if (nodes_[i].is_dir && nodes_[i].name == name) return i;
  throw std::logic_error("no directory " + name);
}

TreeImage& TreeImage::dir(const std::string& parent, const std::string& full_name) {
  // An index and not a reference, because the push_back below may move the nodes.
  size_t p = node_of(parent);
  Node n;
  n.name = full_name;
  n.is_dir = true;
  n.type = kDir;
  nodes_.push_back(n);
  nodes_[p].children.push_back(nodes_.size() - 1);
  return *this;
}

TreeImage& TreeImage::file(const std::string& parent, const std::string& full_name, const std::string& content,
                           uint16_t type, uint32_t dataspace, uint32_t ql_date) {
  size_t p = node_of(parent);
  Node n;
  n.name = full_name;
  n.content = content;
  n.type = type;
  n.dataspace = dataspace;
  n.date = ql_date;
  nodes_.push_back(n);
  nodes_[p].children.push_back(nodes_.size() - 1);
  return *this;
}

TreeImage& TreeImage::blank(const std::string& parent) {
  size_t p = node_of(parent);
  Node n;
  n.is_blank = true;
  nodes_.push_back(n);
  nodes_[p].children.push_back(nodes_.size() - 1);
  return *this;
}

TreeImage& TreeImage::scattered(bool on) {
  scattered_ = on;
  return *this;
}

uint16_t TreeImage::header_groups() const {
  uint32_t g = group_bytes();
  // The map's 2 bytes a group rounded up to whole groups, plus one more group that leaves room for
  // the 64 bytes before the map. With 128 groups of 512 bytes, (512 + 256 - 1) / 512 + 1 = 2.
  return static_cast<uint16_t>((g + 2 * uint32_t{total_} - 1) / g + 1);
}

uint16_t TreeImage::take_group() {
  if (next_ >= pool_.size()) throw std::logic_error("tree does not fit the image");
  return pool_[next_++];
}

namespace {

void lay_along(std::vector<uint8_t>& img, uint32_t gb, const std::vector<uint16_t>& groups,
               const std::vector<uint8_t>& data) {
  for (size_t i = 0; i < groups.size(); ++i) {
    // Each map word names the next group of the chain, and 0 ends it.
    put16(img, 64 + 2 * size_t{groups[i]}, i + 1 < groups.size() ? groups[i + 1] : 0);
    size_t from = i * gb;
    // The last group may be filled only in part; the rest of it stays zero as build() made it.
    size_t n = std::min<size_t>(gb, data.size() > from ? data.size() - from : 0);
    std::memcpy(&img[size_t{groups[i]} * gb], data.data() + from, n);
  }
}

size_t groups_for(size_t bytes, uint32_t gb) { return (bytes + gb - 1) / gb; }

}  // namespace

void TreeImage::place(size_t index, std::vector<uint8_t>& img, uint64_t slot_offset) {
  const uint32_t gb = group_bytes();
  Node node = nodes_[index];  // copy: placing children does not move it
  PlacedEntry placed;
  placed.name = node.name;
  placed.is_dir = node.is_dir;
  placed.slot_offset = slot_offset;
  if (node.is_dir) {
    // One leading block of 64 bytes, then a slot for each child. Blank children are skipped below
    // and so keep their zero bytes.
    std::vector<uint8_t> data(64 * (1 + node.children.size()), 0);
    placed.length = static_cast<uint32_t>(data.size());
    // Taken before any child is placed, so the root gets the first group of the pool.
    for (size_t n = std::max<size_t>(1, groups_for(data.size(), gb)); n > 0; --n) placed.groups.push_back(take_group());
    for (size_t k = 0; k < node.children.size(); ++k) {
      size_t off = 64 * (k + 1);
      const Node& child = nodes_[node.children[k]];
      if (child.is_blank) continue;
      // The slot's place in the image follows the directory's chain. In groups of 512 bytes the
      // eighth child has off = 512, so its slot starts the second group of the chain, wherever
      // that lies.
      uint64_t abs = uint64_t{placed.groups[off / gb]} * gb + off % gb;
      // The child goes first because its slot needs the length and first group this call works
      // out. Reading placed_ straight afterwards also gives the right entry when a name occurs
      // twice; entry() later returns the one placed last.
      place(node.children[k], img, abs);
      const PlacedEntry& c = placed_.at(child.name);
      uint8_t* s = &data[off];
      std::vector<uint8_t> slot = slot_bytes({.name = child.name,
                                              .length = c.length,
                                              .type = child.type,
                                              .first_group = c.groups.empty() ? uint16_t{0} : c.groups.front(),
                                              .ql_date = child.date,
                                              .dataspace = child.dataspace});
      std::memcpy(s, slot.data(), 64);
    }
    lay_along(img, gb, placed.groups, data);
  } else {
    std::vector<uint8_t> data(64, 0);
    data.insert(data.end(), node.content.begin(), node.content.end());
    placed.length = static_cast<uint32_t>(data.size());
    // An empty file takes no group: its length is still 64, and its slot gets first group 0. With
    // content the 64 leading bytes count too, so 448 bytes fill one group of 512 and 449 need two.
    if (!node.content.empty())
      for (size_t n = groups_for(data.size(), gb); n > 0; --n) placed.groups.push_back(take_group());
    lay_along(img, gb, placed.groups, data);
  }
  placed_[node.name] = placed;
}

std::vector<uint8_t> TreeImage::build() {
  const uint32_t gb = group_bytes(), n = total_, h = header_groups();
  std::vector<uint8_t> img(size_t{n} * gb, 0);
  for (uint32_t g = 0; g < h; ++g) put16(img, 64 + 2 * size_t{g}, g + 1 < h ? static_cast<uint16_t>(g + 1) : 0);
  // Starting afresh lets build() be called again, after more entries were added for one.
  pool_.clear();
  placed_.clear();
  next_ = 0;
  for (uint32_t g = h; g < n; ++g) pool_.push_back(static_cast<uint16_t>(g));
  if (scattered_) {
    // Root first, then every other group, then the ones skipped.
    std::vector<uint16_t> order{pool_.front()};
    // With groups 2 to 7 in the pool the order becomes 2, 3, 5, 7, 4, 6.
    for (size_t i = 1; i < pool_.size(); i += 2) order.push_back(pool_[i]);
    for (size_t i = 2; i < pool_.size(); i += 2) order.push_back(pool_[i]);
    pool_ = order;
  }
  place(0, img, 0);

  // Has to follow place(), which moves next_ past the groups it used. The free chain keeps the
  // pool's order, so it is scattered when the files are.
  std::vector<uint16_t> free(pool_.begin() + static_cast<long>(next_), pool_.end());
  for (size_t i = 0; i < free.size(); ++i) put16(img, 64 + 2 * size_t{free[i]}, i + 1 < free.size() ? free[i + 1] : 0);

  std::memcpy(img.data(), "QLWA", 4);
  put16(img, 4, 4);
  std::memcpy(&img[6], "Test                ", 20);
  put16(img, 30, 1);  // access_count
  put16(img, 34, sectors_);
  put16(img, 42, total_);
  put16(img, 44, static_cast<uint16_t>(free.size()));
  // The 64 bytes and the map, counted in blocks of 512 and rounded up: 128 groups make 320 bytes,
  // and (128 + 287) / 256 = 1.
  put16(img, 46, static_cast<uint16_t>((n + 287) / 256));
  img[48] = 0x01;
  put16(img, 50, free.empty() ? 0 : free.front());
  const PlacedEntry& root = placed_.at("");
  // No slot describes the root, so its first group and length are stored here. A directory takes
  // at least one group, so front() is valid.
  put16(img, 52, root.groups.front());
  put32(img, 54, root.length);
  return img;
}

const PlacedEntry& TreeImage::entry(const std::string& name) const { return placed_.at(name); }

}  // namespace vaultix::test
