/*
 * Turns a host error number into message text. On Windows a number from kWindowsErrorBase up is
 * stripped of that base and looked up with the system, and a smaller one goes through a fixed
 * table first; what the table lacks, and every number on other hosts, goes to strerror.
 */
#include "image/host_error.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include <cerrno>

#include "image/wide_path.h"
#endif

namespace vaultix {

namespace {

#ifdef _WIN32
// The GNU C library's words for the numbers a host Env gives, where the
// Windows C library words them otherwise ("Resource device" for EBUSY) or
// not at all (its "Unknown error" beyond EILSEQ).
const char* gnu_text(int err) {
  // EAGAIN and EWOULDBLOCK, like ENOTSUP and EOPNOTSUPP, are different numbers in the Windows C
  // library, so each needs its own case. On Linux each pair is one number, and the repeated labels
  // would not compile outside the _WIN32 block.
  switch (err) {
    case EPERM: return "Operation not permitted";
    case ENOENT: return "No such file or directory";
    case EINTR: return "Interrupted system call";
    case EIO: return "Input/output error";
    case ENXIO: return "No such device or address";
    case E2BIG: return "Argument list too long";
    case ENOEXEC: return "Exec format error";
    case EBADF: return "Bad file descriptor";
    case EAGAIN: return "Resource temporarily unavailable";
    case EWOULDBLOCK: return "Resource temporarily unavailable";
    case ENOMEM: return "Cannot allocate memory";
    case EACCES: return "Permission denied";
    case EBUSY: return "Device or resource busy";
    case EEXIST: return "File exists";
    case EXDEV: return "Invalid cross-device link";
    case ENODEV: return "No such device";
    case ENOTDIR: return "Not a directory";
    case EISDIR: return "Is a directory";
    case EINVAL: return "Invalid argument";
    case ENFILE: return "Too many open files in system";
    case EMFILE: return "Too many open files";
    case EFBIG: return "File too large";
    case ENOSPC: return "No space left on device";
    case ESPIPE: return "Illegal seek";
    case EROFS: return "Read-only file system";
    case EPIPE: return "Broken pipe";
    case ENAMETOOLONG: return "File name too long";
    case ENOLCK: return "No locks available";
    case ENOSYS: return "Function not implemented";
    case ENOTEMPTY: return "Directory not empty";
    case EILSEQ: return "Invalid or incomplete multibyte or wide character";
    case ELOOP: return "Too many levels of symbolic links";
    case ENOTSUP: return "Operation not supported";
    case EOPNOTSUPP: return "Operation not supported";
    case ETIMEDOUT: return "Connection timed out";
    // Null sends host_error_text on to strerror.
    default: return nullptr;
  }
}

// The system's message for a Windows error code, without its line end and
// full stop; "" when it has none.
std::string windows_error_text(DWORD code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
  // argument, hence the cast of &text. IGNORE_INSERTS leaves placeholders such as %1 as they are,
  // since no arguments are passed to fill them.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0 || text == nullptr) return {};
  std::string out = utf8_path(std::wstring_view(text, n));
  // The buffer is the caller's to free, and only after its characters have been converted into
  // `out`.
  LocalFree(text);
  // A loop, because several of these can end one message: "Access is denied.\r\n" loses three
  // characters.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  return out;
}
#endif

}  // namespace

std::string host_error_text(int err) {
#ifdef _WIN32
  // Tested before the table, since these are no errno numbers: 0x20000005 is Windows error 5.
  if (err >= kWindowsErrorBase) {
    auto code = static_cast<DWORD>(err - kWindowsErrorBase);
    std::string text = windows_error_text(code);
    // A code the system has no words for still shows its number, as in "Windows error 5".
    return text.empty() ? "Windows error " + std::to_string(code) : text;
  }
  if (const char* text = gnu_text(err)) return text;
#endif
  return std::strerror(err);
}

}  // namespace vaultix
