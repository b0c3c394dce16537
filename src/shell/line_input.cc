#include "shell/line_input.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace vaultix {

char* read_command_line(const char* prompt, char (&buf)[kLineBufferBytes]) {
  if (isatty(STDIN_FILENO)) {
    std::fputs(prompt, stdout);
    std::fflush(stdout);
  }
  if (std::fgets(buf, sizeof buf, stdin) == nullptr) return nullptr;
  if (char* nl = std::strchr(buf, '\n')) *nl = '\0';
  return buf;
}

void send_end_of_message() {
  if (isatty(STDIN_FILENO) || isatty(STDOUT_FILENO)) return;
  std::fputs("EOM\b\b\b\n", stdout);
  std::fflush(stdout);
}

}  // namespace vaultix
