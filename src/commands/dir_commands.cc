// cd and pwd: the current directory, moved and shown.
#include <string>

#include "commands/command_context.h"
#include "commands/handlers.h"
#include "dir/current_dir.h"
#include "dir/walk.h"

namespace vaultix {

// A directory that is not there is also a word the command could not take
// (the shell adds "Invalid argument(s)"), as cd has always answered.
int cd_command(CommandContext& ctx, int16_t, char** argv) {
  Status moved = change_dir(ctx.img, argv[0] != nullptr ? argv[0] : "");
  say_not_found(ctx, moved);
  return moved.ok() ? 0 : -1;
}

bool find_current_dir_again(CommandContext& ctx) {
  std::string name = entry_name(ctx.img.cur_dir);
  if (refresh_current_dir(ctx.img)) return true;
  if (ctx.img.status.ok()) say_failure(ctx, "Directory %s no longer exists: back at the root\n", name.c_str());
  return false;
}

int pwd_command(CommandContext& ctx, int16_t, char**) {
  const DirEntry& cur = ctx.img.cur_dir;
  std::string name = cur.name_len != 0 ? entry_name(cur) : "/";
  name += '\n';
  write_out(ctx, name.data(), name.size());
  return 0;
}

}  // namespace vaultix
