#include "image/format.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "image/geometry.h"
#include "image/map.h"

namespace vaultix {

// glibc's rand(): an additive feedback generator, r[i] = r[i-31] + r[i-3],
// over 31 numbers seeded by a multiplicative one (Schrage's form of
// 16807 r mod 2^31 - 1) and three of them again; the first 310 sums are
// passed over, and a result is a sum shifted right once.
uint16_t clock_random(unsigned seed) {
  constexpr int kDegree = 31, kSeparation = 3, kFirst = 344;
  uint32_t r[kFirst + 1];
  int32_t word = seed == 0 ? 1 : static_cast<int32_t>(seed);
  r[0] = static_cast<uint32_t>(word);
  for (int i = 1; i < kDegree; ++i) {
    int32_t hi = word / 127773, lo = word % 127773;
    word = 16807 * lo - 2836 * hi;
    if (word < 0) word += 2147483647;
    r[i] = static_cast<uint32_t>(word);
  }
  for (int i = kDegree; i < kDegree + kSeparation; ++i) r[i] = r[i - kDegree];
  for (int i = kDegree + kSeparation; i <= kFirst; ++i) r[i] = r[i - kDegree] + r[i - kSeparation];
  return static_cast<uint16_t>(r[kFirst] >> 1);
}

namespace {

constexpr uint32_t kZeroBlockBytes = 1u << 20;

std::vector<uint8_t> fresh_map(uint32_t n, uint32_t h) {
  std::vector<uint8_t> map(size_t{n} * 2, 0);
  for (uint32_t g = 0; g < n; ++g) {
    bool chain_end = g == h - 1 || g == h || g == n - 1;
    if (!chain_end) store_be16(&map[size_t{g} * 2], static_cast<uint16_t>(g + 1));
  }
  return map;
}

// The progress figures of the groups up to n, one as each twentieth of
// them goes past.
struct Progress {
  FormatProgress* told;
  uint32_t step, threshold, percent;
  Progress(FormatProgress* to, uint32_t n) : told(to), step(n / 20), threshold(n / 20), percent(5) {}

  // After group g is done.
  void done(uint32_t g) {
    if (threshold < g) {
      if (told != nullptr) told->filled_percent(percent);
      threshold += step;
      percent += 5;
    }
  }
};

// Writes zeros over groups [h, n), telling the progress as each
// twentieth of the groups goes past. A write that fails is recorded as
// kFormatFill.
bool zero_fill(OpenImage& img, uint32_t h, uint32_t n, FormatProgress* told) {
  uint32_t gb = img.header.group_bytes;
  uint32_t per_block = std::max<uint32_t>(1, kZeroBlockBytes / gb);
  std::vector<uint8_t> zeros(size_t{per_block} * gb, 0);
  Progress progress(told, n);
  for (uint32_t g = h; g < n;) {
    uint32_t count = std::min(per_block, n - g);
    size_t want = size_t{count} * gb, done = 0;
    while (done < want) {
      ssize_t put = write_image_once(img, uint64_t{g} * gb + done, zeros.data() + done, want - done);
      if (put <= 0) return record_fault(img, StatusCode::kFormatFill, put == 0 ? ENOSPC : errno);
      done += static_cast<size_t>(put);
    }
    for (uint32_t last = g + count; g < last; ++g) progress.done(g);
  }
  return true;
}

// Groups [h, n) made zeros without writing them where the host can, with
// the same progress shown; otherwise written by zero_fill. Any refusal,
// also for lack of space or a file-size limit, leaves it to the writes,
// which then fail where and as they always did.
bool clear_groups(OpenImage& img, uint32_t h, uint32_t n, FormatProgress* told) {
  uint64_t gb = img.header.group_bytes;
  if (h >= n || reserve_zeros(img, h * gb, (n - h) * gb) != 0) return zero_fill(img, h, n, told);
  Progress progress(told, n);
  for (uint32_t g = h; g < n; ++g) progress.done(g);
  return true;
}

}  // namespace

Layout layout_for_size(unsigned megabytes) {
  uint32_t sectors = 1;
  while (sectors < 16 && uint64_t{megabytes} * 1048576 / (sectors * kSectorBytes) > 65535) sectors *= 2;
  uint32_t gb = sectors * kSectorBytes;
  return {static_cast<uint16_t>(gb), static_cast<uint16_t>(uint64_t{megabytes} * 1048576 / gb)};
}

Status format_image(OpenImage& img, const std::string& label, uint16_t group_bytes, uint16_t total_groups,
                    FormatProgress* progress, std::optional<uint16_t> random) {
  if (!is_writable(img)) return Status::answer(StatusCode::kReadOnly);
  drop_map_cache(img);
  QxlHeader& h = img.header;
  h = QxlHeader{};
  img.map0 = 0;
  size_t label_len = std::min(label.size(), kMaxLabelLen);
  std::memset(h.label, ' ', sizeof h.label);
  std::memcpy(h.label, label.data(), label_len);
  h.label_len = static_cast<uint16_t>(label_len);
  h.total_groups = total_groups;
  h.group_bytes = group_bytes;
  h.unused48[0] = 0x01;
  std::memcpy(h.id, "QLWA", 4);

  uint32_t n = total_groups, hg = header_groups(group_bytes, n);
  img.map0 = 1;
  h.map_sectors = static_cast<uint16_t>((n + 287) / 256);
  set_root_group(h, group_no(static_cast<uint16_t>(hg)));
  h.root_length = 64;
  if (random) {
    h.random = *random;
  } else {
    h.random = clock_random(static_cast<unsigned>(std::time(nullptr)));
  }
  // Over an old image the new layout must never show through the old header,
  // nor the old header stand over the new map: its links would run every old
  // file into the free chain. So a header with the new root and no free
  // group goes first, and reaches the disk, before anything of the new map:
  // over the old links it is a sound empty root whose old files are lost
  // chains a repair keeps, data and all. Header and map then go out in one
  // write; its count of 1 is the image's first.
  HeaderBlock empty = disk_header_block(img);
  if (!write_image(img, 0, &empty, sizeof empty) || !sync_image(img)) return img.status;
  set_first_free(h, group_no(static_cast<uint16_t>(hg + 1)));
  h.free_groups = static_cast<uint16_t>(n - hg - 1);
  h.access_count = 1;
  HeaderBlock whole = disk_header_block(img);
  std::vector<uint8_t> block(reinterpret_cast<const uint8_t*>(&whole), reinterpret_cast<const uint8_t*>(&whole) + 64);
  std::vector<uint8_t> map = fresh_map(n, hg);  // its first word is map0
  block.insert(block.end(), map.begin(), map.end());
  if (!write_image(img, 0, block.data(), block.size())) return img.status;

  if (progress != nullptr) progress->filling();
  if (!clear_groups(img, hg, n, progress)) return img.status;
  if (progress != nullptr) progress->filled();
  load_header(img);
  return img.status;
}

}  // namespace vaultix
