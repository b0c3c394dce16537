#include "image/integrity.h"

#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

#include "image/chain.h"
#include "image/map.h"

namespace vaultix {

namespace {

// The last group of the run g -> g+1 -> ... that starts at g, going no
// further than `limit`. `map` is in disk order. On a little-endian host four
// links are compared at a time: the free chain of a young image is one long
// such run.
uint32_t ascending_run_end(const std::vector<uint16_t>& map, uint32_t g, uint32_t limit) {
  uint32_t last = g;
#if defined(__SSE2__)
  // Eight links a compare: swap each word's bytes, compare with the wanted
  // run, step the run on.
  __m128i want = _mm_setr_epi16(static_cast<short>(last + 1), static_cast<short>(last + 2),
                                static_cast<short>(last + 3), static_cast<short>(last + 4),
                                static_cast<short>(last + 5), static_cast<short>(last + 6),
                                static_cast<short>(last + 7), static_cast<short>(last + 8));
  const __m128i step = _mm_set1_epi16(8);
  while (last + 8 <= limit) {
    __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&map[last]));
    words = _mm_or_si128(_mm_slli_epi16(words, 8), _mm_srli_epi16(words, 8));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(words, want)) != 0xFFFF) break;
    last += 8;
    want = _mm_add_epi16(want, step);
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t want = uint64_t{last + 1} | uint64_t{last + 2} << 16 | uint64_t{last + 3} << 32 | uint64_t{last + 4} << 48;
    while (last + 4 <= limit) {
      uint64_t words;
      std::memcpy(&words, &map[last], sizeof words);
      words = ((words & 0x00FF00FF00FF00FFull) << 8) | ((words >> 8) & 0x00FF00FF00FF00FFull);  // to host order
      if (words != want) break;
      last += 4;
      want += 0x0004000400040004ull;
    }
  }
  while (last < limit && swap16(map[last]) == last + 1) ++last;
  return last;
}

// Walks exactly free_groups links. A repeated group would put the walk in a
// loop, whose next link is never 0; so in-range groups and a final 0 link
// prove the chain holds free_groups distinct groups. Runs of ascending
// links, the usual shape of a free chain, are taken in one sweep.
const char* free_chain_fault(OpenImage& img) {
  const QxlHeader& h = img.header;
  if (h.free_groups == 0) return nullptr;
  const std::vector<uint16_t>& map = load_whole_map(img);
  uint32_t n = h.total_groups;
  uint32_t first_data = static_cast<uint32_t>((64 + 2 * uint64_t{n} + h.group_bytes - 1) / h.group_bytes);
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
  if (!is_data_group(img, h.root_group)) return "root directory outside the data groups";
  struct stat st;
  if (fstat(img.fd, &st) != 0) return "image size unknown";
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (64 + 2 * n > size) return "map does not fit the file";
  if (n * h.group_bytes > size) return "file shorter than its groups";
  return free_chain_fault(img);
}

Refusal refuse_change(OpenImage& img, const char* read_only_text) {
  if (!is_writable(img)) {
    std::fputs(read_only_text, stderr);
    return Refusal::kReadOnly;
  }
  return refuse_if_damaged(img) ? Refusal::kDamaged : Refusal::kNone;
}

bool refuse_if_damaged(OpenImage& img) {
  const char* reason = damage_reason(img);
  if (reason == nullptr) return false;
  std::fprintf(stderr, "Image damaged (%s): nothing changed\n", reason);
  return true;
}

}  // namespace vaultix
