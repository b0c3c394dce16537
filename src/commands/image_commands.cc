// open, close, sync, info, RW and RO: the open-image record as a whole.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "commands/command_context.h"
#include "commands/handlers.h"
#include "dir/current_dir.h"
#include "dir/walk.h"
#include "image/utf8_arguments.h"

namespace vaultix {

namespace {

struct Scaled {
  double value;
  char unit;
};

Scaled scale(double bytes) {
  if (bytes > 1048576.0) return {bytes / 1048576.0, 'M'};
  if (bytes > 1024.0) return {bytes / 1024.0, 'K'};
  return {bytes, ' '};
}

// Closes and re-opens the image with new access, back in the same directory
// (found under the lock the rest of the command holds).
void reopen(CommandContext& ctx, int access) {
  OpenImage& img = ctx.img;
  img.open_flags = (img.open_flags & ~O_ACCMODE) | access;
  std::string path = img.path;
  std::string dir = entry_name(img.cur_dir);
  close_image(img);
  if (open_image(img, path) != -1 && lock_image(img, LockMode::kShared))
    change_dir(img, dir);
  else if (img.status.ok())
    note_failure(ctx);  // silent, as ever, but no image is open now
}

}  // namespace

const char* default_image_path() {
  // The image at the root of the DOS partition, as the QXL card had it: on
  // Linux where that partition is mounted, on Windows the system drive.
#ifdef _WIN32
  constexpr const char* kDefaultImage = "C:\\QXL.WIN";
#else
  constexpr const char* kDefaultImage = "/dos/QXL.WIN";
#endif
  static std::string chosen;
  std::optional<std::string> env = environment_variable("QXL_FILE");
  chosen = env ? *env : kDefaultImage;
  return chosen.c_str();
}

int open_command(CommandContext& ctx, int16_t, char** argv) {
  OpenImage& img = ctx.img;
  std::string path = argv[0] != nullptr ? argv[0] : default_image_path();
  if (is_open(img)) {
    // One image at a time: the usual refusal follows, after the reason.
    say_failure(ctx, "An image is open (%s): close it first\n", img.path.c_str());
    return 1;
  }
  if (open_image(img, path) == -1) note_failure(ctx);  // silent, as ever
  return 0;
}

int close_command(CommandContext& ctx, int16_t, char**) {
  OpenImage& img = ctx.img;
  if (!is_open(img)) return 1;
  close_image(img);
  return 0;
}

// Every change made so far, by this session or another program, on the
// disk when the response ends: for a driving program that runs without -S
// and reaches a point it must not lose. A host that cannot is a fault.
int sync_command(CommandContext& ctx, int16_t, char**) {
  sync_image(ctx.img);
  return 0;
}

int info_command(CommandContext& ctx, int16_t, char**) {
  OpenImage& img = ctx.img;
  const QxlHeader& h = img.header;
  uint64_t on_disk = 0;
  img.file->size(&on_disk);
  uint32_t total = uint32_t{h.total_groups} * h.group_bytes;
  uint32_t free = uint32_t{h.free_groups} * h.group_bytes;
  Scaled t = scale(total), f = scale(free);
  std::string label = label_text(h);
  print_out(ctx, "Info for QXL file %s %s\n", img.path.c_str(), is_writable(img) ? "" : "(RO)");
  print_out(ctx, "Label %-.*s", int{h.label_len}, label.c_str());
  if (label.size() != h.label_len) print_out(ctx, " [%s]", label.c_str());
  print_out(ctx, "\nSector size %d bytes\n", int{h.group_bytes});
  print_out(ctx, "Total sectors %d (%.2f %cb, on disk %lld b)\n", int{h.total_groups}, t.value, t.unit,
              static_cast<long long>(on_disk));
  print_out(ctx, "Free  sectors %d (%.2f %cb)\n", int{h.free_groups}, f.value, f.unit);
  print_out(ctx, "Formatted %d, (map len %d*512), rand %d, access %d\n", int{h.map_sectors}, int{h.map_sectors},
              int{h.random}, int{h.access_count});
  return 0;
}

int rw_command(CommandContext& ctx, int16_t, char**) {
  reopen(ctx, O_RDWR);
  return 0;
}

int ro_command(CommandContext& ctx, int16_t, char**) {
  reopen(ctx, O_RDONLY);
  return 0;
}

}  // namespace vaultix
