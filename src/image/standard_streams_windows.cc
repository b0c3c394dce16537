// The standard streams on Windows: held as on POSIX, binary, and a console
// told that output is UTF-8.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>

#include "image/standard_streams.h"

namespace vaultix {

namespace {

bool is_open(int fd) { return _get_osfhandle(fd) != -1; }

// The console's own code page, given back when the program ends: the
// console outlives the program.
UINT console_output_cp = 0;
void restore_console_output_cp() { SetConsoleOutputCP(console_output_cp); }

}  // namespace

void hold_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (!is_open(fd)) {
      // A program without a console or a handle here (started detached)
      // gets the null device instead, as /dev/null is held on POSIX.
      int held = _open("NUL", _O_RDONLY | _O_BINARY);
      if (held >= 0 && held != fd) {
        _dup2(held, fd);
        _close(held);
      }
    }
    _setmode(fd, _O_BINARY);
  }
  // Whatever the console's code page, names and text go out as UTF-8,
  // the bytes they are inside.
  if ((is_terminal_stream(1) || is_terminal_stream(2)) && GetConsoleOutputCP() != CP_UTF8) {
    console_output_cp = GetConsoleOutputCP();
    if (SetConsoleOutputCP(CP_UTF8)) std::atexit(restore_console_output_cp);
  }
}

bool is_terminal_stream(int fd) {
  auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace vaultix
