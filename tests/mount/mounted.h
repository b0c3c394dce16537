// Real mounts for tests: vaultix-mount run in the foreground as a child,
// and undone in every outcome. The destructor unmounts (lazily when a
// plain unmount is refused), waits for the daemon with a timeout and kills
// it when it does not end, so no test leaves a mount or a process behind.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vaultix::test::mnt {

inline std::string mount_binary() { return VAULTIX_MOUNT_BINARY; }

// A host command's output (standard output and error) and exit status,
// ended after 60 seconds at most.
struct Shell {
  std::string out;
  int status = -1;
};
inline Shell sh(const std::string& command) {
  Shell r;
  std::string line = "timeout 60 sh -c '" + command + "' 2>&1";
  FILE* p = popen(line.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
  return r;
}

inline bool is_mounted(const std::string& dir) {
  std::ifstream mounts("/proc/mounts");
  std::string device, point, rest;
  while (mounts >> device >> point && std::getline(mounts, rest))
    if (point == dir) return true;
  return false;
}

class Mounted {
 public:
  // Starts `vaultix-mount -f ARGS... IMAGE DIR` and waits (5 s at most)
  // until DIR is mounted or the program has ended.
  // With `file_limit`, the daemon may write no byte of a file past it;
  // with `closed_stderr`, it starts with standard error closed (no log).
  Mounted(const std::string& image, const std::string& dir, const std::vector<std::string>& args = {},
          bool wait_for_mount = true, rlim_t file_limit = RLIM_INFINITY, bool closed_stderr = false)
      : dir_(dir), log_(dir + ".log") {
    pid_ = fork();
    if (pid_ == 0) {
      rlimit limit{file_limit, file_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
      int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 2);
      if (closed_stderr) ::close(2);
      ::close(fd);
      std::vector<std::string> words{mount_binary(), "-f"};
      words.insert(words.end(), args.begin(), args.end());
      words.push_back(image);
      words.push_back(dir);
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (wait_for_mount) wait_until([&] { return is_mounted(dir_) || ended(); }, 5000);
  }
  ~Mounted() { unmount(); }
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;

  bool up() const { return is_mounted(dir_); }

  // Unmounts and waits for the daemon; true when it ended with status 0.
  bool unmount() {
    if (is_mounted(dir_) && sh("fusermount3 -u " + dir_).status != 0) sh("fusermount3 -uz " + dir_);
    if (pid_ <= 0) return exit_status_ == 0;
    if (!wait_until([&] { return ended(); }, 5000)) {
      kill(pid_, SIGKILL);
      wait_until([&] { return ended(); }, 5000);
      if (is_mounted(dir_)) sh("fusermount3 -uz " + dir_);
    }
    pid_ = 0;
    return exit_status_ == 0;
  }

  // Ends the daemon with `signal` instead of an unmount and waits for it;
  // true when it ended with status 0.
  bool end_with(int signal) {
    if (pid_ > 0) kill(pid_, signal);
    return unmount();
  }

  // What the daemon wrote to standard error.
  std::string log() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  template <typename Done>
  static bool wait_until(Done done, int ms) {
    for (int waited = 0; waited < ms; waited += 5) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }

 private:
  bool ended() {
    if (pid_ <= 0) return true;
    int st;
    if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
    exit_status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    pid_ = 0;
    return true;
  }

  std::string dir_, log_;
  pid_t pid_ = 0;
  int exit_status_ = -1;
};

}  // namespace vaultix::test::mnt
