// run_vaultix on POSIX: fork, execve and a poll loop over the pipes.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support/child_environment.h"
#include "support/run_vaultix.h"

extern char** environ;

namespace vaultix::test {

// Forks the program with three pipes, then feeds input and drains both outputs in one poll loop,
// so that neither side stalls on a full pipe while the other waits. The run ends when both outputs
// close or nothing happens for idle_limit_ms.
RunResult run_vaultix(const RunOptions& o) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args;
  const std::string program = o.program.empty() ? vaultix_binary() : o.program;
  if (o.shell_prefix.empty()) {
    args.push_back(program);
    args.insert(args.end(), o.args.begin(), o.args.end());
  } else {
    // With sh -c, the words after the script become $0, $1 and so on, so arguments need no
    // quoting. exec replaces the shell, so the status and signals seen are the program's own.
    std::string script = o.shell_prefix + " exec \"$0\" \"$@\"";
    args = {"/bin/sh", "-c", script, program};
    args.insert(args.end(), o.args.begin(), o.args.end());
  }
  std::vector<std::string> inherited;
  for (char** e = environ; *e != nullptr; ++e) inherited.push_back(*e);
  std::vector<std::string> env = child_environment(inherited, o);
  // Closed before the fork so that no process holds the reading end when the program first writes.
  if (o.out_unread) close(out[0]);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[1], err[0], err[1]}) close(fd);
    if (!o.out_unread) close(out[0]);
    // Only the three standard streams: descriptors the test runner leaves
    // open must not change what the program sees (limits on open files).
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // An ignored signal stays ignored across execve, and the parent ignores SIGPIPE from its first
    // run on; later children would inherit that.
    signal(SIGPIPE, SIG_DFL);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held these writing ends, its reads would never see end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);

  RunResult r;
  size_t written = 0;
  int in_fd = in[1];
  if (o.input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  // A program that exits without reading its input then makes write() fail instead of killing the
  // test process.
  signal(SIGPIPE, SIG_IGN);
  bool out_open = !o.out_unread, err_open = true;
  char buf[65536];
  while (out_open || err_open) {
    pollfd fds[3];
    int nfds = 0;
    if (out_open) fds[nfds++] = {out[0], POLLIN, 0};
    if (err_open) fds[nfds++] = {err[0], POLLIN, 0};
    if (in_fd >= 0) fds[nfds++] = {in_fd, POLLOUT, 0};
    if (poll(fds, static_cast<nfds_t>(nfds), o.idle_limit_ms) <= 0) break;  // a hang fails the test rather than the suite
    for (int i = 0; i < nfds; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, o.input.data() + written, o.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == o.input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      bool is_out = fds[i].fd == out[0];
      if (got <= 0) {
        (is_out ? out_open : err_open) = false;
        continue;
      }
      (is_out ? r.out : r.err).append(buf, static_cast<size_t>(got));
      if (!is_out && o.on_err) o.on_err(r.err);
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (!o.out_unread) close(out[0]);
  close(err[0]);
  // Still open here means the loop gave up. Without the kill, waitpid could block forever; the
  // status is then normally 128 + 9 = 137.
  if (out_open || err_open) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace vaultix::test
