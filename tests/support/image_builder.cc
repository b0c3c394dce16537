/*
 * Builds disk images in memory from a described tree, and on request has the library's own
 * format_image make fresh ones. The constructor writes the header and its map links into bytes_;
 * dir(), file() and blank() only record nodes. build() then works on a copy of bytes_: it places
 * the tree, links the groups left over into the free chain and returns the result. Chains laid by
 * put_chain() and set_root() go straight into bytes_, and the tree avoids their groups. Entries
 * can be looked up only after build() or save().
 */
#include "support/image_builder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "image/format.h"
#include "support/image_check.h"

namespace vaultix::test {

SlotDesc blank_slot() { return SlotDesc{.length = 0}; }

void add_slot(std::vector<uint8_t>& dir, const SlotDesc& s) {
  // Directory data opens with 64 zero bytes, so slot k, counted from 0, starts at 64 * (k + 1).
  if (dir.empty()) dir.assign(64, 0);
  std::vector<uint8_t> b = slot_bytes(s);
  dir.insert(dir.end(), b.begin(), b.end());
}

std::vector<uint8_t> dir_file(const std::vector<SlotDesc>& slots) {
  std::vector<uint8_t> dir(64, 0);
  for (const SlotDesc& s : slots) add_slot(dir, s);
  return dir;
}

ImageBuilder::ImageBuilder(uint16_t group_bytes, uint16_t total_groups)
    : gb_(group_bytes),
      n_(total_groups),
      h_(static_cast<uint16_t>(header_groups_for(group_bytes, total_groups))),
      bytes_(size_t{group_bytes} * total_groups, 0),
      used_(total_groups, false) {
  std::memcpy(bytes_.data(), "QLWA", 4);
  put16(bytes_, 4, 4);
  std::memcpy(&bytes_[6], "Test                ", 20);
  put16(bytes_, 30, 1);  // access count
  put16(bytes_, 34, static_cast<uint16_t>(gb_ / 512));
  put16(bytes_, 42, n_);
  put16(bytes_, 46, static_cast<uint16_t>((n_ + 287) / 256));
  bytes_[48] = 0x01;
  // The header groups form a chain of their own that ends in 0. Marking them used keeps them out
  // of tree_pool(), and so out of both the tree and the default free chain.
  for (uint16_t g = 0; g < h_; ++g) {
    put16(bytes_, map_offset(g), g + 1 < h_ ? static_cast<uint16_t>(g + 1) : 0);
    used_[g] = true;
  }
  // The root is node 0 with an empty name, which is why "" names it as a parent and why build()
  // starts at index 0.
  Node root;
  root.is_dir = true;
  nodes_.push_back(root);
}

uint32_t ImageBuilder::header_groups_for(uint32_t group_bytes, uint32_t total_groups) {
  // One group more than the two-byte links alone would fill: 300 groups of 512 bytes need 600
  // bytes of links, so (512 + 600 - 1) / 512 + 1 = 3.
  return (group_bytes + 2 * total_groups - 1) / group_bytes + 1;
}

// Directories are found by name alone, wherever they are in the tree. Names should therefore be
// unique across the image: with a repeated one, children go to the directory added first, while
// entry() returns the entry placed last.
size_t ImageBuilder::dir_node(const std::string& name) const {
  for (size_t i = 0; i < nodes_.size(); ++i)
    if (nodes_[i].is_dir && nodes_[i].name == name) return i;
  throw std::logic_error("no directory " + name);
}

size_t ImageBuilder::add_node(const std::string& parent, Node node) {
  if (root_set_) throw std::logic_error("the root is hand-made: no tree entries go into it");
  // The parent is looked up first, so an unknown name throws before anything is added. It is held
  // as an index because push_back may move the nodes.
  size_t p = dir_node(parent);
  nodes_.push_back(std::move(node));
  nodes_[p].children.push_back(nodes_.size() - 1);
  return nodes_.size() - 1;
}

ImageBuilder& ImageBuilder::dir(const std::string& parent, const std::string& full_name) {
  add_node(parent, {.name = full_name, .is_dir = true, .type = kDir});
  return *this;
}

ImageBuilder& ImageBuilder::file(const std::string& parent, const std::string& full_name, const std::string& content,
                                 uint16_t type, uint32_t dataspace, uint32_t ql_date) {
  add_node(parent, {.name = full_name, .content = content, .type = type, .dataspace = dataspace, .date = ql_date});
  return *this;
}

ImageBuilder& ImageBuilder::blank(const std::string& parent) {
  add_node(parent, {.is_blank = true});
  return *this;
}

ImageBuilder& ImageBuilder::scattered(bool on) {
  scattered_ = on;
  return *this;
}

void ImageBuilder::put_chain(const std::vector<uint16_t>& chain, const std::vector<uint8_t>& data, uint8_t fill) {
  // Data may be shorter than its chain, the rest of which takes the fill byte, but never longer.
  if (data.size() > chain.size() * size_t{gb_}) throw std::logic_error("data longer than its chain");
  for (size_t i = 0; i < chain.size(); ++i) {
    uint16_t g = chain[i];
    if (g < h_ || g >= n_) throw std::logic_error("chain group outside the data groups");
    used_[g] = true;
    put16(bytes_, map_offset(g), i + 1 < chain.size() ? chain[i + 1] : 0);
    size_t from = i * size_t{gb_};
    for (size_t k = 0; k < gb_; ++k)
      bytes_[size_t{g} * gb_ + k] = from + k < data.size() ? data[from + k] : fill;
  }
}

void ImageBuilder::set_root(const std::vector<uint16_t>& chain, const std::vector<uint8_t>& data) {
  if (nodes_.size() > 1) throw std::logic_error("the tree already has entries: its root is laid by build()");
  // An earlier hand-made root gives its groups back before the new chain is laid, since the two
  // may share groups. The other order would wipe links just written.
  for (uint16_t g : root_chain_) {
    used_[g] = false;
    put16(bytes_, map_offset(g), 0);
  }
  root_chain_ = chain;
  root_set_ = true;
  put_chain(chain, data);
  // The chain must have at least one group, because its front becomes the root group in the
  // header.
  put16(bytes_, 52, chain.front());
  put32(bytes_, 54, static_cast<uint32_t>(data.size()));
}

void ImageBuilder::set_free(const std::vector<uint16_t>& groups) {
  free_ = groups;
  // Kept apart from the list itself so that an empty list means no free groups, rather than the
  // default of all that are left.
  free_set_ = true;
}

// The image being built and the groups the tree may take, in the order it
// takes them.
struct ImageBuilder::Layout {
  std::vector<uint8_t> img;
  std::vector<uint16_t> pool;
  size_t next = 0;

  // Groups are handed out in pool order, and whatever lies beyond next when the tree is done
  // becomes the default free chain.
  uint16_t take() {
    if (next >= pool.size()) throw std::logic_error("tree does not fit the image");
    return pool[next++];
  }
};

std::vector<uint16_t> ImageBuilder::tree_pool() const {
  std::vector<uint16_t> pool;
  for (uint16_t g = h_; g < n_; ++g)
    if (!used_[g]) pool.push_back(g);
  if (!scattered_ || pool.empty()) return pool;
  // Scattered order is the first group, then the odd positions, then the remaining even ones: a
  // pool of 2 to 7 becomes 2, 3, 5, 7, 4, 6. The default free chain follows the same order.
  std::vector<uint16_t> order{pool.front()};
  for (size_t i = 1; i < pool.size(); i += 2) order.push_back(pool[i]);
  for (size_t i = 2; i < pool.size(); i += 2) order.push_back(pool[i]);
  return order;
}

namespace {

// Links `groups` and copies `data` along them; bytes past it are left.
void lay_along(std::vector<uint8_t>& img, uint32_t gb, const std::vector<uint16_t>& groups,
               const std::vector<uint8_t>& data) {
  for (size_t i = 0; i < groups.size(); ++i) {
    put16(img, ImageBuilder::map_offset(groups[i]), i + 1 < groups.size() ? groups[i + 1] : 0);
    size_t from = i * gb;
    // Clamped to what is left of the data, so the last group is usually copied only in part.
    size_t n = std::min<size_t>(gb, data.size() > from ? data.size() - from : 0);
    std::memcpy(&img[size_t{groups[i]} * gb], data.data() + from, n);
  }
}

size_t groups_for(size_t bytes, uint32_t gb) { return (bytes + gb - 1) / gb; }

}  // namespace

// Places one node and, for a directory, everything below it. A directory takes its own groups
// before its children take theirs, because their slot offsets depend on them. Its data is laid
// last, since a child's slot needs the length and first group that are known only once the child
// is placed. slot_offset is where the node's own slot lies in the image, 0 for the root.
void ImageBuilder::place(size_t index, Layout& out, uint64_t slot_offset) {
  const Node node = nodes_[index];  // a copy: placing the children adds to placed_, not to nodes_
  PlacedEntry placed{.name = node.name, .is_dir = node.is_dir, .slot_offset = slot_offset};
  std::vector<uint8_t> data(64, 0);
  if (node.is_dir) {
    data.resize(64 * (1 + node.children.size()), 0);
    for (size_t n = std::max<size_t>(1, groups_for(data.size(), gb_)); n > 0; --n) placed.groups.push_back(out.take());
    for (size_t k = 0; k < node.children.size(); ++k) {
      const Node& child = nodes_[node.children[k]];
      // A blank child is skipped but still counts in k, so its 64 bytes stay zero and later slots
      // keep their positions.
      if (child.is_blank) continue;
      size_t off = 64 * (k + 1);
      // Turns an offset in the directory's data into one in the image. With 512-byte groups the
      // ninth child has off = 64 * 9 = 576, which is byte 64 of the directory's second group.
      place(node.children[k], out, uint64_t{placed.groups[off / gb_]} * gb_ + off % gb_);
      const PlacedEntry& c = placed_.at(child.name);
      std::vector<uint8_t> slot = slot_bytes({.name = child.name,
                                              .length = c.length,
                                              .type = child.type,
                                              .first_group = c.groups.empty() ? uint16_t{0} : c.groups.front(),
                                              .ql_date = child.date,
                                              .dataspace = child.dataspace});
      std::copy(slot.begin(), slot.end(), data.begin() + static_cast<std::ptrdiff_t>(off));
    }
  } else {
    data.insert(data.end(), node.content.begin(), node.content.end());
    // An empty file gets no group, so its slot has first group 0, yet its length is still 64 for
    // the leading zero bytes.
    if (!node.content.empty())
      for (size_t n = groups_for(data.size(), gb_); n > 0; --n) placed.groups.push_back(out.take());
  }
  placed.length = static_cast<uint32_t>(data.size());
  lay_along(out.img, gb_, placed.groups, data);
  placed_[node.name] = placed;
}

std::vector<uint8_t> ImageBuilder::build() {
  Layout out{.img = bytes_, .pool = tree_pool()};
  placed_.clear();
  // A hand-made root is already in bytes_, so nothing is placed and entry() finds no names
  // afterwards.
  if (!root_set_) {
    place(0, out, 0);
    const PlacedEntry& root = placed_.at("");
    put16(out.img, 52, root.groups.front());
    put32(out.img, 54, root.length);
  }
  std::vector<uint16_t> free = free_;
  // Whatever the tree did not take is free, unless set_free() gave a list, which is linked as it
  // stands.
  if (!free_set_) free.assign(out.pool.begin() + static_cast<std::ptrdiff_t>(out.next), out.pool.end());
  for (size_t i = 0; i < free.size(); ++i)
    put16(out.img, map_offset(free[i]), i + 1 < free.size() ? free[i + 1] : 0);
  put16(out.img, 44, static_cast<uint16_t>(free.size()));
  put16(out.img, 50, free.empty() ? 0 : free.front());
  return out.img;
}

const PlacedEntry& ImageBuilder::entry(const std::string& name) const {
  auto it = placed_.find(name);
  if (it == placed_.end()) throw std::logic_error("no built entry " + name);
  return it->second;
}

void ImageBuilder::save(const std::string& path) { write_file(path, build()); }

namespace {

#ifdef _WIN32
constexpr const char* kNullDevice = "NUL";
constexpr int kCloseOnExec = O_NOINHERIT;
#else
constexpr const char* kNullDevice = "/dev/null";
constexpr int kCloseOnExec = O_CLOEXEC;
#endif

void format_in(Env& env, const std::string& path, uint16_t group_bytes, uint16_t total_groups,
               const std::string& label) {
  OpenImage img;
  img.env = &env;
  img.open_flags = O_RDWR;
  if (env.open(path, kOpenReadWrite | kOpenCreate, &img.file) != 0) throw std::runtime_error("cannot open " + path);
  img.path = path;
  // The progress figures are of no interest here.
  std::fflush(stdout);
  // Standard output is pointed at the null device while formatting runs. It is flushed before each
  // switch, so that earlier text still reaches the real output and the progress figures do not.
  int saved = ::dup(STDOUT_FILENO);
  int null = ::open(kNullDevice, O_WRONLY | kCloseOnExec);
  // Redirected only if the original was saved, as it could not be restored otherwise.
  if (saved >= 0 && null >= 0) ::dup2(null, STDOUT_FILENO);
  if (null >= 0) ::close(null);
  // A fixed random word: two images made in different seconds must be
  // equal byte for byte when a test compares them.
  format_image(img, label, group_bytes, total_groups, nullptr, uint16_t{0x5157});
  end_operation(img);
  std::fflush(stdout);
  if (saved >= 0) {
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
  }
}

}  // namespace

void format_fresh(const std::string& path, uint16_t group_bytes, uint16_t total_groups, const std::string& label) {
  write_file(path, {});
  format_in(*host_env(), path, group_bytes, total_groups, label);
}

void format_fresh(MemoryEnv& env, const std::string& path, uint16_t group_bytes, uint16_t total_groups,
                  const std::string& label) {
  env.put(path, {});
  format_in(env, path, group_bytes, total_groups, label);
}

bool open_rw(OpenImage& img, const std::string& path) {
  img.open_flags = O_RDWR;
  return open_image(img, path) > 0;
}


File stream_of(const std::vector<uint8_t>& bytes) {
#ifdef _WIN32
  File f(host_env()->temp_stream(false));  // tmpfile() writes to the drive's root, which users may not
#else
  File f(std::tmpfile());
#endif
  if (!f) throw std::runtime_error("tmpfile failed");
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
    throw std::runtime_error("cannot fill the temporary stream");
  // The stream is left positioned after the last byte, so reading from the start takes a rewind
  // first.
  std::fflush(f.get());
  return f;
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  // i * 7 alone repeats every 256 bytes; adding i / 251 shifts each repeat, so byte 256 is seed +
  // 1 and byte 512 is seed + 2. Swapped groups therefore show up in a comparison.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return b;
}

}  // namespace vaultix::test
