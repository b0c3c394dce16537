// How a mount ends. SIGTERM, SIGINT and SIGHUP unmount in order whatever
// the mount point was called on the command line (relative, "./",
// absolute), in the foreground and detached: what was written is in the
// image, the folder is a folder again, no daemon is left. And the image is
// on the disk once the mount has ended.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "mount/mount_fixture.h"
#include "support/sanitizers.h"

namespace vaultix::test::mnt {
namespace {

// True once the process `pid` (not a child of ours) is gone or a zombie.
bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// The vaultix-mount process whose command line names `image` (a path no
// other case uses), or 0.
pid_t daemon_of(const std::string& image) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "cmdline");
    std::string word;
    bool mount = false, ours = false;
    while (std::getline(in, word, '\0')) {
      mount |= word == mount_binary();
      ours |= word == image;
    }
    if (mount && ours && !process_ended(std::stoi(name))) return std::stoi(name);
  }
  return 0;
}

// vaultix-mount -w IMAGE POINT run from `cwd`, in the foreground (a child
// of the case) or detached (the daemon found by its command line); with
// `trace`, in the foreground under strace, which logs the daemon's writes
// and syncs there. The destructor unmounts and ends the daemon, whatever
// the case did.
class StartedMount {
 public:
  StartedMount(const std::string& cwd, const std::string& image, const std::string& point, std::string absolute,
               bool foreground, const std::string& trace = "")
      : absolute_(std::move(absolute)), foreground_(foreground || !trace.empty()) {
    pid_t child = fork();
    if (child == 0) {
      if (chdir(cwd.c_str()) != 0) _exit(127);
      int fd = ::open("/dev/null", O_WRONLY);
      dup2(fd, 2);
      ::close(fd);
#ifdef VAULTIX_UNDER_ASAN
      if (!trace.empty()) setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the leak check refuses to run traced
#endif
      std::vector<std::string> words;
      if (!trace.empty()) words = {"/usr/bin/strace", "-f", "-qq", "-e", "trace=pwrite64,fdatasync,fsync", "-o", trace};
      words.insert(words.end(), {mount_binary(), "-w"});
      if (foreground_) words.push_back("-f");
      words.push_back(image);
      words.push_back(point);
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (foreground_) {
      pid_ = child;
    } else {
      int st = 0;
      waitpid(child, &st, 0);  // the program returns once the daemon serves
      pid_ = daemon_of(image);
    }
    Mounted::wait_until([&] { return is_mounted(absolute_) || ended(); }, 5000);
  }
  ~StartedMount() {
    if (is_mounted(absolute_) && sh("fusermount3 -u " + absolute_).status != 0) sh("fusermount3 -uz " + absolute_);
    if (!Mounted::wait_until([&] { return ended(); }, 5000)) {
      kill(pid_, SIGKILL);
      Mounted::wait_until([&] { return ended(); }, 5000);
    }
  }
  StartedMount(const StartedMount&) = delete;
  StartedMount& operator=(const StartedMount&) = delete;

  bool up() const { return pid_ > 0 && is_mounted(absolute_); }

  // Unmounts and waits for the program: true when it ended with status 0.
  bool unmount() {
    sh("fusermount3 -u " + absolute_);
    return Mounted::wait_until([&] { return ended(); }, 5000) && status_ == 0;
  }

  // Sends `signal` and waits for the daemon to end: true when it ended
  // (with status 0, where the case can see it).
  bool end_with(int signal) {
    kill(pid_, signal);
    return Mounted::wait_until([&] { return ended(); }, 5000) && (!foreground_ || status_ == 0);
  }

 private:
  bool ended() {
    if (pid_ <= 0) return true;
    if (!foreground_) return process_ended(pid_);
    int st;
    if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    pid_ = 0;
    return true;
  }

  std::string absolute_;
  bool foreground_;
  pid_t pid_ = 0;
  int status_ = -1;
};

enum class Point { kRelative, kDotSlash, kAbsolute };

struct SignalCase {
  int signal;
  Point point;
  bool foreground;
};

std::string case_name(const SignalCase& c) {
  std::string name = c.signal == SIGTERM ? "Term" : c.signal == SIGINT ? "Int" : "Hup";
  name += c.point == Point::kRelative ? "Relative" : c.point == Point::kDotSlash ? "DotSlash" : "Absolute";
  return name + (c.foreground ? "Foreground" : "Detached");
}
void PrintTo(const SignalCase& c, std::ostream* out) { *out << case_name(c); }

std::vector<SignalCase> all_cases() {
  std::vector<SignalCase> cases;
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    for (Point point : {Point::kRelative, Point::kDotSlash, Point::kAbsolute})
      for (bool foreground : {true, false}) cases.push_back({signal, point, foreground});
  return cases;
}

class SignalledMount : public MountTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalledMount, UnmountsInOrderWithWhatWasWritten) {
  const SignalCase& c = GetParam();
  std::string cwd = fs::canonical(dir.path()).string();
  std::string point = c.point == Point::kRelative ? "mnt" : c.point == Point::kDotSlash ? "./mnt" : mnt;
  put("f", pattern(5000, 1));
  std::string absolute_image = fs::canonical(image).string();
  {
    StartedMount m(cwd, absolute_image, point, mnt, c.foreground);
    ASSERT_TRUE(m.up());
    ASSERT_EQ(sh("cp " + host + "/f " + mnt + "/f").status, 0);
    EXPECT_TRUE(m.end_with(c.signal));
    EXPECT_FALSE(is_mounted(mnt));
  }
  EXPECT_TRUE(fs::is_directory(mnt));  // a folder again, not a dead mount
  EXPECT_EQ(image_files(image)["f"], pattern(5000, 1));
  expect_consistent();
}

// The last the daemon does to the image after its writes is a sync.
TEST_F(MountTest, TheImageIsSyncedWhenTheMountEnds) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  std::string trace = dir.file("trace.log");
  {
    StartedMount m(dir.path(), image, mnt, mnt, true, trace);
    ASSERT_TRUE(m.up());
    write_file(mnt + "/f", pattern(3000, 2));
    EXPECT_TRUE(m.unmount());
  }
  std::ifstream log(trace);
  std::string line, last;
  bool wrote = false;
  while (std::getline(log, line)) {
    if (line.find("pwrite64(") != std::string::npos) wrote = true;
    if (line.find("pwrite64(") != std::string::npos || line.find("sync(") != std::string::npos) last = line;
  }
  EXPECT_TRUE(wrote);
  EXPECT_NE(last.find("fdatasync("), std::string::npos) << last;
  EXPECT_EQ(image_files(image)["f"], pattern(3000, 2));
  expect_consistent();
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalledMount, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<SignalCase>& param) { return case_name(param.param); });

}  // namespace
}  // namespace vaultix::test::mnt
