/*
 * Keeps the image's map words in img.cache, loading them a page at a time and writing changes back
 * as one stretch. Lookups and stores first fit the cache to total_groups and load the page they
 * need. Words stay in disk order, so only the one handed in or out is swapped. Stores widen a
 * single dirty range, which flush_map writes and empties.
 */
#include "image/map.h"

#include <algorithm>
#include <vector>

namespace vaultix {

namespace {

constexpr uint32_t kPageWords = 2048;

void ensure_sized(OpenImage& img) {
  MapCache& c = img.cache;
  uint32_t n = img.header.total_groups;
  // A new total_groups marks every page unread, so changed words must be flushed before it
  // changes.
  if (c.words.size() == n) return;
  c.words.resize(n);  // each page is read before its words are used
  c.page_loaded.assign((n + kPageWords - 1) / kPageWords, 0);
}

// The words stay in disk order: the map is read and written as it lies.
void read_words(OpenImage& img, uint32_t first, uint32_t count) {
  read_metadata(img, 64 + uint64_t{first} * 2, img.cache.words.data() + first, size_t{count} * 2);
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

GroupNo map_word(OpenImage& img, GroupNo group) {
  uint16_t index = group_word(group);
  ensure_sized(img);
  load_page(img, index / kPageWords);
  return group_no(swap16(img.cache.words[index]));
}

void map_store(OpenImage& img, GroupNo group, GroupNo link) {
  uint16_t index = group_word(group);
  ensure_sized(img);
  load_page(img, index / kPageWords);
  MapCache& c = img.cache;
  uint16_t raw = swap16(group_word(link));
  if (c.words[index] != raw) img.dirs.forget_group(group);  // a cached file's chain changes
  c.words[index] = raw;
  // Equal ends mean nothing is dirty. The upper end is exclusive: storing words 10 and 5000 gives
  // 10 to 5001.
  if (c.dirty_lo == c.dirty_hi) {
    c.dirty_lo = index;
    c.dirty_hi = index + 1u;
  } else {
    c.dirty_lo = std::min<uint32_t>(c.dirty_lo, index);
    c.dirty_hi = std::max<uint32_t>(c.dirty_hi, index + 1u);
  }
}

const MapWords& load_whole_map(OpenImage& img) {
  ensure_sized(img);
  MapCache& c = img.cache;
  bool none_loaded = std::none_of(c.page_loaded.begin(), c.page_loaded.end(), [](uint8_t b) { return b != 0; });
  // One sweep is right only while no page is loaded, as it would read over stored words not yet
  // flushed.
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
  // The range can span pages never read: 10 to 5001 takes in page 1, which must be loaded or its
  // unread words would overwrite the image's.
  for (uint32_t p = c.dirty_lo / kPageWords; p <= (c.dirty_hi - 1) / kPageWords; ++p) load_page(img, p);
  uint32_t lo = c.dirty_lo, hi = c.dirty_hi;
  c.dirty_lo = c.dirty_hi = 0;
  write_image(img, 64 + uint64_t{lo} * 2, c.words.data() + lo, size_t{hi - lo} * 2);
}

void drop_map_cache(OpenImage& img) {
  MapCache& c = img.cache;
  c.words.clear();
  c.page_loaded.clear();
  c.dirty_lo = c.dirty_hi = 0;
  c.allocs_pending = false;
}

}  // namespace vaultix
