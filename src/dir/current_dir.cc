#include "dir/current_dir.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "dir/walk.h"
#include "image/chain.h"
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
  if (!(flags & CD_QUIET) && img.status.ok()) {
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

namespace {

struct SameDirectory {
  std::string name;
  uint16_t first_group;
};

std::unique_ptr<DirEntry> match_same_directory(OpenImage&, const DirEntry& slot, void* context, void*, uint16_t) {
  const auto& want = *static_cast<const SameDirectory*>(context);
  if (slot.type != kTypeDirectory || slot.first_group != want.first_group || entry_name(slot) != want.name)
    return nullptr;
  return std::make_unique<DirEntry>(slot);
}

}  // namespace

bool refresh_current_dir(OpenImage& img) {
  if (img.cur_dir.name_len == 0) {
    img.cur_dir = img.root_dir;
    return true;
  }
  SameDirectory want{entry_name(img.cur_dir), img.cur_dir.first_group};
  DirEntry root = img.root_dir;
  img.cur_dir = img.root_dir;
  // Where a sound tree has it, first; a damaged one may keep it anywhere.
  std::unique_ptr<DirEntry> hit = find_dir_on_path(img, want.name, root);
  if (img.status.ok() && (!hit || hit->first_group != want.first_group)) {
    const ChainBytes& data = read_chain_view(img, root);
    if (auto same = walk_dir(img, root, data, match_same_directory, &want, nullptr, FIND_RECURSE)) hit = std::move(same);
  }
  if (!hit && img.status.ok()) hit = find_entry(img, want.name, kTypeDirectory, root, FIND_RECURSE);
  if (!hit) return false;
  img.cur_dir = *hit;
  return true;
}

bool find_current_dir_again(OpenImage& img) {
  std::string name = entry_name(img.cur_dir);
  if (refresh_current_dir(img)) return true;
  if (img.status.ok()) {
    std::fprintf(stderr, "Directory %s no longer exists: back at the root\n", name.c_str());
    note_failure(img);  // the command does not run
  }
  return false;
}

int pwd_command(OpenImage& img, int16_t, char**) {
  std::string name = img.cur_dir.name_len != 0 ? entry_name(img.cur_dir) : "/";
  name += '\n';
  write_out(img, name.data(), name.size());
  return 0;
}

}  // namespace vaultix
