#include "shell/line_editor.h"

#include <editline/readline.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "shell/completion.h"
#include "shell/history_file.h"

namespace vaultix {

namespace {

// readline keeps its state in globals and calls back without a context, so
// the editor's own state is one record too.
struct EditorState {
  bool ready = false;
  OpenImage* img = nullptr;  // for completion
  std::string history_file;  // empty: the history lives only in memory
  bool history_failure_told = false;
  std::string last_kept;           // a line entered twice running is kept once
  std::deque<std::string> pieces;  // the rest of a line longer than 255 characters
  bool bell_muted = false;         // for the completion just made, which was unique
};

EditorState editor;

// libedit rings the bell after every completion it does not list, a unique
// one too; bash is silent there and rings when several names remain. So a
// unique completion sets the terminal's bell to a sequence that writes
// nothing (a delay of 0), and the next key sets it back to BEL.
void mute_bell(bool muted) {
  if (muted == editor.bell_muted) return;
  editor.bell_muted = muted;
  rl_parse_and_bind(muted ? "settc bl $<0>" : "settc bl \a");
}

volatile sig_atomic_t interrupted = 0;
void note_interrupt(int) { interrupted = 1; }

// libedit's key reader. A Ctrl-C that comes while the editor is busy
// drawing, not waiting in a read, would leave the next read waiting with
// the line not abandoned; so SIGINT is let in only while waiting in ppoll,
// which notices it without a gap. -1 (end of input to libedit) when
// interrupted, at end of input and on a read error.
int read_key(FILE*) {
  mute_bell(false);
  sigset_t sigint, before;
  sigemptyset(&sigint);
  sigaddset(&sigint, SIGINT);
  sigprocmask(SIG_BLOCK, &sigint, &before);
  sigset_t waiting = before;
  sigdelset(&waiting, SIGINT);
  int key = -1;
  while (!interrupted) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (ppoll(&p, 1, nullptr, &waiting) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    unsigned char c;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) {
      key = c;
      break;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    break;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return key;
}

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

char* copy_of(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p != nullptr) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

std::string common_prefix(const std::vector<std::string>& texts) {
  std::string prefix = texts[0];
  for (const std::string& t : texts) {
    size_t n = 0;
    while (n < prefix.size() && n < t.size() && prefix[n] == t[n]) ++n;
    prefix.resize(n);
  }
  return prefix;
}

// libedit replaces the text between `start` and the cursor, its own idea of
// the word (it breaks words at blanks and at ';', '>' and '|'). The shell's
// word may begin before it (a clone word holding a ';') or after it, so
// each candidate is cut or extended to begin where libedit's word does.
char** complete_for_editor(const char*, int start, int end) {
  rl_attempted_completion_over = 1;  // no file names of libedit's own
  std::string line = rl_line_buffer != nullptr ? rl_line_buffer : "";
  size_t from = static_cast<size_t>(start), cursor = static_cast<size_t>(end);
  if (editor.img == nullptr || from > cursor || cursor > line.size()) return nullptr;
  Completion c = complete_line(*editor.img, line, cursor);

  std::vector<std::string> texts;
  bool goes_on = false;
  for (const Candidate& cand : c.candidates) {
    std::string t = cand.text;
    if (c.start >= from) {
      t = line.substr(from, c.start - from) + t;
    } else {
      std::string lead = line.substr(c.start, from - c.start);
      if (!starts_with(t, lead)) continue;
      t.erase(0, lead.size());
    }
    texts.push_back(t);
    goes_on = cand.goes_on;
  }
  if (texts.empty()) return nullptr;
  mute_bell(texts.size() == 1);

  // The list libedit expects: the text to put in, then every match.
  rl_completion_append_character = texts.size() == 1 && goes_on ? '\0' : ' ';
  size_t n = texts.size() == 1 ? 1 : texts.size() + 1;
  char** matches = static_cast<char**>(std::calloc(n + 1, sizeof(char*)));
  if (matches == nullptr) return nullptr;
  matches[0] = copy_of(texts.size() == 1 ? texts[0] : common_prefix(texts));
  for (size_t i = 1; i < n; ++i) matches[i] = copy_of(texts[i - 1]);
  return matches;
}

void start_editor(OpenImage& img) {
  editor.ready = true;
  editor.img = &img;
  rl_getc_function = read_key;   // before anything sets libedit up
  rl_readline_name = "vaultix";  // for lines of ~/.editrc meant for vaultix alone
  rl_instream = stdin;
  rl_outstream = stdout;
  rl_basic_word_break_characters = " \t;>|";
  rl_attempted_completion_function = complete_for_editor;
  stifle_history(static_cast<int>(kHistoryLines));
  editor.history_file = history_path(std::getenv("VAULTIX_HISTORY"), std::getenv("HOME"));
  if (editor.history_file.empty()) return;
  std::vector<std::string> kept = load_history(editor.history_file);
  for (const std::string& line : kept) add_history(line.c_str());
  if (!kept.empty()) editor.last_kept = kept.back();
}

void remember(const std::string& line) {
  if (!worth_keeping(line) || line == editor.last_kept) return;
  editor.last_kept = line;
  add_history(line.c_str());
  if (editor.history_file.empty()) return;
  int err = append_history_line(editor.history_file, line);
  if (err != 0 && !editor.history_failure_told) {
    editor.history_failure_told = true;
    std::fprintf(stderr, "History not saved to %s: %s\n", editor.history_file.c_str(), std::strerror(err));
  }
}

// One line from the editor; false at end of input. Ctrl-C at the prompt
// abandons what was typed and prompts afresh. Only while the prompt waits:
// a running command is interrupted as it always was.
bool edit_line(const char* prompt, std::string& line) {
  for (;;) {
    struct sigaction mine = {};
    struct sigaction before = {};
    mine.sa_handler = note_interrupt;  // without SA_RESTART, so the read stops
    sigemptyset(&mine.sa_mask);
    sigaction(SIGINT, &mine, &before);
    if (before.sa_handler == SIG_IGN) sigaction(SIGINT, &before, nullptr);
    interrupted = 0;
    char* text = readline(prompt);
    sigaction(SIGINT, &before, nullptr);
    if (text != nullptr) {
      line = text;
      std::free(text);
      return true;
    }
    if (!interrupted) {
      // libedit has echoed Ctrl-D as "^D": the shell's "quit" goes on a line of its own.
      std::fputs("\n", rl_outstream);
      return false;
    }
    std::fputs("^C\n", stdout);
  }
}

}  // namespace

char* read_edited_line(OpenImage& img, const char* prompt, char (&buf)[kLineBufferBytes]) {
  if (!editor.ready) start_editor(img);
  if (editor.pieces.empty()) {
    std::string line;
    std::fflush(stdout);
    if (!edit_line(prompt, line)) return nullptr;
    remember(line);
    for (std::string& piece : line_pieces(line)) editor.pieces.push_back(std::move(piece));
  }
  std::string piece = std::move(editor.pieces.front());
  editor.pieces.pop_front();
  std::memcpy(buf, piece.c_str(), piece.size() + 1);
  return buf;
}

}  // namespace vaultix
