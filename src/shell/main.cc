#include "image/standard_streams.h"
#include "shell/line_editor.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  vaultix::hold_standard_streams();
  return vaultix::run_program(argc, argv, vaultix::read_edited_line);
}
