/*
 * Starts a program on a pseudo-terminal and drives it from the master side. What the program
 * writes reaches screen_ through read_some alone, and wait_for moves seen_ past each match so that
 * the same output does not satisfy two waits. pid_ is above zero only while the child is still to
 * be collected: wait_exit and kill_now set it to -1 once waitpid has done so.
 */
#include "support/terminal_session.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "support/run_vaultix.h"

extern char** environ;

namespace vaultix::test {

namespace {

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Inherited entries whose name is set again below are left out, since with two entries of one name
// the program might read the stale one.
std::vector<std::string> session_environment(const std::vector<std::string>& added) {
  std::vector<std::string> env;
  std::vector<std::string> names = {"TZ", "TERM"};
  for (const auto& a : added) names.push_back(a.substr(0, a.find('=')));
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const auto& n : names) drop = drop || n == name;
    if (!drop) env.push_back(entry);
  }
  env.push_back("TZ=UTC");
  env.push_back("TERM=xterm");
  env.insert(env.end(), added.begin(), added.end());
  return env;
}

}  // namespace

TerminalSession::TerminalSession(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                 const std::string& program) {
  // argv and envp point into these strings, so neither store may grow once the pointers are taken.
  // Both are built before the fork, which leaves the child nothing to allocate before execve.
  std::vector<std::string> argv_store = {program.empty() ? vaultix_binary() : program};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<std::string> env_store = session_environment(env);
  std::vector<char*> argv, envp;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  struct winsize size {};
  size.ws_row = 24;
  size.ws_col = 80;
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    // As a terminal starts a program: no signal ignored or blocked, whatever
    // the test runner inherited (a job started in the background of a
    // script ignores SIGINT, for one).
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Keeps the test runner's own descriptors from the program; 0 to 2 are the terminal.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails, which wait_exit then reports as 127. _exit skips the exit
    // handlers and buffers copied from the parent.
    _exit(127);
  }
}

TerminalSession::~TerminalSession() {
  kill_now();
  if (master_ >= 0) close(master_);
}

void TerminalSession::kill_now() {
  // Once the child has been collected its number may belong to another process, so nothing is
  // signalled.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void TerminalSession::type(const std::string& keys) {
  size_t done = 0;
  while (done < keys.size()) {
    ssize_t n = write(master_, keys.data() + done, keys.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("writing to the terminal failed");
    done += static_cast<size_t>(n);
  }
}

bool TerminalSession::read_some(int timeout_ms) {
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  char buf[4096];
  ssize_t n = read(master_, buf, sizeof buf);
  if (n <= 0) return false;  // EIO once the program has closed the terminal
  screen_.append(buf, static_cast<size_t>(n));
  return true;
}

bool TerminalSession::wait_for(const std::string& text, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Searched before reading, as the text may have come in with the bytes of an earlier wait.
    size_t at = screen_.find(text, seen_);
    if (at != std::string::npos) {
      seen_ = at + text.size();
      return true;
    }
    if (ms_left(deadline) == 0 || !read_some(ms_left(deadline))) {
      if (ms_left(deadline) == 0) return false;
      // The program has ended or closed its side: nothing more will come.
      if (screen_.find(text, seen_) == std::string::npos) return false;
    }
  }
}

bool TerminalSession::wait_for_prompt(int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  if (!wait_for("> ", timeout_ms)) return false;
  for (;;) {
    termios t;
    // Asked through the master, which shows the mode the program set on its side. Until it
    // changes, read_some below paces the loop and keeps whatever is printed meanwhile.
    if (tcgetattr(master_, &t) == 0 && !(t.c_lflag & ICANON)) return true;
    if (ms_left(deadline) == 0) return false;
    read_some(5);
  }
}

int TerminalSession::wait_exit(int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (pid_ > 0) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      // A signal gives 128 plus its number, as in a shell: SIGKILL gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (ms_left(deadline) == 0) return -1;
    read_some(20);  // keep the terminal drained so the program never blocks writing
  }
  return -1;
}

}  // namespace vaultix::test
