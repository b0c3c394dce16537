#include "shell/line_input.h"

#include <cstdio>
#include <cstring>

#include "image/standard_streams.h"

namespace vaultix {

namespace {

// Whether a standard stream is a terminal does not change while the program
// runs; asking once spares a system call on every line.
bool is_terminal(int fd) {
  static const bool in = is_terminal_stream(0), out = is_terminal_stream(1);
  return fd == 0 ? in : out;
}

#ifdef _WIN32
// A script written on Windows ends its lines with CR LF: the CR before the
// LF is not part of the line. A CR that filled the buffer is looked past.
void drop_carriage_return(char* buf, size_t size) {
  size_t len = std::strlen(buf);
  if (len >= 2 && buf[len - 1] == '\n' && buf[len - 2] == '\r') {
    buf[len - 2] = '\n';
    buf[len - 1] = '\0';
  } else if (len == size - 1 && buf[len - 1] == '\r') {
    int next = std::getc(stdin);
    if (next == '\n')
      buf[len - 1] = '\n';
    else if (next != EOF)
      std::ungetc(next, stdin);
  }
}
#endif

}  // namespace

char* read_command_line(const char* prompt, char (&buf)[kLineBufferBytes]) {
  if (is_terminal(0)) {
    std::fputs(prompt, stdout);
    std::fflush(stdout);
  }
  if (std::fgets(buf, sizeof buf, stdin) == nullptr) return nullptr;
#ifdef _WIN32
  drop_carriage_return(buf, sizeof buf);
#endif
  if (char* nl = std::strchr(buf, '\n')) *nl = '\0';
  return buf;
}

std::vector<std::string> line_pieces(const std::string& line) {
  std::vector<std::string> pieces;
  const size_t most = kLineBufferBytes - 1;
  for (size_t at = 0; at < line.size(); at += most) pieces.push_back(line.substr(at, most));
  if (pieces.empty()) pieces.emplace_back();
  return pieces;
}

bool at_terminal() { return is_terminal(0) && is_terminal(1); }

void send_end_of_message() {
  if (is_terminal(0) || is_terminal(1)) return;
  std::fputs("EOM\b\b\b\n", stdout);
  std::fflush(stdout);
}

}  // namespace vaultix
