#include "image/integrity.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/chain.h"
#include "image/geometry.h"
#include "image/map.h"

namespace vaultix {

namespace {

// Word i holds the link i + 1 as the map stores it.
const std::vector<uint16_t>& ascending_links() {
  static const std::vector<uint16_t> links = [] {
    std::vector<uint16_t> words(65536);
    for (uint32_t i = 0; i < words.size(); ++i) words[i] = swap16(static_cast<uint16_t>(i + 1));
    return words;
  }();
  return links;
}

// The last group of the run g -> g+1 -> ... that starts at g, going no
// further than `limit`. `map` is in disk order. The free chain of a young
// image is one long such run, so the map is compared with the run's links
// a block at a time, at the speed of the C library's comparison.
uint32_t ascending_run_end(const MapWords& map, uint32_t g, uint32_t limit) {
  constexpr uint32_t kBlockWords = 512;
  const uint16_t* links = ascending_links().data();
  uint32_t last = g;
  while (limit - last >= kBlockWords && std::memcmp(&map[last], &links[last], kBlockWords * 2) == 0)
    last += kBlockWords;
  while (last < limit && map[last] == links[last]) ++last;
  return last;
}

// Walks exactly free_groups links. A repeated group would put the walk in a
// loop, whose next link is never 0; so in-range groups and a final 0 link
// prove the chain holds free_groups distinct groups. Runs of ascending
// links, the usual shape of a free chain, are taken in one sweep.
const char* free_chain_fault(OpenImage& img) {
  const QxlHeader& h = img.header;
  if (h.free_groups == 0) return nullptr;
  const MapWords& map = load_whole_map(img);
  uint32_t n = h.total_groups;
  uint32_t first_data = first_data_group(h.group_bytes, n);
  uint32_t remaining = h.free_groups;
  uint32_t g = h.first_free;
  while (remaining > 0) {
    if (g < first_data || g >= n) return "free chain broken";
    uint32_t last = ascending_run_end(map, g, std::min(n - 1, g + remaining - 1));
    remaining -= last - g + 1;
    g = swap16(map[last]);
  }
  return g == 0 ? nullptr : "free chain longer than the free count";
}

}  // namespace

const char* damage_reason(OpenImage& img) {
  const QxlHeader& h = img.header;
  uint64_t n = h.total_groups;
  if (h.free_groups > n) return "free count above the group count";
  if (h.first_free >= n) return "free chain starts outside the image";
  if (!is_data_group(img, root_group(h))) return "root directory outside the data groups";
  uint64_t size = 0;
  if (img.file->size(&size) != 0) return "image size unknown";
  if (map_end(h.total_groups) > size) return "map does not fit the file";
  if (n * h.group_bytes > size) return "file shorter than its groups";
  return free_chain_fault(img);
}

Status change_refusal(OpenImage& img) {
  if (!is_writable(img)) return Status::answer(StatusCode::kReadOnly);
  const char* reason = damage_reason(img);
  if (!img.status.ok()) return img.status;  // the map could not be read
  if (reason != nullptr) return Status::answer(StatusCode::kDamaged, reason);
  return {};
}

}  // namespace vaultix
