// What the fuzz targets run for one input, shared with the test that replays
// saved inputs in an ordinary test binary.
//
// Image input: a short command script, a NUL byte, then the bytes of an
// image. The image is written to a file, opened read-write, and every
// script line goes through the shell's own line processing. Lines that
// would reach host files are pointed at files the harness made: `wr` always
// copies one of four fixed host files (the digit after "wr" picks it), a
// ';' word of `clone` names a second image (a copy of the input image, or a
// sound one after "clone1"), `open` names the input image, `format` is
// skipped, and `init` is skipped where it would write more than a few MB.
//
// Shell input: command lines, run against a small sound image. `format`
// is skipped, and so are `open`, `wr` and `clone` lines holding a '/', so
// that the only host files reachable are those in the harness's folder,
// which is also the working directory.
//
// In both, redirection targets, pipe commands and `shell` are stubbed
// through the host operations: a '>' target is one scratch file whatever its
// name (a name starting with "full" gets /dev/full, one starting with '?'
// cannot be opened), a pipe writes to /dev/null, and no command is run.
// A line that ends the program (quit, or a fault of the image, which comes
// back from the shell as its exit status) ends the script.
//
// Both return what went wrong, or "": an image that vaultix-check finds
// sound before the script must still be sound after it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "image/env.h"
#include "image/open_image.h"
#include "commands/command_table.h"
#include "shell/line_input.h"
#include "shell/shell.h"
#include "check/check_run.h"
#include "support/image_builder.h"

namespace vaultix::fuzz {

inline constexpr size_t kMaxScriptLines = 16;
inline constexpr uint64_t kMaxInitBytes = 4u << 20;

// One folder per process for every file the harness makes; removed at exit.
class Workspace {
 public:
  static Workspace& get() {
    static Workspace ws;
    return ws;
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  ~Workspace() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

 private:
  Workspace() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vaultix-fuzz-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
      std::perror("vaultix fuzz workspace");
      std::abort();
    }
    path_ = tmpl;
  }
  std::string path_;
};

inline void write_bytes(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  write_bytes(path, bytes.data(), bytes.size());
}

// A small sound image with files, nested directories and a blanked slot.
inline const std::vector<uint8_t>& sound_image() {
  static const std::vector<uint8_t> bytes = [] {
    test::ImageBuilder t(512, 96);
    t.file("", "readme", std::string(700, 'r'))
        .dir("", "docs")
        .file("docs", "docs_a", "alpha\n")
        .dir("docs", "docs_sub")
        .file("docs_sub", "docs_sub_f", std::string(1200, 'f'))
        .blank("")
        .file("", "prog", std::string(300, 'p') + "XTcc" + std::string("\0\0\x10\0", 4), 1, 4096)
        .file("", "empty", "")
        .dir("", "void");
    return t.build();
  }();
  return bytes;
}

inline std::string host_file(int which) { return Workspace::get().file("host" + std::to_string(which)); }

// The fixed host files `wr` copies: small, several groups, with an XTcc
// trailer, empty.
inline void make_host_files() {
  static bool made = false;
  if (made) return;
  made = true;
  std::string several;
  for (int i = 0; i < 1500; ++i) several += static_cast<char>('a' + i % 26);
  const std::string contents[4] = {"small host file\n", several,
                                   std::string(100, 'x') + "XTcc" + std::string("\0\0\x20\0", 4), ""};
  for (int i = 0; i < 4; ++i)
    write_bytes(host_file(i), reinterpret_cast<const uint8_t*>(contents[i].data()), contents[i].size());
}

// The host's Env, but fuzzed text never reaches the host's command
// processor, and the output it redirects goes to one file of the workspace
// whatever it names (host files are read as named: wr of the fixed ones).
class StubEnv : public EnvWrapper {
 public:
  StubEnv() : EnvWrapper(host_env()) {}
  FILE* open_stream(const std::string& path, const char* mode) override {
    if (mode[0] == 'r') return EnvWrapper::open_stream(path, mode);
    if (path[0] == '?') return nullptr;
    if (path.compare(0, 4, "full") == 0) return std::fopen("/dev/full", mode);
    return std::fopen(Workspace::get().file("out").c_str(), mode);
  }
  FILE* open_pipe(const std::string&) override { return std::fopen("/dev/null", "w"); }
  int close_pipe(FILE* pipe) override { return std::fclose(pipe); }
  int run_shell(const std::string&) override { return 0; }
};

// Hooks and signals for the whole process (the fuzz targets call it once).
inline void install_harness() {
  static StubEnv stubs;
  set_default_env(&stubs);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  make_host_files();
}

inline void remove_harness() {
  set_default_env(nullptr);
}

// Runs the lines as the shell's loop would; true when the program ended.
inline bool run_lines(OpenImage& img, const std::vector<std::string>& lines) {
  CommandContext ctx(img);
  for (const std::string& text : lines) {
    char line[kLineBufferBytes];
    size_t n = std::min(text.size(), sizeof line - 1);
    std::memcpy(line, text.data(), n);
    line[n] = '\0';
    if (run_command_line(ctx, line)) return true;
  }
  return false;
}

// Lines of at most 255 characters, as the shell reads them.
inline std::vector<std::string> split_lines(const std::string& text, size_t max_lines) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size() && lines.size() < max_lines) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    if (end - pos > kLineBufferBytes - 1) end = pos + kLineBufferBytes - 1;
    lines.push_back(text.substr(pos, end - pos));
    pos = end < text.size() && text[end] == '\n' ? end + 1 : end;
  }
  return lines;
}

inline const CommandEntry* row_of(const std::string& line, std::string* word_rest, std::string* args) {
  std::string text = line.substr(0, line.find('#'));
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return nullptr;
  const CommandEntry* row = match_command(text.c_str() + start);
  if (row == nullptr) return nullptr;
  size_t p = start + std::strlen(row->name), q = p;
  while (q < text.size() && static_cast<unsigned char>(text[q]) > 32) ++q;
  if (word_rest != nullptr) *word_rest = text.substr(p, q - p);
  if (args != nullptr) *args = text.substr(q);
  return row;
}

// The script line as the image harness runs it, or nothing to skip it.
inline std::optional<std::string> image_line(const OpenImage& img, const std::string& line) {
  std::string rest, args;
  const CommandEntry* row = row_of(line, &rest, &args);
  if (row == nullptr) return line;
  std::string name = row->name;
  Workspace& ws = Workspace::get();
  if (name == "format") return std::nullopt;
  if (name == "open") return "open " + ws.file("image.win");
  if (name == "init" && uint64_t{img.header.total_groups} * img.header.group_bytes > kMaxInitBytes)
    return std::nullopt;
  if (name == "wr") {
    int which = !rest.empty() && rest[0] >= '0' && rest[0] <= '9' ? (rest[0] - '0') % 4 : 0;
    return "wr " + host_file(which) + " " + args;
  }
  if (name == "clone") {
    std::string other = ws.file(!rest.empty() && rest[0] == '1' ? "sound.win" : "other.win");
    std::string out = "clone";
    size_t i = 0;
    while (i < args.size()) {
      while (i < args.size() && (args[i] == ' ' || args[i] == '\t')) ++i;
      size_t j = i;
      while (j < args.size() && args[j] != ' ' && args[j] != '\t') ++j;
      if (j == i) break;
      std::string word = args.substr(i, j - i);
      size_t semi = word.find(';');
      if (semi != std::string::npos) word = other + word.substr(semi);
      out += " " + word;
      i = j;
    }
    return out;
  }
  return line;
}

// True when vaultix-check finds no fault in the image (its lines are
// dropped; the checker is bounded on any bytes, as its own fuzzer shows).
inline bool checks_clean(const std::string& path) {
  FILE* out = std::fopen("/dev/null", "w");
  int status = check::run_check({.image = path}, out);
  std::fclose(out);
  return status == check::kExitClean;
}

inline std::string run_image_input(const uint8_t* data, size_t size) {
  Workspace& ws = Workspace::get();
  const uint8_t* sep = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  std::string script = sep != nullptr ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(sep - data))
                                      : std::string(reinterpret_cast<const char*>(data), size);
  std::string image_path = ws.file("image.win");
  if (sep != nullptr) {
    size_t image_size = size - static_cast<size_t>(sep + 1 - data);
    write_bytes(image_path, sep + 1, image_size);
    write_bytes(ws.file("other.win"), sep + 1, image_size);
  } else {
    write_bytes(image_path, sound_image());
    write_bytes(ws.file("other.win"), sound_image());
  }
  write_bytes(ws.file("sound.win"), sound_image());
  std::remove(ws.file("out").c_str());

  bool sound = checks_clean(image_path);
  {
    OpenImage img;
    img.open_flags = O_RDWR;
    if (open_image(img, image_path) < 0) return "";
    for (const std::string& line : split_lines(script, kMaxScriptLines)) {
      std::optional<std::string> run = image_line(img, line);
      if (run && run_lines(img, {*run})) break;
    }
  }
  return !sound || checks_clean(image_path) ? "" : "a sound image was left damaged";
}

// The shell harness works in its folder; it leaves the caller's working
// directory as it found it.
class InWorkspace {
 public:
  InWorkspace() : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(Workspace::get().path());
  }
  ~InWorkspace() {
    std::error_code ec;
    std::filesystem::current_path(before_, ec);
  }
  InWorkspace(const InWorkspace&) = delete;
  InWorkspace& operator=(const InWorkspace&) = delete;

 private:
  std::filesystem::path before_;
};

inline bool shell_line_allowed(const std::string& line) {
  const CommandEntry* row = row_of(line, nullptr, nullptr);
  if (row == nullptr) return true;
  std::string name = row->name;
  if (name == "format") return false;
  if ((name == "open" || name == "wr" || name == "clone") && line.find('/') != std::string::npos) return false;
  return true;
}

inline std::string run_shell_input(const uint8_t* data, size_t size) {
  Workspace& ws = Workspace::get();
  InWorkspace here;
  write_bytes(ws.file("image.win"), sound_image());
  write_bytes(ws.file("other.win"), sound_image());
  std::remove(ws.file("out").c_str());
  setenv("QXL_FILE", ws.file("image.win").c_str(), 1);

  {
    OpenImage img;
    img.open_flags = O_RDWR;
    if (open_image(img, ws.file("image.win")) < 0) return "";
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    for (const std::string& line : split_lines(text, 64))
      if (shell_line_allowed(line)) lines.push_back(line);
    run_lines(img, lines);
  }
  return checks_clean(ws.file("image.win")) ? "" : "the sound image was left damaged";
}

}  // namespace vaultix::fuzz
