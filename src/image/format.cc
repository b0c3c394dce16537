#include "image/format.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "dir/current_dir.h"
#include "image/command_output.h"
#include "image/map.h"
#include "shell/line_input.h"

namespace vaultix {

namespace {

constexpr size_t kZeroBlockBytes = 1u << 20;
constexpr long kMaxFormatMegabytes = 2047;  // the host length must fit 31 bits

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
  uint32_t step, threshold, percent;
  explicit Progress(uint32_t n) : step(n / 20), threshold(n / 20), percent(5) {}

  // After group g is done.
  void done(uint32_t g) {
    if (threshold < g) {
      std::printf(" %3d%%\b\b\b\b\b", static_cast<int>(percent));
      std::fflush(stdout);
      threshold += step;
      percent += 5;
    }
  }
};

// Writes zeros over groups [h, n), printing the progress figures as each
// twentieth of the groups goes past. A write that fails is recorded as
// kFormatFill.
bool zero_fill(OpenImage& img, uint32_t h, uint32_t n) {
  uint32_t gb = img.header.group_bytes;
  uint32_t per_block = std::max<uint32_t>(1, kZeroBlockBytes / gb);
  std::vector<uint8_t> zeros(size_t{per_block} * gb, 0);
  Progress progress(n);
  for (uint32_t g = h; g < n;) {
    uint32_t count = std::min(per_block, n - g);
    size_t want = size_t{count} * gb, done = 0;
    while (done < want) {
      ssize_t put = write_image_once(img, uint64_t{g} * gb + done, zeros.data() + done, want - done);
      if (put <= 0) return record_fault(img, ImageFault::kFormatFill, put == 0 ? ENOSPC : errno);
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
bool clear_groups(OpenImage& img, uint32_t h, uint32_t n) {
  uint64_t gb = img.header.group_bytes;
  if (h >= n || reserve_zeros(img, h * gb, (n - h) * gb) != 0) return zero_fill(img, h, n);
  Progress progress(n);
  for (uint32_t g = h; g < n; ++g) progress.done(g);
  return true;
}

// The size text's leading decimal number, or nothing when it is negative or
// too large for the host file's length.
std::optional<long> parse_megabytes(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && text[i] == '-') return std::nullopt;
  if (i < text.size() && text[i] == '+') ++i;
  long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kMaxFormatMegabytes) return std::nullopt;
  }
  return value;
}

struct FormatRequest {
  std::optional<std::string> path, size, label;
};

// Asks for all three values; stops at the end of input.
void prompt_for_values(FormatRequest& req) {
  static const char* const kPrompts[] = {"QXL File name : ", "Size in Mb : ", "Label  : "};
  std::optional<std::string>* fields[] = {&req.path, &req.size, &req.label};
  for (int i = 0; i < 3; ++i) {
    char line[kLineBufferBytes];
    if (read_command_line(kPrompts[i], line) == nullptr) return;
    *fields[i] = line;
  }
}

}  // namespace

Layout layout_for_size(unsigned megabytes) {
  uint32_t sectors = 1;
  while (sectors < 16 && uint64_t{megabytes} * 1048576 / (sectors * kSectorBytes) > 65535) sectors *= 2;
  uint32_t gb = sectors * kSectorBytes;
  return {static_cast<uint16_t>(gb), static_cast<uint16_t>(uint64_t{megabytes} * 1048576 / gb)};
}

uint32_t header_groups(uint32_t group_bytes, uint32_t total_groups) {
  return (group_bytes + 2 * total_groups - 1) / group_bytes + 1;
}

bool format_image(OpenImage& img, const std::string& label, uint16_t group_bytes, uint16_t total_groups) {
  if (!is_writable(img)) {
    std::fputs("read only filesystem\n", stderr);
    note_failure(img);
    return true;
  }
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
  std::vector<uint8_t> map = fresh_map(n, hg);
  write_image(img, 64, map.data(), map.size());
  img.map0 = 1;
  h.map_sectors = static_cast<uint16_t>((n + 287) / 256);
  h.root_group = static_cast<uint16_t>(hg);
  h.first_free = static_cast<uint16_t>(hg + 1);
  h.free_groups = static_cast<uint16_t>(n - hg - 1);
  h.root_length = 64;
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  h.random = static_cast<uint16_t>(std::rand());
  if (!write_header(img)) return false;

  std::fputs("Formatting ....", stdout);
  if (!clear_groups(img, hg, n)) return false;
  std::fputs(" Done\n", stdout);
  return load_header(img);
}

int format_command(OpenImage& img, int16_t, char** argv) {
  FormatRequest req;
  char** w = argv;
  if (*w != nullptr) req.path = *w++;
  if (*w != nullptr) req.size = *w++;
  if (*w != nullptr) req.label = join_words(w);
  if (!req.label || req.label->empty()) {
    req.label.reset();
    prompt_for_values(req);
  }
  if (!req.label) {
    std::fputs("\n", stdout);
    note_failure(img);  // the input ended before a label: no image made
    return 0;
  }
  std::optional<long> megabytes = parse_megabytes(*req.size);
  if (!megabytes) {
    std::fprintf(stderr, "Cannot format %s MB: the size must be 0 to %ld MB\n", req.size->c_str(),
                 kMaxFormatMegabytes);
    note_failure(img);
    return 0;
  }

  OpenImage fresh;
  fresh.open_flags = O_RDWR | O_CREAT | (img.force_format ? 0 : O_EXCL);
  fresh.path = *req.path;
  fresh.lock_notice = img.lock_notice;
  fresh.env = img.env;
  unsigned flags = kOpenReadWrite | kOpenCreate | (img.force_format ? 0u : unsigned{kOpenExclusive});
  if (int err = fresh.env->open(*req.path, flags, &fresh.file); err != 0) {
    std::fflush(stdout);
    errno = err;
    std::perror("New QXL");
    note_failure(img);
    return 0;
  }
  // Held until the new image is whole: no other program reads it half
  // made, nor uses an old image of that name while it is formatted over.
  fresh.lock.acquire(*fresh.file, LockMode::kExclusive, fresh.lock_notice, &fresh);
  if (fresh.file->resize(static_cast<uint64_t>(*megabytes) * 1048576) != 0) {
    // Not fatal: the zero-fill finds a host that cannot take the file.
  }
  unsigned clamped = static_cast<uint16_t>(*megabytes);
  clamped = std::clamp(clamped, 1u, 256u);
  Layout layout = layout_for_size(clamped);
  if (!format_image(fresh, *req.label, layout.group_bytes, layout.total_groups)) img.status = fresh.status;
  return 0;
}

int init_command(OpenImage& img, int16_t, char** argv) {
  uint32_t n = img.header.total_groups;
  if (is_writable(img) && n < header_groups(img.header.group_bytes, n) + 1) {
    std::fputs("Image damaged (too few groups for a file system): nothing changed\n", stderr);
    note_failure(img);
  } else {
    if (!format_image(img, join_words(argv), img.header.group_bytes, img.header.total_groups)) return 0;
  }
  change_dir(img, 0, nullptr);
  return 0;
}

}  // namespace vaultix
