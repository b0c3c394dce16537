// The standard streams on Windows: held as on POSIX, binary, and a console
// told that output is UTF-8.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "image/standard_streams.h"

namespace vaultix {

namespace {

bool is_open(int fd) { return _get_osfhandle(fd) != -1; }

// The console's own code page and output mode, given back when the
// program ends: the console outlives the program.
UINT console_output_cp = 0;
HANDLE console_output = INVALID_HANDLE_VALUE;
DWORD console_output_mode = 0;
void restore_console() {
  if (console_output_cp != 0) SetConsoleOutputCP(console_output_cp);
  if (console_output != INVALID_HANDLE_VALUE) SetConsoleMode(console_output, console_output_mode);
}

// Output to the console as UTF-8, and with the terminal sequences that
// vaultix-copy's progress line uses (a line cleared, "\033[K").
void prepare_console(HANDLE out) {
  bool changed = false;
  if (GetConsoleOutputCP() != CP_UTF8) {
    UINT before = GetConsoleOutputCP();
    if (SetConsoleOutputCP(CP_UTF8)) {
      console_output_cp = before;
      changed = true;
    }
  }
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode) && !(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) &&
      SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    console_output = out;
    console_output_mode = mode;
    changed = true;
  }
  if (changed) std::atexit(restore_console);
}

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
  for (int fd = 1; fd <= 2; ++fd) {
    if (!is_terminal_stream(fd)) continue;
    prepare_console(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
    break;  // one console: stdout and stderr share its screen
  }
}

bool is_terminal_stream(int fd) {
  auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

namespace {

constexpr size_t kMostBytes = size_t{1} << 30;

// What Windows says of a pipe without a reader: ERROR_NO_DATA, or (Wine)
// ERROR_PIPE_NOT_CONNECTED; ERROR_BROKEN_PIPE too.
bool reader_gone(DWORD code) {
  return code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED || code == ERROR_BROKEN_PIPE;
}

HANDLE handle_of(int fd) { return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

bool is_pipe(HANDLE handle) { return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_PIPE; }

}  // namespace

// A pipe is written with WriteFile itself: the C library's write turns
// what Windows says of it into errors of its own (EINVAL, EBADF). Other
// files keep the C library's write, which knows their append mode.
ssize_t write_descriptor(int fd, const void* data, size_t n) {
  auto most = static_cast<unsigned>(std::min(n, kMostBytes));
  HANDLE handle = handle_of(fd);
  if (!is_pipe(handle)) return _write(fd, data, most);
  DWORD put = 0;
  if (WriteFile(handle, data, most, &put, nullptr)) return static_cast<ssize_t>(put);
  errno = reader_gone(GetLastError()) ? EPIPE : EIO;
  return -1;
}

// The failed write's own error is the thread's last, when nothing has run
// since; a write of nothing asks again (Windows refuses it too).
int write_failure_errno(int fd, int err) {
  DWORD code = GetLastError();
  HANDLE handle = handle_of(fd);
  if (!is_pipe(handle)) return err;
  if (reader_gone(code)) return EPIPE;
  DWORD written = 0;
  if (!WriteFile(handle, "", 0, &written, nullptr) && reader_gone(GetLastError())) return EPIPE;
  return err;
}

}  // namespace vaultix
