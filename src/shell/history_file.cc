#include "shell/history_file.h"

#include <cerrno>

#include "image/env.h"

namespace vaultix {

namespace {

// The whole file from the start; false on a read error.
bool read_all(File& file, std::string& text) {
  text.clear();
  char buf[8192];
  for (uint64_t at = 0;;) {
    ssize_t n = file.read_at(buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(buf, static_cast<size_t>(n));
    at += static_cast<uint64_t>(n);
  }
}


// Where the last `keep` lines of `text` begin.
size_t start_of_last_lines(const std::string& text, size_t keep) {
  size_t lines = 0, pos = text.size();
  if (pos > 0 && text[pos - 1] == '\n') --pos;
  while (pos > 0) {
    size_t nl = text.rfind('\n', pos - 1);
    if (nl == std::string::npos) return 0;
    if (++lines == keep) return nl + 1;
    pos = nl;
  }
  return 0;
}

}  // namespace

std::string history_path(const char* vaultix_history, const char* home) {
  if (vaultix_history != nullptr) return vaultix_history;
  if (home == nullptr || home[0] == '\0') return {};
  std::string path = home;
  if (path.back() != '/') path += '/';
  return path + ".vaultix_history";
}

bool worth_keeping(const std::string& line) { return !line.empty() && line[0] != ' ' && line[0] != '\t'; }

std::vector<std::string> load_history(const std::string& path) {
  std::vector<std::string> lines;
  FilePtr file;
  std::string text;
  if (default_env()->open(path, kOpenRead, &file) != 0 || !read_all(*file, text)) return lines;
  size_t pos = start_of_last_lines(text, kHistoryLines);
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    if (nl > pos) lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

int append_history_line(const std::string& path, const std::string& line) {
  FilePtr file;
  if (int err = default_env()->open(path, kOpenReadWrite | kOpenCreate, &file, 0600); err != 0) return err;
  file->lock(LockMode::kExclusive, true);  // gone with the file when it closes
  std::string text;
  if (!read_all(*file, text)) return errno;
  // A last line without its newline (a session killed mid-write, a file
  // edited by hand) is ended first, so the new line stays a line of its own.
  std::string add = (text.empty() || text.back() == '\n' ? "" : "\n") + line + "\n";
  if (int err = write_fully(*file, add.data(), add.size(), text.size()); err != 0) return err;
  text += add;

  size_t cut = start_of_last_lines(text, kHistoryLines);
  if (cut == 0) return 0;
  // In place, under the lock: a stop between the two steps leaves a few
  // lines twice, never a line lost.
  size_t kept = text.size() - cut;
  if (int err = write_fully(*file, text.data() + cut, kept, 0); err != 0) return err;
  return file->resize(kept);
}

}  // namespace vaultix
