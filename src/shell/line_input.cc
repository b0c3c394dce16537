#include "shell/line_input.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace vaultix {

namespace {

// Whether a standard stream is a terminal does not change while the program
// runs; asking once spares a system call on every line.
bool is_terminal(int fd) {
  static const bool in = isatty(STDIN_FILENO), out = isatty(STDOUT_FILENO);
  return fd == STDIN_FILENO ? in : out;
}

}  // namespace

char* read_command_line(const char* prompt, char (&buf)[kLineBufferBytes]) {
  if (is_terminal(STDIN_FILENO)) {
    std::fputs(prompt, stdout);
    std::fflush(stdout);
  }
  if (std::fgets(buf, sizeof buf, stdin) == nullptr) return nullptr;
  if (char* nl = std::strchr(buf, '\n')) *nl = '\0';
  return buf;
}

bool at_terminal() { return is_terminal(STDIN_FILENO) && is_terminal(STDOUT_FILENO); }

void send_end_of_message() {
  if (is_terminal(STDIN_FILENO) || is_terminal(STDOUT_FILENO)) return;
  std::fputs("EOM\b\b\b\n", stdout);
  std::fflush(stdout);
}

}  // namespace vaultix
