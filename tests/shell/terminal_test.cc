// vaultix at a terminal: keys typed on a pseudo-terminal and what the
// commands then did. The texts waited for are file contents and command
// output, which the echo of the typed keys never holds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "support/image_builder.h"
#include "support/image_check.h"
#include "support/run_vaultix.h"
#include "support/terminal_session.h"

namespace vaultix::test {
namespace {

std::string times(const std::string& keys, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += keys;
  return s;
}

std::string text_of_file(const std::string& path) {
  std::vector<uint8_t> b = read_file(path);
  return std::string(b.begin(), b.end());
}

class Terminal : public testing::Test {
 protected:
  void SetUp() override {
    ImageBuilder t(512, 64);
    t.dir("", "progs")
        .file("progs", "progs_game_bas", "GAME-BODY\n")
        .file("", "prune", "PRUNE-BODY\n")
        .file("", "note_txt", "NOTE-BODY\n");
    write_file(image(), t.build());
  }
  std::string image() const { return dir.file("t.win"); }
  std::string history() const { return dir.file("history"); }

  // A session whose home and history lie in the test's own folder.
  std::unique_ptr<TerminalSession> start(const std::string& history_setting) {
    auto s = std::make_unique<TerminalSession>(std::vector<std::string>{image()},
                                               std::vector<std::string>{"HOME=" + dir.path(), history_setting});
    EXPECT_TRUE(s->wait_for_prompt()) << s->unread();
    return s;
  }
  std::unique_ptr<TerminalSession> start() { return start("VAULTIX_HISTORY=" + history()); }

  TempDir dir;
};

TEST_F(Terminal, ArrowsAndBackspaceEditTheLineBeforeItRuns) {
  auto s = start();
  // "ct note_txtX": the X rubbed out, then the missing 'a' put in after the 'c'.
  s->type("ct note_txtX" + kBackspace + times(kLeft, 10) + "a" + kEnter);
  EXPECT_TRUE(s->wait_for("NOTE-BODY")) << s->unread();
  ASSERT_TRUE(s->wait_for_prompt());
  s->type(kCtrlD);
  EXPECT_TRUE(s->wait_for("quit"));
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(Terminal, UpRecallsThePreviousLineToRunAgain) {
  auto s = start();
  s->type("cat note_txt" + kEnter);
  ASSERT_TRUE(s->wait_for("NOTE-BODY")) << s->unread();
  ASSERT_TRUE(s->wait_for_prompt());
  s->type(kUp + kEnter);
  EXPECT_TRUE(s->wait_for("NOTE-BODY")) << s->unread();
}

TEST_F(Terminal, TabCompletesAUniqueNameRelativeToTheCurrentDirectory) {
  auto s = start();
  s->type("cd pro" + kTab + kEnter);
  ASSERT_TRUE(s->wait_for_prompt());
  s->type("pwd" + kEnter);
  ASSERT_TRUE(s->wait_for("progs\r\n")) << s->unread();
  ASSERT_TRUE(s->wait_for_prompt());
  s->type("cat g" + kTab + kEnter);
  EXPECT_TRUE(s->wait_for("GAME-BODY")) << s->unread();
}

// As in bash, a unique completion is silent; Tab rings when several names remain.
// Ctrl-D's echo "^D" ends its line, so "quit" stands on a line of its own.
TEST_F(Terminal, AUniqueCompletionIsSilentAndAnAmbiguousOneRings) {
  auto s = start();
  s->type("lsl" + kTab + kEnter);  // lslr
  ASSERT_TRUE(s->wait_for("progs_game_bas")) << s->unread();
  ASSERT_TRUE(s->wait_for_prompt());
  s->type("cd pro" + kTab + kEnter);  // a directory
  ASSERT_TRUE(s->wait_for_prompt());
  s->type("pwd" + kEnter);
  ASSERT_TRUE(s->wait_for("progs\r\n")) << s->unread();
  EXPECT_EQ(s->screen().find('\a'), std::string::npos) << s->screen();

  s->type("cd .." + kEnter);
  ASSERT_TRUE(s->wait_for_prompt());
  s->type("cat pr" + kTab);  // progs_ or prune
  EXPECT_TRUE(s->wait_for("\a")) << s->unread();
  s->type("\x15" + kCtrlD);  // Ctrl-U empties the line
  EXPECT_TRUE(s->wait_for("^D\r\nquit\r\n")) << s->unread();
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(Terminal, TwoTabsListTheCandidates) {
  auto s = start();
  s->type("cat pr" + kTab + kTab);
  EXPECT_TRUE(s->wait_for("progs_")) << s->unread();
  EXPECT_TRUE(s->wait_for("prune")) << s->unread();
  s->type("u" + kTab + kEnter);  // the line typed so far is still there
  EXPECT_TRUE(s->wait_for("PRUNE-BODY")) << s->unread();
}

TEST_F(Terminal, ALineLongerThan255CharactersRunsAsThePipedLinesWould) {
  auto s = start();
  std::string first = "cat note_txt";
  first.resize(255, ' ');
  s->type(first + "cat prune" + kEnter);  // two command lines, of 255 and of 9 characters
  EXPECT_TRUE(s->wait_for("NOTE-BODY")) << s->unread();
  EXPECT_TRUE(s->wait_for("PRUNE-BODY")) << s->unread();
}

TEST_F(Terminal, CtrlCAbandonsTheLineAndPromptsAfresh) {
  auto s = start();
  s->type("cat note_txt" + kCtrlC);
  ASSERT_TRUE(s->wait_for("^C")) << s->unread();
  ASSERT_TRUE(s->wait_for_prompt());
  s->type("cat prune" + kEnter);
  EXPECT_TRUE(s->wait_for("PRUNE-BODY")) << s->unread();
  ASSERT_TRUE(s->wait_for_prompt());
  s->type(kCtrlD);
  EXPECT_TRUE(s->wait_for("quit"));
  EXPECT_EQ(s->wait_exit(), 0);
  EXPECT_EQ(text_of_file(history()), "cat prune\n");  // the abandoned line is not kept
}

TEST_F(Terminal, HistoryIsWrittenAsLinesAreEnteredAndRecalledNextTime) {
  auto s = start();
  for (const char* line : {"cat note_txt", " cat prune", "", "cd progs", "cd progs", "pwd"}) {
    s->type(std::string(line) + kEnter);
    ASSERT_TRUE(s->wait_for_prompt()) << line;
  }
  // Killed, not ended: every line entered is in the file already. The line
  // with a leading blank, the empty one and the repeat are not kept.
  s->kill_now();
  EXPECT_EQ(text_of_file(history()), "cat note_txt\ncd progs\npwd\n");

  auto next = start();
  next->type(kUp + kUp + kUp + kEnter);
  EXPECT_TRUE(next->wait_for("NOTE-BODY")) << next->unread();
}

TEST_F(Terminal, AnEmptyHistorySettingKeepsNoFile) {
  auto s = start("VAULTIX_HISTORY=");
  s->type("cat note_txt" + kEnter);
  ASSERT_TRUE(s->wait_for("NOTE-BODY"));
  ASSERT_TRUE(s->wait_for_prompt());
  s->type(kCtrlD);
  EXPECT_EQ(s->wait_exit(), 0);
  struct stat st;
  EXPECT_NE(stat(dir.file(".vaultix_history").c_str(), &st), 0);
  EXPECT_NE(stat(history().c_str(), &st), 0);
}

}  // namespace
}  // namespace vaultix::test
