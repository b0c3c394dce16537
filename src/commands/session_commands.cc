// quit, version, help and shell: what needs nothing of the image.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "commands/command_context.h"
#include "commands/command_table.h"
#include "commands/handlers.h"
#include "image/utf8_arguments.h"
#include "vaultix_version.h"

namespace vaultix {

int quit_command(CommandContext&, int16_t, char**) { return kEndProgram; }

// The project's version (CMake's project version) in the words users and
// scripts have always read, naming the host it was built for.
#ifdef _WIN32
constexpr const char* kVersionHost = "Windows";
#else
constexpr const char* kVersionHost = "Linux";
#endif

int version_command(CommandContext&, int16_t, char**) {
  std::printf("vaultix " VAULTIX_VERSION ", Sep 30 2000 for %s\n", kVersionHost);
  return 0;
}

int help_command(CommandContext& ctx, int16_t, char**) {
  print_out(ctx, "Commands in vaultix " VAULTIX_VERSION "\n\n");
  for (const CommandEntry& row : command_table()) print_out(ctx, "\t%s\n", row.name);
  print_out(ctx, "\nRead the fine manual for more information\n");
  return 0;
}

int shell_command(CommandContext& ctx, int16_t, char** argv) {
  std::string command = join_words(argv);
  if (argv[0] == nullptr) {
#ifdef _WIN32
    std::optional<std::string> shell = environment_variable("COMSPEC");  // cmd.exe, as Windows names it
#else
    std::optional<std::string> shell = environment_variable("SHELL");
#endif
    if (shell) command = *shell;
  }
  if (command.empty()) return 0;
  std::fflush(stdout);
  ctx.img.env->run_shell(command);
  return 0;
}

}  // namespace vaultix
