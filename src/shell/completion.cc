#include "shell/completion.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "dir/current_dir.h"
#include "dir/slots.h"
#include "dir/walk.h"
#include "image/env.h"
#include "image/image_lock.h"
#include "commands/command_table.h"

namespace vaultix {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

struct Span {
  size_t start, end;
};

// The words of text[from, to) as split_args splits them.
void split_words(const std::string& text, size_t from, size_t to, std::vector<Span>& words) {
  size_t p = from;
  while (p < to) {
    while (p < to && is_blank(text[p])) ++p;
    if (p == to) break;
    size_t start = p;
    while (p < to && !is_blank(text[p])) ++p;
    words.push_back({start, p});
  }
}

// clone's image word is the one holding a ';' (the first when both do);
// its host path is the part before the ';', and what follows names a
// directory of the other image, which is not opened for a Tab.
WordAt clone_word(const std::string& text, const std::vector<Span>& words, size_t index, size_t start) {
  std::string word = text.substr(start);
  if (word.find(';') != std::string::npos || index > 1) return {WordKind::kNone, start};
  if (index == 1) {
    bool first_is_image = text.find(';', words[0].start) < words[0].end;
    return {first_is_image ? WordKind::kQlDir : WordKind::kHostPath, start};
  }
  return {WordKind::kQlDirOrHost, start};
}

// A name the shell would take back as the one word it is.
bool survives_the_line(const std::string& name) {
  for (char c : name)
    if (static_cast<unsigned char>(c) <= 32 || c == '#' || c == '>' || c == '|') return false;
  return !name.empty();
}

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// The live slots of one directory (a name, and a length that covers the
// file header), converted.
std::vector<DirEntry> live_slots(OpenImage& img, const DirEntry& dir) {
  std::vector<DirEntry> slots;
  auto collect = visit_with([&slots](const DirEntry& slot, const DirEntry&) {
    if (is_live(slot)) slots.push_back(slot);
    return false;
  });
  DirEntry start = dir;
  walk_start_dir(img, start, start, collect, 0);
  return slots;
}

bool holds_something(OpenImage& img, const DirEntry& dir, bool dirs_only) {
  for (const DirEntry& e : live_slots(img, dir))
    if (!dirs_only || e.type == kTypeDirectory) return true;
  return false;
}

void sort_unique(std::vector<Candidate>& c) {
  std::sort(c.begin(), c.end(), [](const Candidate& a, const Candidate& b) { return a.text < b.text; });
  c.erase(std::unique(c.begin(), c.end(), [](const Candidate& a, const Candidate& b) { return a.text == b.text; }),
          c.end());
}

bool is_host_dir(const std::string& path, unsigned char d_type) {
  if (d_type == DT_DIR) return true;
  if (d_type != DT_LNK && d_type != DT_UNKNOWN) return false;
  PathStat st;
  return default_env()->stat(path, &st) == 0 && st.directory;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

WordAt word_at(const std::string& line, size_t cursor) {
  std::string text = line.substr(0, std::min(cursor, line.size()));
  if (text.find('#') != std::string::npos) return {WordKind::kNone, text.size()};
  size_t p = 0;
  while (p < text.size() && is_blank(text[p])) ++p;
  size_t word_end = p;
  while (word_end < text.size() && static_cast<unsigned char>(text[word_end]) > 32) ++word_end;
  if (word_end == text.size()) return {WordKind::kCommand, p};

  const CommandEntry* row = match_command(text.c_str() + p);
  if (row == nullptr) return {WordKind::kNone, text.size()};

  // The first '>' or '|' and its target leave the words, as the shell cuts
  // them out; a target that runs to the cursor is the word in hand.
  std::vector<Span> words;
  size_t op = text.find_first_of(">|", word_end);
  if (op == std::string::npos) {
    split_words(text, word_end, text.size(), words);
  } else {
    size_t target = op + 1;
    if (target < text.size() && text[target] == '>') ++target;
    while (target < text.size() && static_cast<signed char>(text[target]) <= 32) ++target;
    size_t target_end = target;
    while (target_end < text.size() && static_cast<signed char>(text[target_end]) > 32) ++target_end;
    if (target_end == text.size()) return {WordKind::kHostPath, target};
    split_words(text, word_end, op, words);
    split_words(text, target_end, text.size(), words);
  }
  bool in_word = !words.empty() && words.back().end == text.size();
  size_t index = in_word ? words.size() - 1 : words.size();
  size_t start = in_word ? words.back().start : text.size();

  WordKind kind = row->words.kind_of(index);
  if (kind == WordKind::kCloneWord) return clone_word(text, words, index, start);
  return {kind, start};
}

namespace {

// The reading part of ql_candidates, without the lock and the cleaning up.
std::vector<Candidate> collect_ql(OpenImage& img, const std::string& word, WordKind kind) {
  bool dirs_only = kind == WordKind::kQlDir || kind == WordKind::kQlNewDir;
  bool new_name = kind == WordKind::kQlNewDir || kind == WordKind::kQlNewFile;
  std::vector<Candidate> out;
  std::string cur = entry_name(img.cur_dir);
  size_t shown_from = cur.empty() ? 0 : cur.size() + 1;
  std::string wanted = cur.empty() ? word : cur + "_" + word;

  // Names are full names, so the entries that complete the word lie in the
  // current directory or in a directory whose name and '_' begin the word.
  // Each of those is read once; its name is longer than its parent's, which
  // bounds the descent in any image.
  std::vector<bool> entered(65536, false);
  entered[group_word(first_group(img.cur_dir))] = true;
  std::vector<DirEntry> todo{img.cur_dir};
  while (!todo.empty()) {
    DirEntry dir = todo.back();
    todo.pop_back();
    for (const DirEntry& e : live_slots(img, dir)) {
      std::string name = entry_name(e);
      bool is_dir = e.type == kTypeDirectory;
      uint16_t group = group_word(first_group(e));
      if (is_dir && name.size() > name_length(dir) && starts_with(wanted, name + "_") && !entered[group]) {
        entered[group] = true;
        todo.push_back(e);
      }
      if (!starts_with(name, wanted) || (dirs_only && !is_dir)) continue;
      std::string shown = name.substr(shown_from);
      if (!survives_the_line(shown)) continue;
      bool goes_on = is_dir && (new_name || holds_something(img, e, dirs_only));
      out.push_back({goes_on ? shown + "_" : shown, goes_on});
    }
  }
  sort_unique(out);
  return out;
}

}  // namespace

std::vector<Candidate> ql_candidates(OpenImage& img, const std::string& word, WordKind kind) {
  // A Tab does not wait: while another program changes the image, it
  // offers nothing rather than hold up the prompt.
  if (!is_open(img) || !img.lock.try_acquire(*img.file, LockMode::kShared)) return {};
  DirEntry cur_dir = img.cur_dir;
  std::vector<Candidate> out;
  // As a command starts: the header and the current directory read afresh,
  // since another program may have changed them since the last command.
  if (reload_image(img) && refresh_current_dir(img)) out = collect_ql(img, word, kind);
  if (!img.status.ok()) {
    out.clear();  // the next command meets the fault and says what it is
    clear_fault(img);
  }
  end_operation(img);
  // The next command finds the current directory again itself, and says
  // so when another program has removed it.
  img.cur_dir = cur_dir;
  return out;
}

std::vector<Candidate> host_candidates(const std::string& word) {
  std::vector<Candidate> out;
  size_t slash = word.rfind('/');
  std::string dir = slash == std::string::npos ? "" : word.substr(0, slash + 1);
  std::string base = word.substr(dir.size());
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.empty() ? "." : dir.c_str()));
  if (!d) return out;
  while (const dirent* e = ::readdir(d.get())) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || (name[0] == '.' && base.empty()) || !starts_with(name, base)) continue;
    std::string path = dir + name;
    if (!survives_the_line(path)) continue;
    bool is_dir = is_host_dir(path, e->d_type);
    out.push_back({is_dir ? path + "/" : path, is_dir});
  }
  sort_unique(out);
  return out;
}

Completion complete_line(OpenImage& img, const std::string& line, size_t cursor) {
  WordAt at = word_at(line, cursor);
  std::string word = line.substr(at.start, std::min(cursor, line.size()) - at.start);
  Completion c{at.start, {}};
  switch (at.kind) {
    case WordKind::kNone:
      break;
    case WordKind::kCommand:
      for (const CommandEntry& row : command_table())
        if (starts_with(row.name, word)) c.candidates.push_back({row.name, false});
      sort_unique(c.candidates);
      break;
    case WordKind::kQlAny:
    case WordKind::kQlDir:
    case WordKind::kQlNewDir:
    case WordKind::kQlNewFile:
      c.candidates = ql_candidates(img, word, at.kind);
      break;
    case WordKind::kCloneWord:  // word_at has told which of clone's words it is
      break;
    case WordKind::kQlDirOrHost:
      if (word.find('/') == std::string::npos) c.candidates = ql_candidates(img, word, WordKind::kQlDir);
      if (c.candidates.empty()) c.candidates = host_candidates(word);
      break;
    case WordKind::kHostPath:
      c.candidates = host_candidates(word);
      break;
  }
  return c;
}

}  // namespace vaultix
