/*
 * Drives the built binary to make and change images, builds the text and bytes a case expects, and
 * reads images back through fixed byte offsets. The reading side is layered: the constructor
 * checks the header, chain follows the group map, and file_data and dir_slots lay contents along
 * that chain. The recursive walk turns directories into the flat list that tree, find and
 * tree_text work from. An Image is a snapshot, so it has to be loaded again after a session
 * changes the file.
 */
#include "support/change_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "support/e2e_session.h"
#include "support/image_check.h"

namespace vaultix::test::change {

std::vector<uint8_t> load_bytes(const std::string& path) { return read_file(path); }

ImageCheck check_image(const std::string& path) { return check_image_bytes(load_bytes(path)); }

void make_image(const std::string& path, int megabytes, const std::string& label) {
  RunResult r = run_vaultix({.args = {"-W", "-c", "pwd", path, std::to_string(megabytes), label}});
  char head[4] = {};
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  // Exit status alone is not enough: the file must also open and start with the four signature
  // bytes. The order matters, as the null check has to come before the read.
  if (r.status != 0 || !f || std::fread(head, 1, 4, f.get()) != 4 || std::memcmp(head, "QLWA", 4) != 0)
    throw std::runtime_error("format of " + path + " failed: " + r.err);
}

RunResult run_session(const std::string& image, const std::string& input, bool rw, const std::string& cwd,
                      const std::string& shell_prefix) {
  RunOptions o;
  if (rw) o.args.push_back("-w");
  o.args.push_back(image);
  o.input = input;
  o.cwd = cwd;
  o.shell_prefix = shell_prefix;
  return run_vaultix(o);
}

std::string responses(const std::vector<std::string>& each) {
  std::string all;
  // An empty response still gets its marker, so {"a", ""} becomes "a" followed by two markers.
  for (const auto& r : each) all += r + kEom;
  return all;
}

std::string quiet_lines(size_t n) {
  std::string all;
  for (size_t i = 0; i < n; ++i) all += kEom;
  return all;
}

void write_host(const std::string& path, const std::string& bytes, time_t mtime) {
  {
    // The inner block closes the stream before the times are set, because bytes flushed later
    // would move the modification time to the present.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  timespec times[2] = {{mtime, 0}, {mtime, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat " + path);
}

std::string read_host(const std::string& path) {
  // A file that cannot be opened gives the same empty text as an empty file.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string date_text(time_t unix_date) { return core::date_text(unix_date); }

namespace {

uint64_t digest(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  // Taking each byte as unsigned keeps values from 0x80 up from sign-extending into the high bits
  // of h. The product wraps modulo 2^64.
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace

std::string dir_line(const std::string& shown, int32_t data_length) { return core::dir_line(shown, data_length); }

std::string file_line(const std::string& shown, int32_t data_length, time_t unix_date) {
  return core::file_line(shown, data_length, unix_date);
}

std::string exe_line(const std::string& shown, int32_t data_length, time_t unix_date, int32_t dataspace) {
  return core::exe_line(shown, data_length, unix_date, dataspace);
}

std::string trailer(uint32_t dataspace) { return core::xtcc(dataspace); }

// The name may have at most 36 bytes: it starts at byte 16 and the date at byte 52.
std::vector<uint8_t> new_slot(const std::string& name, uint32_t length, uint16_t type, uint32_t dataspace,
                              uint32_t ql_date, uint16_t first_group) {
  std::vector<uint8_t> s(64, 0);
  put32(s, 0, length);
  put16(s, 4, type);
  put32(s, 6, dataspace);
  put16(s, 14, static_cast<uint16_t>(name.size()));
  std::copy(name.begin(), name.end(), s.begin() + 16);
  put32(s, 52, ql_date);
  put16(s, 58, first_group);
  return s;
}

Image::Image(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
  // 66 bytes are the 64-byte header and one map word, enough for the header getters to read
  // without checks of their own. The size test comes first so that the compare stays inside the
  // buffer.
  if (bytes_.size() < 66 || std::memcmp(bytes_.data(), "QLWA", 4) != 0)
    throw std::runtime_error("not a QXL.WIN image");
}

Image Image::load(const std::string& path) { return Image(load_bytes(path)); }

uint32_t Image::group_bytes() const { return uint32_t{be16(bytes_, 34)} * 512; }
uint16_t Image::total_groups() const { return be16(bytes_, 42); }
uint16_t Image::free_groups() const { return be16(bytes_, 44); }
uint16_t Image::first_free() const { return be16(bytes_, 50); }
uint16_t Image::root_group() const { return be16(bytes_, 52); }
uint32_t Image::root_length() const { return be32(bytes_, 54); }
uint16_t Image::access_count() const { return be16(bytes_, 30); }

std::vector<uint16_t> Image::chain(uint16_t first) const {
  std::vector<uint16_t> groups;
  // The map word of group g lies at 64 + 2g, and 0 ends the chain. With first = 3, map[3] = 5 and
  // map[5] = 0, the words at 70 and 74 are read and the result is {3, 5}. The size limit stops a
  // chain that loops back on itself.
  for (uint16_t g = first; g != 0 && g < total_groups() && groups.size() < total_groups();
       g = be16(bytes_, 64 + 2 * size_t{g}))
    groups.push_back(g);
  return groups;
}

std::vector<uint16_t> Image::free_chain() const {
  // With no free groups, the first-free field is not followed.
  if (free_groups() == 0) return {};
  return chain(first_free());
}

std::vector<uint8_t> Image::file_data(uint16_t first, uint32_t length) const {
  std::vector<uint8_t> data;
  size_t gb = group_bytes();
  for (uint16_t g : chain(first)) {
    if (data.size() >= length) break;
    // The last group is taken only in part: with 2048-byte groups, a length of 3000 takes 2048 and
    // then 952 bytes. A chain that ends early gives a shorter result, while bytes past the end of
    // the image read as 0.
    size_t n = std::min<size_t>(gb, length - data.size());
    size_t off = size_t{g} * gb;
    for (size_t i = 0; i < n; ++i) data.push_back(off + i < bytes_.size() ? bytes_[off + i] : 0);
  }
  return data;
}

std::vector<uint8_t> Image::map() const {
  size_t end = std::min(bytes_.size(), 64 + 2 * size_t{total_groups()});
  return std::vector<uint8_t>(bytes_.begin() + 64, bytes_.begin() + static_cast<long>(end));
}

std::vector<Slot> Image::dir_slots(uint16_t first, uint32_t length, const std::string& dir_name) const {
  std::vector<Slot> slots;
  std::vector<uint16_t> groups = chain(first);
  size_t gb = group_bytes();
  // The first 64 bytes of a directory are not a slot, and a trailing partial slot is ignored:
  // lengths 192 and 200 both give slots at 64 and 128.
  for (size_t pos = 64; pos + 64 <= (length & ~63u); pos += 64) {
    if (pos / gb >= groups.size()) break;
    Slot s;
    // With 2048-byte groups, position 2112 is byte 64 of the chain's second group. Groups are
    // multiples of 512 bytes, so a slot never straddles two.
    s.offset = size_t{groups[pos / gb]} * gb + pos % gb;
    if (s.offset + 64 > bytes_.size()) break;
    s.raw.assign(bytes_.begin() + static_cast<long>(s.offset), bytes_.begin() + static_cast<long>(s.offset + 64));
    s.parent = dir_name;
    s.length = be32(s.raw, 0);
    s.type = be16(s.raw, 4);
    s.dataspace = be32(s.raw, 6);
    // The clamp keeps an oversized stored length from pulling the date bytes into the name.
    uint16_t name_len = std::min<uint16_t>(be16(s.raw, 14), 36);
    s.name.assign(reinterpret_cast<const char*>(&s.raw[16]), name_len);
    s.date = be32(s.raw, 52);
    s.first_group = be16(s.raw, 58);
    slots.push_back(std::move(s));
  }
  return slots;
}

void Image::walk(uint16_t first, uint32_t length, const std::string& dir_name, int depth,
                 std::vector<Slot>& out) const {
  // The depth limit ends the descent when a damaged directory leads back to itself.
  if (depth > 64) return;
  for (Slot& s : dir_slots(first, length, dir_name)) {
    if (s.length < 64) continue;
    bool is_dir = s.type == 0x00FF;
    // These are copied out because s is moved into the list before the descent, which puts a
    // directory ahead of its entries.
    uint16_t g = s.first_group;
    uint32_t len = s.length;
    std::string name = s.name;
    out.push_back(std::move(s));
    if (is_dir) walk(g, len, name, depth + 1, out);
  }
}

std::vector<Slot> Image::tree() const {
  std::vector<Slot> out;
  walk(root_group(), root_length(), "", 0, out);
  return out;
}

std::optional<Slot> Image::find(const std::string& name) const {
  // Each call walks the whole tree again; the slot returned is a copy that outlives it.
  for (Slot& s : tree())
    if (s.name == name) return s;
  return std::nullopt;
}

std::string Image::content(const Slot& s) const {
  std::vector<uint8_t> data = file_data(s.first_group, s.length);
  if (data.size() <= 64) return "";
  return std::string(data.begin() + 64, data.end());
}

std::string Image::content(const std::string& name) const {
  std::optional<Slot> s = find(name);
  // Throwing keeps a missing entry from passing for an empty file.
  if (!s) throw std::runtime_error("no entry " + name);
  return content(*s);
}

std::string tree_text(const Image& img) {
  std::string text;
  for (const Slot& s : img.tree()) {
    char buf[160];
    // Group numbers and offsets are left out, so the same tree stored in different places gives
    // equal text. Directories show digest 0, as their entries have lines of their own. With both
    // names at 36 bytes and all numbers at full width, a line takes 153 bytes with its terminator
    // and fits the buffer.
    std::snprintf(buf, sizeof buf, "%s | %s | len %u type %04x ds %u date %u | %016llx\n", s.parent.c_str(),
                  s.name.c_str(), s.length, s.type, s.dataspace, s.date,
                  s.type == 0x00FF ? 0ull : static_cast<unsigned long long>(digest(img.content(s))));
    text += buf;
  }
  return text;
}

}  // namespace vaultix::test::change
