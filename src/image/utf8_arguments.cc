/*
 * Keeps owned UTF-8 copies of the arguments with a main-style pointer array over them; Windows
 * values come from the wide forms through `utf8_path`, elsewhere bytes are copied unchanged.
 */
#include "image/utf8_arguments.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

#include "image/wide_path.h"
#endif

namespace vaultix {

namespace {

#ifdef _WIN32
// The words of the wide command line; empty when the system cannot give
// them.
std::vector<std::string> command_line_words() {
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> words;
  if (wide == nullptr) return words;
  for (int i = 0; i < n; ++i) words.push_back(utf8_path(wide[i]));
  LocalFree(wide);
  return words;
}
#endif

}  // namespace

Utf8Arguments::Utf8Arguments(int argc, char** argv) {
#ifdef _WIN32
  words_ = command_line_words();
#endif
  // On Windows this is the fallback when the wide command line gave no words.
  if (words_.empty()) words_.assign(argv, argv + argc);
  // These point into the strings' own buffers, so `words_` must be complete first: growing it
  // later could leave them dangling.
  for (std::string& word : words_) pointers_.push_back(word.data());
  pointers_.push_back(nullptr);
}

std::optional<std::string> environment_variable(const char* name) {
#ifdef _WIN32
  const wchar_t* value = _wgetenv(wide_path(name).c_str());
  if (value == nullptr) return std::nullopt;
  return utf8_path(value);
#else
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
#endif
}

}  // namespace vaultix
