// clone: copies a directory tree between the open image and another image
// file, in either direction. Directories are re-created with make_dir;
// files go out through a temporary host file (export_file) and back in
// through import_file in stream mode, so dates and dataspaces survive.
#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "commands/handlers.h"
#include "dir/current_dir.h"
#include "dir/walk.h"
#include "image/chain.h"
#include "image/command_output.h"
#include "image/integrity.h"

namespace vaultix {

namespace {

struct CloneWords {
  bool into_open_image = false;
  std::string other_path;
  std::string other_dir;  // directory part of the image word
  std::string local;      // the local word
};

std::string drop_trailing_underscore(std::string s) {
  if (!s.empty() && s.back() == '_') s.pop_back();
  return s;
}

// The text every destination name begins with: the destination name and one
// '_', or nothing for the root.
std::string destination_prefix(const OpenImage& open, const CloneWords& w) {
  std::string dest = drop_trailing_underscore(w.into_open_image ? w.local : w.other_dir);
  if (w.into_open_image && open.cur_dir.name_len != 0)
    dest = dest.empty() ? entry_name(open.cur_dir) : entry_name(open.cur_dir) + "_" + dest;
  return dest.empty() ? dest : dest + "_";
}

// mkdir of one name, relative to the image's current directory.
void make_dir_named(OpenImage& img, const std::string& name) {
  std::string word = name;
  char* argv[] = {word.data(), nullptr};
  make_dir(img, 0, argv);
}

void clone_directory(OpenImage& dest, const std::string& name) {
  change_dir(dest, 0, nullptr);
  if (change_dir_to(dest, CD_QUIET, name) != 0) make_dir_named(dest, name);
}

void clone_file(OpenImage& src, OpenImage& dest, const DirEntry& slot, const std::string& prefix) {
  std::string held = entry_name(src.scan_dir);
  std::string name = entry_name(slot);
  size_t n = held.size();
  std::string relative = name.substr(std::min(n, name.size()));
  if (n != 0 && name.size() > n && name[n] == '_') relative.erase(0, 1);

  // A temporary host file that disappears when closed; where the host can
  // keep it in memory it does not touch a file system at all.
  FILE* tmp = dest.env->temp_stream(true);
  if (tmp == nullptr) {
    std::perror(("Temporary file for " + name).c_str());
    note_failure(src);
    return;
  }
  FILE* saved_out = src.out;
  uint16_t saved_kind = src.out_kind;
  src.out = tmp;
  src.out_kind = OUT_FILE;
  export_file(src, slot);
  src.out = saved_out;
  src.out_kind = saved_kind;
  if (!src.status.ok()) {
    std::fclose(tmp);
    return;
  }
  std::fflush(tmp);
  std::rewind(tmp);

  change_dir(dest, 0, nullptr);
  if (change_dir_to(dest, 0, prefix + held) != 0) {
    // Importing here would land in the wrong directory, perhaps over an
    // unrelated file of the same name.
    std::fclose(tmp);
    return;
  }
  char* argv[] = {reinterpret_cast<char*>(tmp), relative.data(),
                  reinterpret_cast<char*>(static_cast<intptr_t>(static_cast<int32_t>(slot.date))), nullptr};
  import_file(dest, IMPORT_FROM_STREAM, argv);
}

// The walk's matcher: copies each entry, and ends the walk (by matching)
// once the destination has a fault; a fault of the source ends it anyway.
std::unique_ptr<DirEntry> clone_entry(OpenImage& src, const DirEntry& slot, void* context, void* extra,
                                      uint16_t) {
  if (slot.name_len == 0) return nullptr;
  auto& dest = *static_cast<OpenImage*>(context);
  const auto& prefix = *static_cast<const std::string*>(extra);
  if (slot.type == kTypeDirectory)
    clone_directory(dest, prefix + entry_name(slot));
  else
    clone_file(src, dest, slot, prefix);
  return dest.status.ok() ? nullptr : std::make_unique<DirEntry>(slot);
}

bool parse_words(char** argv, CloneWords& w) {
  std::string first = argv[0], second = argv[1];
  size_t semi = first.find(';');
  std::string image_word;
  if (semi != std::string::npos) {
    w.into_open_image = true;
    image_word = first;
    w.local = second;
  } else if ((semi = second.find(';')) != std::string::npos) {
    image_word = second;
    w.local = first;
  } else {
    return false;
  }
  w.other_path = image_word.substr(0, semi);
  w.other_dir = image_word.substr(semi + 1);
  if (w.other_dir == "_") w.other_dir.clear();
  if (w.local == "_") w.local.clear();
  return true;
}

}  // namespace

namespace {

// A lock to take, and whether its notice has been given.
struct LockParty {
  OpenImage* img;
  LockMode mode;
  bool said = false;
};

void notice_once(void* context) {
  auto& party = *static_cast<LockParty*>(context);
  if (party.said || party.img->lock_notice == nullptr) return;
  party.said = true;
  party.img->lock_notice(party.img);
}

// Locks both images, never waiting for one while holding the other: two
// clones between the same images in opposite directions would otherwise
// wait for each other for ever. Both images are read afresh under the
// locks; false on a fault.
bool lock_both(OpenImage& a, LockMode a_mode, OpenImage& b, LockMode b_mode) {
  LockParty first{&a, a_mode}, second{&b, b_mode};
  while (true) {
    first.img->lock.acquire(*first.img->file, first.mode, notice_once, &first);
    if (second.img->lock.try_acquire(*second.img->file, second.mode)) break;
    first.img->lock.release();
    std::swap(first, second);  // wait for the busy one, holding nothing
  }
  return reload_image(a) && reload_image(b);
}

// The copy once both images are open: into the open image or out of it.
void clone_between(OpenImage& img, OpenImage& other, const CloneWords& w, std::string prefix) {
  OpenImage& src = w.into_open_image ? other : img;
  OpenImage& dest = w.into_open_image ? img : other;
  if (is_writable(dest) && refuse_if_damaged(dest)) return;

  std::string source = w.into_open_image ? w.other_dir : w.local;
  if (src.cur_dir.name_len == 0 && !source.empty() && source[0] == '_') source.erase(0, 1);
  if (!source.empty() && change_dir_to(src, 0, source) != 0) return;
  std::string dest_name = w.into_open_image ? w.local : w.other_dir;
  if (change_dir_to(dest, CD_QUIET, dest_name) != 0) {
    make_dir_named(dest, dest_name);
    change_dir_to(dest, 0, dest_name);
  }

  DirEntry start = src.cur_dir;
  DirEntry unnamed = start;
  unnamed.name_len = 0;
  std::memset(unnamed.name, 0, sizeof unnamed.name);
  walk_start_dir(src, start, unnamed, clone_entry, &dest, &prefix, FIND_RECURSE);
}

}  // namespace

int clone_command(OpenImage& img, int16_t, char** argv) {
  if (argv[0] == nullptr || argv[1] == nullptr) return -1;
  CloneWords w;
  if (!parse_words(argv, w)) return 0;
  if (same_file(*img.env, w.other_path, *img.file)) {
    std::fputs("Cannot clone an image into itself\n", stderr);
    note_failure(img);
    return -1;
  }

  auto other = std::make_unique<OpenImage>();
  other->open_flags = w.into_open_image ? O_RDONLY : O_RDWR;
  other->lock_notice = img.lock_notice;
  other->env = img.env;
  img.lock.release();  // taken again with the other image's, in lock_both
  int result = 0;
  if (open_image(*other, w.other_path) == -1) {
    result = -1;
  } else {
    LockMode open_mode = w.into_open_image && is_writable(img) ? LockMode::kExclusive : LockMode::kShared;
    LockMode other_mode = w.into_open_image ? LockMode::kShared : LockMode::kExclusive;
    if (lock_both(img, open_mode, *other, other_mode) && find_current_dir_again(img)) {
      // Named from the current directory as it is now, before the copy moves it.
      clone_between(img, *other, w, destination_prefix(img, w));
    }
  }
  close_image(*other);
  // The shell knows one image; a fault of the other is handed on with its path.
  if (img.status.ok() && !other->status.ok()) img.status = other->status;
  // What failed in the other image (a refusal, a file that did not fit)
  // failed in this command.
  if (other->command_failed) note_failure(img);
  return result;
}

}  // namespace vaultix
