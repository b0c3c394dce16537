/*
 * Hands the shell its arguments and the platform's interactive line reader: the Windows console's
 * or libedit's.
 */
#include "image/standard_streams.h"
#include "image/utf8_arguments.h"
#include "shell/shell.h"
#ifdef _WIN32
#include "shell/console_reader.h"
#else
#include "shell/line_editor.h"
#endif

int main(int argc, char** argv) {
  vaultix::hold_standard_streams();
  // A named object, so it lives until run_program returns.
  vaultix::Utf8Arguments args(argc, argv);
#ifdef _WIN32
  return vaultix::run_program(args.argc(), args.argv(), vaultix::read_console_line);
#else
  return vaultix::run_program(args.argc(), args.argv(), vaultix::read_edited_line);
#endif
}
