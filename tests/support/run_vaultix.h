// Runs the built vaultix binary with pipes for standard input, output and
// error, as a driving program would, and captures everything it writes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/host_path.h"

namespace vaultix::test {

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal number
};

struct RunOptions {
  std::vector<std::string> args;             // after the program name
  std::string input;                         // fed to standard input, then closed
  std::vector<std::string> env;              // NAME=VALUE added (TZ=UTC is always set)
  std::vector<std::string> unset_env;        // names removed from the environment
  std::string cwd;                           // empty: the test's own
  std::string shell_prefix;                  // e.g. "ulimit -f 100;": run through /bin/sh
  std::string program;                       // empty: vaultix (see check_binary)
  // Called each time standard error grows, with all of it so far: a test
  // acts once the program has said it is where the test needs it (waiting
  // for a lock, say) instead of guessing how long that takes.
  std::function<void(const std::string& err)> on_err;
  int idle_limit_ms = 60000;  // this long without output ends the run (killed)
  bool out_unread = false;    // standard output a pipe whose reader has gone from the start
};

RunResult run_vaultix(const RunOptions& options);

// The path of the binary under test and of the real QL files.
std::string vaultix_binary();
std::string check_binary();  // vaultix-check
std::string realdata_dir();

// The marker written after every response when driven through pipes.
inline const std::string kEom = "EOM\b\b\b\n";

// A fresh directory for one test, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + kSeparator + name; }

 private:
  std::string path_;
};

}  // namespace vaultix::test
