// vaultix sessions killed with SIGKILL at random points of a long run of
// wr, mkdir, rm and clone: vaultix-check -y always leaves a clean image, and
// every file whose wr had finished before the kill is there, byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>

#include "check/check_fixture.h"
#include "support/image_builder.h"
#include "support/image_reader.h"
#include "support/numbered.h"

namespace vaultix::test::check {
namespace {

namespace fs = std::filesystem;

struct Command {
  std::string line;
  std::string name;  // the entry it writes or removes ("" when none)
  int content = -1;  // for wr: the host file it copies
};

// Starts vaultix on `image` with the script on standard input, waits for
// `responses` responses, kills it `delay` later (busy waiting, as sleeps
// are far coarser than a command), and returns how many responses it
// finished.
size_t run_and_kill(const std::string& image, const std::string& cwd, const std::string& script, size_t responses,
                    std::chrono::nanoseconds delay) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return 0;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execl(vaultix_binary().c_str(), "vaultix", "-w", image.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  ssize_t w = write(in[1], script.data(), script.size());  // fits the pipe
  (void)w;
  close(in[1]);
  std::string got;
  char buf[4096];
  auto count = [&] {
    size_t done = 0;
    for (size_t p = got.find(kEom); p != std::string::npos; p = got.find(kEom, p + 1)) ++done;
    return done;
  };
  ssize_t n = 1;
  while (count() < responses && (n = read(out[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  auto until = std::chrono::steady_clock::now() + delay;
  while (std::chrono::steady_clock::now() < until) {
  }
  kill(pid, SIGKILL);
  while ((n = read(out[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  close(out[0]);
  waitpid(pid, nullptr, 0);
  return count();
}

constexpr int kCommands = 12;

TEST(KillTest, CheckRepairsEverySessionKilledMidway) {
  TempDir dir;
  std::mt19937 rng(20261224);
  std::vector<std::string> contents;
  for (int i = 0; i < 6; ++i) {
    std::string c(static_cast<size_t>(2000 + rng() % 60000), '\0');
    for (char& ch : c) ch = static_cast<char>('a' + rng() % 26);
    contents.push_back(c);
    write_file(dir.file(numbered("h", i)), core::bytes_of(c));
  }
  ImageBuilder other(512, 200);
  other.dir("", "src").file("src", "src_a", std::string(900, 'x')).dir("src", "src_s").file("src_s", "src_s_b", "b");
  write_file(dir.file("other.win"), other.build());
  core::format_with_binary(dir.file("fresh.win"), 1);

  const int kRounds = 300;
  std::map<std::string, int> expected;  // files whose wr finished, by full name
  int repaired = 0;
  for (int round = 0; round < kRounds; ++round) {
    if (round % 30 == 0) {  // a fresh image now and then, so it never fills
      fs::copy_file(dir.file("fresh.win"), dir.file("disk.win"), fs::copy_options::overwrite_existing);
      expected.clear();
    }
    std::vector<Command> script;
    for (int i = 0; i < kCommands; ++i) {
      int kind = static_cast<int>(rng() % 10);
      std::string name = numbered("f", rng() % 8);
      if (kind < 5) {
        int c = static_cast<int>(rng() % contents.size());
        script.push_back({"wr h" + std::to_string(c) + " " + name, name, c});
      } else if (kind < 7) {
        script.push_back({"rm " + name, name});
      } else if (kind < 9) {
        script.push_back({"mkdir d" + std::to_string(round) + "_" + std::to_string(i), ""});
      } else {
        script.push_back({"clone other.win;src c" + std::to_string(round) + "_" + std::to_string(i), ""});
        script.push_back({"cd", ""});  // clone leaves its copy as the current directory
      }
    }
    std::string text;
    for (const Command& c : script) text += c.line + "\n";
    size_t done =
        run_and_kill("disk.win", dir.path(), text, rng() % script.size(), std::chrono::nanoseconds(rng() % 120000));
    for (size_t i = 0; i < script.size(); ++i) {
      const Command& c = script[i];
      if (c.name.empty()) continue;
      if (i >= done) {
        expected.erase(c.name);  // the command in flight may have changed it; later ones never ran
        if (i == done) break;
        continue;
      }
      if (c.content >= 0)
        expected[c.name] = c.content;
      else
        expected.erase(c.name);
    }

    fs::remove(dir.file("disk.win.undo"));
    RunResult r = run_check({"-y", "disk.win"}, dir.path());
    ASSERT_TRUE(r.status == 0 || r.status == 1) << "round " << round << "\n" << r.out << r.err;
    repaired += r.status == 1;
    RunResult again = run_check({"disk.win"}, dir.path());
    ASSERT_EQ(again.status, 0) << "round " << round << "\n" << r.out << "then\n" << again.out;
    auto tree = tree_snapshot(read_file(dir.file("disk.win")));
    for (const auto& [name, c] : expected) {
      ASSERT_EQ(tree.count(name), 1u) << "round " << round << ": " << name << "\n" << text << r.out;
      const std::vector<uint8_t>& data = tree.at(name).data;
      ASSERT_EQ(std::string(data.begin() + 64, data.end()), contents[static_cast<size_t>(c)])
          << "round " << round << ": " << name;
    }
  }
  // Some kills must have landed inside a change, or the test shows nothing.
  EXPECT_GT(repaired, 0);
  ImageCheck c = check_image_file(dir.file("disk.win"));
  EXPECT_TRUE(c.problems.empty()) << c.summary();
}

}  // namespace
}  // namespace vaultix::test::check
