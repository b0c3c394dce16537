// ls, lslr and dump: one line per entry, names relative to the current
// directory, printed by a walk whose matcher never matches.
#include <cstdio>
#include <ctime>
#include <string>

#include "commands/command_context.h"
#include "commands/handlers.h"
#include "dir/walk.h"
#include "image/local_time.h"
#include "image/ql_date.h"

namespace vaultix {

namespace {

// The part of the name shown below the current directory. A name shorter
// than the current directory's prefix (only in a damaged image) shows whole.
std::string shown_name(const OpenImage& img, const DirEntry& e) {
  size_t len = name_length(e);
  size_t cur = name_length(img.cur_dir);
  size_t skip = cur == 0 ? 0 : cur + 1;
  if (skip > len) skip = 0;
  std::string shown(e.name + skip, len - skip);
  return shown.substr(0, shown.find('\0'));  // the text stops at a NUL, as a C string does
}

// Prints the line of one entry; a slot whose length does not cover the
// file header has none.
void list_entry(CommandContext& ctx, const DirEntry& e) {
  int32_t data_length = static_cast<int32_t>(e.length - kEntryBytes);
  if (data_length < 0) return;
  std::string line = shown_name(ctx.img, e);
  if (line.size() < kMaxNameLen) line.append(kMaxNameLen - line.size(), ' ');
  char buf[128];
  std::snprintf(buf, sizeof buf, "  %8d ", data_length);
  line += buf;
  if (e.type == kTypeDirectory) {
    line += "      (Directory) ";
  } else {
    struct tm local;
    size_t n =
        local_time(entry_unix_date(e), &local) ? std::strftime(buf, sizeof buf, "%d-%m-%y %H:%M:%S ", &local) : 0;
    line.append(buf, n);
  }
  if (e.type == kTypeExecutable) {
    std::snprintf(buf, sizeof buf, "(%ld) ", static_cast<long>(static_cast<int32_t>(e.dataspace)));
    line += buf;
  }
  line += '\n';
  write_out(ctx, line.data(), line.size());
}

// The walk's visitor: prints each entry's line and never stops the walk.
class EntryLister final : public SlotVisitor {
 public:
  explicit EntryLister(CommandContext& ctx) : ctx_(ctx) {}
  bool visit(const DirEntry& e, const DirEntry&) override {
    list_entry(ctx_, e);
    return false;
  }

 private:
  CommandContext& ctx_;
};

int list(CommandContext& ctx, char** argv, uint16_t flags) {
  if (argv[0] != nullptr && argv[0][0] != '\0') {
    say_failure(ctx, "ls[lr] takes no parameters (currently), cd first\n");
    return 0;
  }
  DirEntry start = ctx.img.cur_dir;
  EntryLister lister(ctx);
  walk_start_dir(ctx.img, start, start, lister, flags);
  return 0;
}

}  // namespace

int ls_command(CommandContext& ctx, int16_t, char** argv) { return list(ctx, argv, 0); }
int lslr_command(CommandContext& ctx, int16_t, char** argv) { return list(ctx, argv, kFindRecurse); }

}  // namespace vaultix
