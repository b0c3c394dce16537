// mkdir, rm and rmdir: one name each, relative to the current directory.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands/handlers.h"
#include "dir/current_dir.h"
#include "dir/entries.h"
#include "dir/walk.h"
#include "image/chain.h"
#include "image/command_output.h"
#include "image/integrity.h"

namespace vaultix {

namespace {

// Creates `full` from the root unless it, or anything inside it, exists.
void make_dir_at_root(OpenImage& img, const std::string& full) {
  DirEntry root = img.cur_dir;
  Placement place = find_dir_placement(img, full, root);
  if (!img.status.ok()) return;
  if (const DirEntry* clash = dir_clash(place)) {
    std::string name = entry_name(*clash);
    std::fflush(img.out);
    std::printf("Cannot mkdir for %s as %-.*s exists\n", full.c_str(), static_cast<int>(name.size()), name.c_str());
    note_failure(img);
    return;
  }
  create_entry(img, full, place.parent, nullptr, 0);
}

}  // namespace

int make_dir(OpenImage& img, int16_t, char** argv) {
  if (argv[0] == nullptr) return 1;
  if (refuse_change(img, "read only filesystem\n") != Refusal::kNone) return 0;

  FromRoot from = go_to_root(img, argv[0]);
  std::string& full = from.full;
  if (!full.empty() && full.back() == '_') full.pop_back();
  int result = 0;
  if (full.empty()) {
    result = 1;  // "_" at the root names no directory
  } else {
    if (full.size() > kMaxNameLen) full.resize(kMaxNameLen);
    make_dir_at_root(img, full);
  }
  come_back(img, from);
  return result;
}

int rm_command(OpenImage& img, int16_t, char** argv) {
  if (argv[0] == nullptr) return 1;
  if (refuse_change(img, "readonly file system\n") != Refusal::kNone) return 0;
  DirEntry start = img.cur_dir;
  auto entry = find_entry(img, argv[0], 0, start, FIND_RECURSE);
  if (!entry) {
    if (img.status.ok()) {
      std::fputs("Not found\n", stderr);
      note_failure(img);
    }
    return 0;
  }
  if (entry->type == kTypeDirectory) {
    std::fputs("Use rmdir to delete empty directories\n", stderr);
    note_failure(img);
    return 0;
  }
  remove_entry(img, *entry);
  return 0;
}

int rmdir_command(OpenImage& img, int16_t, char** argv) {
  if (argv[0] == nullptr) return 1;
  if (refuse_change(img, "readonly file system\n") != Refusal::kNone) return 0;
  DirEntry start = img.cur_dir;
  auto entry = find_entry(img, argv[0], kTypeDirectory, start, FIND_RECURSE);
  if (!entry) {
    if (img.status.ok()) {
      std::fputs("Not found\n", stderr);
      note_failure(img);
    }
    return 0;
  }
  int count = count_entries(img, *entry);  // reads only: img.found stays the parent
  if (!img.status.ok()) return 0;
  if (count != 0) {
    std::fprintf(stderr, "Directory must be empty to delete (%d)\n", count);
    note_failure(img);
    return 0;
  }
  remove_entry(img, *entry);
  return 0;
}

}  // namespace vaultix
