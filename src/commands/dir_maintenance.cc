// mkdir, rm and rmdir: one name each, relative to the current directory.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands/command_context.h"
#include "commands/handlers.h"
#include "dir/current_dir.h"
#include "dir/entries.h"
#include "dir/walk.h"
#include "image/chain.h"
#include "image/integrity.h"

namespace vaultix {

namespace {

// Creates `full` from the root unless it, or anything inside it, exists.
void make_dir_at_root(CommandContext& ctx, const std::string& full) {
  OpenImage& img = ctx.img;
  // mkdir_command has already moved to the root, so cur_dir is the root here and full is a whole
  // path.
  DirEntry root = img.cur_dir;
  Placement place = find_dir_placement(img, full, root);
  if (!img.status.ok()) return;
  if (const DirEntry* clash = dir_clash(place)) {
    std::string name = entry_name(*clash);
    // The message goes to stdout even when ctx.out is redirected; flushing first keeps earlier
    // output ahead of it when both are the same stream.
    std::fflush(ctx.out);
    std::printf("Cannot mkdir for %s as %-.*s exists\n", full.c_str(), static_cast<int>(name.size()), name.c_str());
    note_failure(ctx);
    return;
  }
  create_entry(img, full, place.parent, nullptr, 0);
}

}  // namespace

int mkdir_command(CommandContext& ctx, int16_t, char** argv) {
  OpenImage& img = ctx.img;
  // A refusal returns 0 because the message is already out; a nonzero result would make the shell
  // add "Invalid argument(s)".
  if (refused(ctx, "read only filesystem\n")) return 0;

  FromRoot from = go_to_root(img, argv[0]);
  std::string& full = from.full;
  // One closing separator is dropped, so "a_b_" makes "a_b".
  if (!full.empty() && full.back() == '_') full.pop_back();
  int result = 0;
  if (full.empty()) {
    result = 1;  // "_" at the root names no directory
  } else {
    if (full.size() > kMaxNameLen) full.resize(kMaxNameLen);
    make_dir_at_root(ctx, full);
  }
  // Every path after go_to_root passes here, failed creations included, so the command does not
  // end with the root left as the current directory.
  say_not_found(ctx, come_back(img, from));
  return result;
}

int rm_command(CommandContext& ctx, int16_t, char** argv) {
  OpenImage& img = ctx.img;
  if (refused(ctx, "readonly file system\n")) return 0;
  DirEntry start = img.cur_dir;
  auto hit = find_entry(img, argv[0], 0, start, kFindRecurse);
  // A fault also gives no hit; "Not found" is said only when the search itself ran cleanly.
  if (!hit) {
    if (img.status.ok()) say_failure(ctx, "Not found\n");
    return 0;
  }
  // The search asks for type 0, which does not shut out directories, so they are turned away here.
  if (hit->entry.type == kTypeDirectory) {
    say_failure(ctx, "Use rmdir to delete empty directories\n");
    return 0;
  }
  remove_entry(img, hit->entry, hit->parent);
  return 0;
}

int rmdir_command(CommandContext& ctx, int16_t, char** argv) {
  OpenImage& img = ctx.img;
  if (refused(ctx, "readonly file system\n")) return 0;
  DirEntry start = img.cur_dir;
  auto hit = find_entry(img, argv[0], kTypeDirectory, start, kFindRecurse);
  if (!hit) {
    if (img.status.ok()) say_failure(ctx, "Not found\n");
    return 0;
  }
  int count = count_entries(img, hit->entry);
  // The count means nothing after a fault, so status is checked before a zero can lead to removal.
  if (!img.status.ok()) return 0;
  if (count != 0) {
    say_failure(ctx, "Directory must be empty to delete (%d)\n", count);
    return 0;
  }
  remove_entry(img, hit->entry, hit->parent);
  return 0;
}

}  // namespace vaultix
