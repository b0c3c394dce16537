// Runs the built vaultix binary on a pseudo-terminal, as a person at a
// terminal would: keys typed, the screen's bytes read back. Every wait has
// a deadline and the session is killed when it goes out of scope, so no
// test hangs on a program that stopped answering.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vaultix::test {

// Keys as a terminal sends them.
inline const std::string kUp = "\x1b[A";
inline const std::string kLeft = "\x1b[D";
inline const std::string kRight = "\x1b[C";
inline const std::string kBackspace = "\x7f";
inline const std::string kTab = "\t";
inline const std::string kEnter = "\r";
inline const std::string kCtrlC = "\x03";
inline const std::string kCtrlD = "\x04";

class TerminalSession {
 public:
  // Starts vaultix (or `program`, when given) with `args`, in a terminal of
  // 80 by 24, with TZ=UTC, TERM=xterm and `env` (NAME=VALUE) added.
  TerminalSession(const std::vector<std::string>& args, const std::vector<std::string>& env,
                  const std::string& program = "");
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  void type(const std::string& keys);
  // Reads until `text` appears in what the program wrote since the end of
  // the last text waited for; false when it has not within the deadline.
  bool wait_for(const std::string& text, int timeout_ms = 5000);
  // Waits for the prompt "> " and then for the editor to be reading keys
  // (the terminal out of its line-by-line mode): keys typed before that
  // would meet the terminal's own line editing, not the program's.
  bool wait_for_prompt(int timeout_ms = 5000);
  // Everything written since the end of the last text waited for.
  std::string unread() const { return screen_.substr(seen_); }
  // Everything the program has written so far, bells and all.
  const std::string& screen() const { return screen_; }
  // Waits for the program to end: its exit status, or -1 at the deadline.
  int wait_exit(int timeout_ms = 5000);
  // Kills the program at once, as a closed terminal window or a kill -9
  // would end it.
  void kill_now();

 private:
  bool read_some(int timeout_ms);

  int master_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
  size_t seen_ = 0;
};

}  // namespace vaultix::test
