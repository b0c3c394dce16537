#include "check/geometry_fit.h"

#include <algorithm>
#include <vector>

#include "dir/slots.h"
#include "image/geometry.h"
#include "image/image_io.h"

namespace vaultix::check {

namespace {

constexpr uint64_t kMegabyte = 1048576;

// What the image's bytes say, whatever its header claims.
struct Evidence {
  uint64_t file_size = 0;
  std::vector<uint16_t> words;  // map words as far as the file and 16 bits reach
  uint32_t header_chain = 0;    // groups 0, 1, ... linked in ascending order from group 0
};

Evidence gather(OpenImage& img, uint64_t file_size) {
  Evidence ev;
  ev.file_size = file_size;
  uint64_t count = file_size > 64 ? std::min<uint64_t>((file_size - 64) / 2, 65535) : 0;
  std::vector<uint8_t> raw(static_cast<size_t>(count) * 2);
  if (!raw.empty() && !read_image(img, 64, raw.data(), raw.size())) return ev;
  ev.words.resize(static_cast<size_t>(count));
  for (size_t g = 0; g < ev.words.size(); ++g) ev.words[g] = load_be16(&raw[g * 2]);
  ev.header_chain = 1;
  while (ev.header_chain < ev.words.size() && ev.words[ev.header_chain - 1] == ev.header_chain) ++ev.header_chain;
  return ev;
}

// The header chain ends where format ends it for this geometry, or at the
// fewest groups that hold header and map.
bool header_chain_fits(const Evidence& ev, uint32_t group_bytes, uint32_t n) {
  return ev.header_chain == header_groups(group_bytes, n) || ev.header_chain == first_data_group(group_bytes, n);
}

// Whether a link of the data groups below `n` (the header's map) points to
// a group from `low` up to, not including, `high`.
bool links_reach(const Evidence& ev, uint32_t n, uint32_t low, uint32_t high) {
  size_t end = std::min<size_t>(n, ev.words.size());
  for (size_t g = ev.header_chain; g < end; ++g)
    if (ev.words[g] >= low && ev.words[g] < high) return true;
  return false;
}

bool links_inside(const Evidence& ev, uint32_t n) {
  size_t end = std::min<size_t>(n, ev.words.size());
  for (size_t g = ev.header_chain; g < end; ++g)
    if (ev.words[g] >= n) return false;
  return true;
}

// Whether format gives an image of this many bytes groups of `sectors`:
// 1 sector below 32 MB, doubling at 32, 64 and 128 MB (at those sizes and
// at 256 MB either neighbour), nothing above 256 MB.
bool format_group_size(uint64_t bytes, uint32_t sectors) {
  uint64_t mb = (bytes + kMegabyte - 1) / kMegabyte;
  if (mb > 256) return false;
  uint32_t want = 1;
  for (uint64_t limit : {32u, 64u, 128u, 256u}) {
    if (mb == limit) return sectors == want || sectors == want * 2;
    if (mb < limit) break;
    want *= 2;
  }
  return sectors == want;
}

// The root directory's first group read as slots: -1 when a slot names a
// chain outside the image or a name longer than 36 bytes, else the number
// of live slots (0 for an empty root, or for zeros read as one).
int root_score(OpenImage& img, const QxlHeader& h, uint32_t group_bytes, uint32_t n, uint64_t file_size) {
  uint64_t start = uint64_t{h.root_group} * group_bytes;
  uint64_t bytes = std::min<uint64_t>({h.root_length, group_bytes, file_size > start ? file_size - start : 0});
  if (h.root_group >= n || (bytes < 64 && h.root_length >= 64)) return -1;
  std::vector<uint8_t> data(static_cast<size_t>(bytes));
  if (!data.empty() && !read_image(img, start, data.data(), data.size())) return -1;
  int live = 0;
  for (size_t off : SlotOffsets(data.size())) {
    if (off + kEntryBytes > data.size()) break;
    const uint8_t* raw = &data[off];
    if (!slot_has_file_length(raw)) continue;
    DirEntry slot = slot_as_stored(raw);
    if (slot.first_group >= n || slot.name_len > kMaxNameLen || slot.name_len == 0) return -1;
    ++live;
  }
  return live;
}

bool header_fits(OpenImage& img, const QxlHeader& h, const Evidence& ev) {
  uint32_t spg = h.sectors_per_group, n = h.total_groups;
  if (!usable_header(spg, n)) return false;
  uint32_t gb = spg * kSectorBytes;
  uint64_t held = uint64_t{n} * gb;
  if (held == ev.file_size) return true;
  if (!header_chain_fits(ev, gb, n)) return false;
  uint32_t in_file = static_cast<uint32_t>(std::min<uint64_t>(ev.file_size / gb, 65536));
  // Longer than its groups: fine, unless the map links to groups past them
  // that the file holds.
  if (held < ev.file_size) return !links_reach(ev, n, n, in_file);
  // Cut short: chains go on past the end, the header is a well-formed
  // image's, and the root lies inside what is left.
  return links_reach(ev, n, in_file, n) && format_group_size(held, spg) &&
         h.map_sectors == map_sectors_for(n) && root_score(img, h, gb, n, ev.file_size) >= 0;
}

int changed_fields(const QxlHeader& h, uint32_t spg, uint32_t n) {
  return (h.sectors_per_group != spg) + (h.total_groups != n);
}

}  // namespace

GeometryFit fit_geometry(OpenImage& img, const QxlHeader& h, uint64_t file_size) {
  GeometryFit fit;
  Evidence ev = gather(img, file_size);
  if (!img.status.ok() || ev.words.empty()) return fit;
  bool fits = header_fits(img, h, ev);
  uint32_t spg = h.sectors_per_group;
  if (fits && uint64_t{h.total_groups} * spg * kSectorBytes >= file_size) return fit;
  // A header that fits a file longer than its groups gives way only to a
  // geometry that holds the file exactly and reads more of the root.
  int to_beat = fits ? root_score(img, h, spg * kSectorBytes, h.total_groups, file_size) : -1;
  int best_changed = 3, best_root = to_beat;
  for (uint32_t s = 1; s <= 127; ++s) {
    uint32_t gb = s * kSectorBytes;
    if (file_size % gb != 0 || file_size / gb == 0 || file_size / gb > 65535) continue;
    uint32_t n = static_cast<uint32_t>(file_size / gb);
    if (!header_chain_fits(ev, gb, n) || !links_inside(ev, n) || h.root_group < ev.header_chain) continue;
    int root = root_score(img, h, gb, n, file_size);
    int changed = changed_fields(h, s, n);
    if (root < 0 || changed == 0 || (fits && root <= to_beat)) continue;
    if (root < best_root || (root == best_root && changed >= best_changed)) continue;
    best_root = root;
    best_changed = changed;
    fit.found = true;
    fit.sectors_per_group = static_cast<uint16_t>(s);
    fit.total_groups = static_cast<uint16_t>(n);
    fit.map_sectors = map_sectors_for(n);
  }
  fit.header_fits = fits && !fit.found;
  return fit;
}

}  // namespace vaultix::check
