/*
 * Decodes header fields at fixed offsets and finds everything else by following 16-bit links in
 * the map that starts at byte 64. chain() is the base: file_data() and offset_of() turn its groups
 * into bytes and positions, and dir_slots() reads directory entries in place. walk() recurses over
 * dir_slots() to build tree(), which find(), the lookups by name and tree_text() rely on.
 * tree_snapshot() makes its own walk to keep raw slots and data by name. Nothing is cached, so
 * each call decodes the bytes again.
 */
#include "support/image_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "support/image_check.h"

namespace vaultix::test {

namespace {

bool is_image(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 66 && std::memcmp(bytes.data(), "QLWA", 4) == 0;
}

}  // namespace

Image::Image(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
  // Tests the member, as the parameter has already been moved from.
  if (!is_image(bytes_)) throw std::runtime_error("not a QXL.WIN image");
}

Image Image::load(const std::string& path) { return Image(read_file(path)); }

// The field counts units of 512 bytes: 4 means groups of 2048.
uint32_t Image::group_bytes() const { return uint32_t{be16(bytes_, 34)} * 512; }
uint16_t Image::total_groups() const { return be16(bytes_, 42); }
uint16_t Image::free_groups() const { return be16(bytes_, 44); }
uint16_t Image::first_free() const { return be16(bytes_, 50); }
uint16_t Image::root_group() const { return be16(bytes_, 52); }
uint32_t Image::root_length() const { return be32(bytes_, 54); }
uint16_t Image::access_count() const { return be16(bytes_, 30); }

// Link 0 ends a chain, so chain(0) is empty and the header chain cannot be read this way. A
// looping chain comes back with its groups repeated, total_groups entries long.
std::vector<uint16_t> Image::chain(uint16_t first) const {
  std::vector<uint16_t> groups;
  for (uint16_t g = first; g != 0 && g < total_groups() && groups.size() < total_groups();
       g = be16(bytes_, 64 + 2 * size_t{g}))
    groups.push_back(g);
  return groups;
}

std::vector<uint16_t> Image::free_chain() const {
  if (free_groups() == 0) return {};
  return chain(first_free());
}

std::vector<uint8_t> Image::file_data(uint16_t first, uint32_t length) const {
  std::vector<uint8_t> data;
  size_t gb = group_bytes();
  for (uint16_t g : chain(first)) {
    if (data.size() >= length) break;
    // The last group is used only in part: with 2048-byte groups, length 3000 takes 2048 bytes and
    // then 952.
    size_t n = std::min<size_t>(gb, length - data.size());
    size_t off = size_t{g} * gb;
    for (size_t i = 0; i < n; ++i) data.push_back(off + i < bytes_.size() ? bytes_[off + i] : 0);
  }
  return data;
}

std::vector<uint8_t> Image::root_data() const { return file_data(root_group(), root_length()); }

size_t Image::offset_of(uint16_t first, size_t pos) const {
  size_t gb = group_bytes();
  std::vector<uint16_t> groups = chain(first);
  if (pos / gb >= groups.size()) throw std::runtime_error("chain ends before the position");
  // With 2048-byte groups, position 3000 is byte 952 of the chain's second group.
  return size_t{groups[pos / gb]} * gb + pos % gb;
}

std::vector<uint8_t> Image::map() const {
  size_t end = std::min(bytes_.size(), 64 + 2 * size_t{total_groups()});
  return std::vector<uint8_t>(bytes_.begin() + 64, bytes_.begin() + static_cast<long>(end));
}

std::vector<Slot> Image::dir_slots(uint16_t first, uint32_t length, const std::string& dir_name) const {
  std::vector<Slot> slots;
  std::vector<uint16_t> groups = chain(first);
  size_t gb = group_bytes();
  // Slots are read in place rather than through file_data() because callers need their image
  // offsets. Group sizes are multiples of 512 and slots lie at multiples of 64, so no slot
  // straddles two groups. The list ends early where the chain or the image does.
  for (size_t pos = 64; pos + 64 <= (length & ~63u); pos += 64) {
    if (pos / gb >= groups.size()) break;
    Slot s;
    s.offset = size_t{groups[pos / gb]} * gb + pos % gb;
    if (s.offset + 64 > bytes_.size()) break;
    s.raw.assign(bytes_.begin() + static_cast<long>(s.offset), bytes_.begin() + static_cast<long>(s.offset + 64));
    s.parent = dir_name;
    s.length = be32(s.raw, 0);
    s.type = be16(s.raw, 4);
    s.dataspace = be32(s.raw, 6);
    uint16_t name_len = std::min<uint16_t>(be16(s.raw, 14), 36);
    s.name.assign(reinterpret_cast<const char*>(&s.raw[16]), name_len);
    s.date = be32(s.raw, 52);
    s.first_group = be16(s.raw, 58);
    slots.push_back(std::move(s));
  }
  return slots;
}

void Image::walk(uint16_t first, uint32_t length, const std::string& dir_name, int depth,
                 std::vector<uint16_t>& entered, std::vector<Slot>& out) const {
  // entered is shared by the whole walk and never shrinks: a directory reached twice is listed
  // both times, but its contents only once.
  if (depth > 64 || std::find(entered.begin(), entered.end(), first) != entered.end()) return;
  entered.push_back(first);
  for (Slot& s : dir_slots(first, length, dir_name)) {
    if (s.length < 64) continue;
    bool is_dir = s.type == kDir;
    uint16_t g = s.first_group;
    uint32_t len = s.length;
    // Copied before the move below, which leaves s.name unspecified while the recursion still
    // needs it.
    std::string name = s.name;
    out.push_back(std::move(s));
    if (is_dir) walk(g, len, name, depth + 1, entered, out);
  }
}

std::vector<Slot> Image::tree() const {
  std::vector<Slot> out;
  std::vector<uint16_t> entered;
  walk(root_group(), root_length(), "", 0, entered, out);
  return out;
}

std::optional<Slot> Image::find(const std::string& name) const {
  for (Slot& s : tree())
    if (s.name == name) return s;
  return std::nullopt;
}

size_t Image::slot_offset(const std::string& name) const {
  std::optional<Slot> s = find(name);
  if (!s) throw std::runtime_error("no slot named " + name);
  return s->offset;
}

std::string Image::content(const Slot& s) const {
  std::vector<uint8_t> data = file_data(s.first_group, s.length);
  if (data.size() <= 64) return "";
  return std::string(data.begin() + 64, data.end());
}

std::string Image::content(const std::string& name) const {
  std::optional<Slot> s = find(name);
  if (!s) throw std::runtime_error("no entry " + name);
  return content(*s);
}

namespace {

uint64_t digest(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  // The cast keeps bytes above 127 from being sign-extended where char is signed, so the digest is
  // the same on every host.
  for (char ch : s) h = (h ^ static_cast<unsigned char>(ch)) * 1099511628211ull;
  return h;
}

}  // namespace

std::string tree_text(const Image& img) {
  std::string text;
  for (const Slot& s : img.tree()) {
    // Names are cut to 36 bytes, so the longest line is 152 characters plus the terminator; a
    // longer name limit or a new field needs a larger buffer.
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s | %s | len %u type %04x ds %u date %u | %016llx\n", s.parent.c_str(),
                  s.name.c_str(), s.length, s.type, s.dataspace, s.date,
                  s.type == kDir ? 0ull : static_cast<unsigned long long>(digest(img.content(s))));
    text += buf;
  }
  return text;
}

std::vector<uint8_t> slot_of(const std::vector<uint8_t>& dir, size_t k) {
  // Slot 0 would be the header area; k = 1 is bytes 64 to 127 and needs 128 bytes.
  if (dir.size() < 64 * (k + 1)) return {};
  auto at = static_cast<std::ptrdiff_t>(64 * k);
  return std::vector<uint8_t>(dir.begin() + at, dir.begin() + at + 64);
}

namespace {

void snapshot_dir(const Image& img, uint16_t first, uint32_t length, int depth, std::vector<uint16_t>& entered,
                  std::map<std::string, TreeEntry>& out) {
  if (depth > 64 || std::find(entered.begin(), entered.end(), first) != entered.end()) return;
  entered.push_back(first);
  for (const Slot& s : img.dir_slots(first, length, "")) {
    if (s.length < 64) continue;
    TreeEntry e;
    std::copy(s.raw.begin(), s.raw.end(), e.slot.begin());
    e.is_dir = s.type == kDir;
    e.data = img.file_data(s.first_group, s.length);
    // The entry is stored before its directory is entered, so an outer name wins over an equal one
    // nested inside it.
    bool fresh = out.emplace(s.name, e).second;
    if (e.is_dir && fresh) snapshot_dir(img, s.first_group, s.length, depth + 1, entered, out);
  }
}

}  // namespace

std::map<std::string, TreeEntry> tree_snapshot(const std::vector<uint8_t>& image) {
  // Tested up front because the Image constructor throws on foreign bytes and dir_slots() divides
  // by the group size.
  if (!is_image(image) || be16(image, 34) == 0 || be16(image, 42) == 0) return {};
  Image img(image);
  std::map<std::string, TreeEntry> out;
  std::vector<uint16_t> entered;
  snapshot_dir(img, img.root_group(), img.root_length(), 0, entered, out);
  return out;
}

}  // namespace vaultix::test
