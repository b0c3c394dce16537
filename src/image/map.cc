#include "image/map.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace vaultix {

namespace {

constexpr uint32_t kPageWords = 2048;

void ensure_sized(OpenImage& img) {
  MapCache& c = img.cache;
  uint32_t n = img.header.total_groups;
  if (c.words.size() == n) return;
  c.words.assign(n, 0);
  c.page_loaded.assign((n + kPageWords - 1) / kPageWords, 0);
}

void read_words(OpenImage& img, uint32_t first, uint32_t count) {
  uint16_t* words = img.cache.words.data() + first;
  read_image(img, 64 + uint64_t{first} * 2, words, size_t{count} * 2);
  // Disk order to host order, four words at a time where that is a swap.
  uint32_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 4 <= count; i += 4) {
      uint64_t w;
      std::memcpy(&w, words + i, sizeof w);
      w = ((w & 0x00FF00FF00FF00FFull) << 8) | ((w >> 8) & 0x00FF00FF00FF00FFull);
      std::memcpy(words + i, &w, sizeof w);
    }
  }
  for (; i < count; ++i) words[i] = swap16(words[i]);
}

void load_page(OpenImage& img, uint32_t page) {
  MapCache& c = img.cache;
  if (c.page_loaded[page]) return;
  uint32_t first = page * kPageWords;
  uint32_t count = std::min<uint32_t>(kPageWords, static_cast<uint32_t>(c.words.size()) - first);
  read_words(img, first, count);
  c.page_loaded[page] = 1;
}

}  // namespace

uint16_t map_word(OpenImage& img, uint16_t group) {
  ensure_sized(img);
  load_page(img, group / kPageWords);
  return img.cache.words[group];
}

void map_store(OpenImage& img, uint16_t group, uint16_t value) {
  ensure_sized(img);
  load_page(img, group / kPageWords);
  MapCache& c = img.cache;
  if (c.words[group] != value) img.dirs.forget_group(group);  // a cached file's chain changes
  c.words[group] = value;
  if (c.dirty_lo == c.dirty_hi) {
    c.dirty_lo = group;
    c.dirty_hi = group + 1u;
  } else {
    c.dirty_lo = std::min<uint32_t>(c.dirty_lo, group);
    c.dirty_hi = std::max<uint32_t>(c.dirty_hi, group + 1u);
  }
}

const std::vector<uint16_t>& load_whole_map(OpenImage& img) {
  ensure_sized(img);
  MapCache& c = img.cache;
  bool none_loaded = std::none_of(c.page_loaded.begin(), c.page_loaded.end(), [](uint8_t b) { return b != 0; });
  if (none_loaded && !c.words.empty()) {
    read_words(img, 0, static_cast<uint32_t>(c.words.size()));
    std::fill(c.page_loaded.begin(), c.page_loaded.end(), 1);
  } else {
    for (uint32_t p = 0; p < c.page_loaded.size(); ++p) load_page(img, p);
  }
  return c.words;
}

void flush_map(OpenImage& img) {
  MapCache& c = img.cache;
  if (c.dirty_lo == c.dirty_hi) return;
  for (uint32_t p = c.dirty_lo / kPageWords; p <= (c.dirty_hi - 1) / kPageWords; ++p) load_page(img, p);
  std::vector<uint8_t> raw(size_t{c.dirty_hi - c.dirty_lo} * 2);
  for (uint32_t g = c.dirty_lo; g < c.dirty_hi; ++g) store_be16(&raw[size_t{g - c.dirty_lo} * 2], c.words[g]);
  uint64_t offset = 64 + uint64_t{c.dirty_lo} * 2;
  c.dirty_lo = c.dirty_hi = 0;
  write_image(img, offset, raw.data(), raw.size());
}

void drop_map_cache(OpenImage& img) {
  MapCache& c = img.cache;
  c.words.clear();
  c.page_loaded.clear();
  c.dirty_lo = c.dirty_hi = 0;
  c.allocs_pending = false;
}

}  // namespace vaultix
