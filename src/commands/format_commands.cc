// format and init: a new image file, or the open image laid out anew.
#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "commands/command_context.h"
#include "commands/format_commands.h"
#include "commands/handlers.h"
#include "image/format.h"
#include "image/geometry.h"

namespace vaultix {

namespace {

constexpr long kMaxFormatMegabytes = 2047;  // the host length must fit 31 bits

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
void prompt_for_values(CommandContext& ctx, FormatRequest& req) {
  if (ctx.read_line == nullptr) return;
  static const char* const kPrompts[] = {"QXL File name : ", "Size in Mb : ", "Label  : "};
  std::optional<std::string>* fields[] = {&req.path, &req.size, &req.label};
  for (int i = 0; i < 3; ++i) {
    char line[kLineBufferBytes];
    if (ctx.read_line(kPrompts[i], line) == nullptr) return;
    *fields[i] = line;
  }
}

}  // namespace

void ShownProgress::filling() { std::fputs("Formatting ....", stdout); }

void ShownProgress::filled_percent(unsigned percent) {
  std::printf(" %3d%%\b\b\b\b\b", static_cast<int>(percent));
  std::fflush(stdout);
}

void ShownProgress::filled() { std::fputs(" Done\n", stdout); }

int format_command(CommandContext& ctx, int16_t, char** argv) {
  OpenImage& img = ctx.img;
  FormatRequest req;
  char** w = argv;
  if (*w != nullptr) req.path = *w++;
  if (*w != nullptr) req.size = *w++;
  if (*w != nullptr) req.label = join_words(w);
  if (!req.label || req.label->empty()) {
    req.label.reset();
    prompt_for_values(ctx, req);
  }
  if (!req.label) {
    std::fputs("\n", stdout);
    note_failure(ctx);  // the input ended before a label: no image made
    return 0;
  }
  std::optional<long> megabytes = parse_megabytes(*req.size);
  if (!megabytes) {
    say_failure(ctx, "Cannot format %s MB: the size must be 0 to %ld MB\n", req.size->c_str(), kMaxFormatMegabytes);
    return 0;
  }

  OpenImage fresh;
  fresh.open_flags = O_RDWR;  // how the file opens is the Env flags' below
  fresh.path = *req.path;
  fresh.lock_notice = img.lock_notice;
  fresh.env = img.env;
  unsigned flags = kOpenReadWrite | kOpenCreate | (ctx.force_format ? 0u : unsigned{kOpenExclusive});
  if (int err = fresh.env->open(*req.path, flags, &fresh.file); err != 0) {
    std::fflush(stdout);
    errno = err;
    say_host_error("New QXL", errno);
    note_failure(ctx);
    return 0;
  }
  // Held until the new image is whole: no other program reads it half
  // made, nor uses an old image of that name while it is formatted over.
  fresh.lock.acquire(*fresh.file, LockMode::kExclusive, fresh.lock_notice, &fresh);
  unsigned clamped = static_cast<uint16_t>(*megabytes);
  clamped = std::clamp(clamped, 1u, 256u);
  Layout layout = layout_for_size(clamped);
  // An old image longer than the new one is cut only once the new header
  // and map are down: cut first, a stop would leave the old header naming
  // groups that are gone.
  uint64_t length = static_cast<uint64_t>(*megabytes) * 1048576, before = 0;
  bool shrinks = fresh.file->size(&before) == 0 && before > length;
  if (!shrinks && fresh.file->resize(length) != 0) {
    // Not fatal: the zero-fill finds a host that cannot take the file.
  }
  ShownProgress shown;
  Status made = format_image(fresh, *req.label, layout.group_bytes, layout.total_groups, &shown);
  if (made.ok() && shrinks) {
    uint64_t formatted = uint64_t{layout.total_groups} * layout.group_bytes;
    fresh.file->resize(std::max(length, formatted));  // as the zero-fill leaves a shorter request
    fresh.unsynced = true;
  }
  close_image(fresh);  // synced: the new image is on the disk when format ends
  if (!made.ok())
    img.status = made;
  else if (!fresh.status.ok())
    img.status = fresh.status;
  return 0;
}

int init_command(CommandContext& ctx, int16_t, char** argv) {
  OpenImage& img = ctx.img;
  uint32_t n = img.header.total_groups;
  if (is_writable(img) && n < header_groups(img.header.group_bytes, n) + 1) {
    say_failure(ctx, "Image damaged (too few groups for a file system): nothing changed\n");
  } else {
    ShownProgress shown;
    Status made = format_image(img, join_words(argv), img.header.group_bytes, img.header.total_groups, &shown);
    if (made.code == StatusCode::kReadOnly)
      say_failure(ctx, "read only filesystem\n");
    else if (!made.ok())
      return 0;
  }
  img.cur_dir = img.root_dir;
  return 0;
}

}  // namespace vaultix
