#include "image/host_error.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include "image/wide_path.h"
#endif

namespace vaultix {

namespace {

#ifdef _WIN32
// The system's message for a Windows error code, without its line end; ""
// when it has none.
std::string windows_error_text(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0 || text == nullptr) return {};
  std::string out = utf8_path(std::wstring_view(text, n));
  LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  return out;
}
#endif

}  // namespace

std::string host_error_text(int err) {
#ifdef _WIN32
  if (err >= kWindowsErrorBase) {
    auto code = static_cast<DWORD>(err - kWindowsErrorBase);
    std::string text = windows_error_text(code);
    return text.empty() ? "Windows error " + std::to_string(code) : text;
  }
#endif
  return std::strerror(err);
}

}  // namespace vaultix
