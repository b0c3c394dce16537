// The program's arguments and environment in UTF-8, as every path inside
// the programs is.
//
// POSIX hands main its arguments as the bytes they were given, and they
// are used as they are. Windows' C library hands them over in the ANSI
// code page, which cannot hold every name: there they are taken again
// from the wide command line (split as the C library splits it, without
// expanding wildcards) and the wide environment.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vaultix {

class Utf8Arguments {
 public:
  Utf8Arguments(int argc, char** argv);
  Utf8Arguments(const Utf8Arguments&) = delete;
  Utf8Arguments& operator=(const Utf8Arguments&) = delete;

  // As main's: argv()[argc()] is null, and getopt may reorder them.
  int argc() const { return static_cast<int>(words_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// The value of the environment variable `name` in UTF-8; nullopt when it
// is not set.
std::optional<std::string> environment_variable(const char* name);

}  // namespace vaultix
