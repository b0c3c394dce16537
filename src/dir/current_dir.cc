#include "dir/current_dir.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "dir/walk.h"
#include "image/command_output.h"

namespace vaultix {

namespace {

bool names_root(const char* word) {
  return word == nullptr || word[0] == '\0' || std::strcmp(word, "/") == 0 || std::strcmp(word, "_") == 0;
}

void go_up(OpenImage& img) {
  if (img.cur_dir.name_len == 0) return;
  DirEntry root = img.root_dir;
  if (find_entry(img, entry_name(img.cur_dir), kTypeDirectory, root, FIND_RECURSE)) img.cur_dir = img.found;
}

}  // namespace

int change_dir(OpenImage& img, int16_t flags, char** argv) {
  char* word = argv != nullptr ? argv[0] : nullptr;
  if (names_root(word)) {
    img.cur_dir = img.root_dir;
    return 0;
  }
  if (std::strcmp(word, "..") == 0) {
    go_up(img);
    return 0;
  }
  if (std::strcmp(word, ".") == 0) return 0;

  size_t len = std::strlen(word);
  if (word[len - 1] == '_') word[len - 1] = '\0';
  DirEntry start = img.cur_dir;
  if (auto hit = find_entry(img, word, kTypeDirectory, start, FIND_RECURSE)) {
    img.cur_dir = *hit;
    return 0;
  }
  if (!(flags & CD_QUIET)) {
    std::fprintf(stderr, "Not found %s\n", word);
    note_failure(img);
  }
  return -1;
}

int change_dir_to(OpenImage& img, int16_t flags, const std::string& name) {
  std::string word = name;
  char* argv[] = {word.data(), nullptr};
  return change_dir(img, flags, argv);
}

FromRoot go_to_root(OpenImage& img, const std::string& name) {
  if (img.cur_dir.name_len == 0) return {name, ""};
  FromRoot from{"", entry_name(img.cur_dir)};
  from.full = from.back_to + "_" + name;
  change_dir(img, 0, nullptr);
  return from;
}

void come_back(OpenImage& img, const FromRoot& from) {
  if (!from.back_to.empty()) change_dir_to(img, 0, from.back_to);
}

int pwd_command(OpenImage& img, int16_t, char**) {
  std::string name = img.cur_dir.name_len != 0 ? entry_name(img.cur_dir) : "/";
  name += '\n';
  write_out(img, name.data(), name.size());
  return 0;
}

}  // namespace vaultix
