// clone: copies a directory tree between the open image and another image
// file, in either direction. Directories are re-created as mkdir makes
// them; files go out through a temporary host file (export_file) and back
// in as wr takes a ready stream (import_stream), so dates and dataspaces
// survive. Each image has a context of its own, so a refusal or a full
// disk in either is a failure of the command.
#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "commands/command_context.h"
#include "commands/file_transfer.h"
#include "commands/handlers.h"
#include "dir/current_dir.h"
#include "dir/walk.h"
#include "image/chain.h"
#include "image/integrity.h"
#include "image/ql_date.h"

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
void make_dir_named(CommandContext& ctx, const std::string& name) {
  std::string word = name;
  char* argv[] = {word.data(), nullptr};
  mkdir_command(ctx, 0, argv);
}

void clone_directory(CommandContext& dest, const std::string& name) {
  dest.img.cur_dir = dest.img.root_dir;
  if (change_dir(dest.img, name).code == StatusCode::kNotFound) make_dir_named(dest, name);
}

// Copies the file `slot`, held in the source directory `holder`, to the same
// place below the destination prefix.
void clone_file(CommandContext& src_ctx, CommandContext& dest_ctx, const DirEntry& slot, const DirEntry& holder,
                const std::string& prefix) {
  OpenImage& src = src_ctx.img;
  OpenImage& dest = dest_ctx.img;
  std::string held = entry_name(holder);
  std::string name = entry_name(slot);
  size_t n = held.size();
  std::string relative = name.substr(std::min(n, name.size()));
  if (n != 0 && name.size() > n && name[n] == '_') relative.erase(0, 1);

  // A temporary host file that disappears when closed; where the host can
  // keep it in memory it does not touch a file system at all.
  FILE* tmp = dest.env->temp_stream(true);
  if (tmp == nullptr) {
    say_host_error("Temporary file for " + name, errno);
    note_failure(src_ctx);
    return;
  }
  CommandContext to_tmp(src);
  to_tmp.out = tmp;
  to_tmp.out_kind = OutKind::kFile;
  export_file(to_tmp, slot);
  if (src_ctx.out_errno == 0) src_ctx.out_errno = to_tmp.out_errno;
  if (!src.status.ok()) {
    std::fclose(tmp);
    return;
  }
  std::fflush(tmp);
  std::rewind(tmp);

  dest.cur_dir = dest.root_dir;
  Status there = change_dir(dest, prefix + held);
  if (!there.ok()) {
    // Importing here would land in the wrong directory, perhaps over an
    // unrelated file of the same name.
    say_not_found(dest_ctx, there);
    std::fclose(tmp);
    return;
  }
  import_stream(dest_ctx, tmp, relative, entry_unix_date(slot));
}

// The walk's visitor over the source tree: copies each entry, and ends the
// walk once the destination has a fault; a fault of the source ends it
// anyway.
class EntryCloner final : public SlotVisitor {
 public:
  EntryCloner(CommandContext& src, CommandContext& dest, const std::string& prefix)
      : src_(src), dest_(dest), prefix_(prefix) {}
  bool visit(const DirEntry& slot, const DirEntry& holder) override {
    if (slot.name_len == 0) return false;
    if (slot.type == kTypeDirectory)
      clone_directory(dest_, prefix_ + entry_name(slot));
    else
      clone_file(src_, dest_, slot, holder, prefix_);
    return !dest_.img.status.ok();
  }

 private:
  CommandContext& src_;
  CommandContext& dest_;
  const std::string& prefix_;
};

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
void clone_between(CommandContext& ctx, CommandContext& other, const CloneWords& w, const std::string& prefix) {
  CommandContext& src = w.into_open_image ? other : ctx;
  CommandContext& dest = w.into_open_image ? ctx : other;
  if (is_writable(dest.img)) {
    Status refusal = change_refusal(dest.img);
    say_refusal(dest, refusal, "");
    if (!refusal.ok()) return;
  }

  std::string source = w.into_open_image ? w.other_dir : w.local;
  if (src.img.cur_dir.name_len == 0 && !source.empty() && source[0] == '_') source.erase(0, 1);
  if (!source.empty()) {
    Status there = change_dir(src.img, source);
    say_not_found(src, there);
    if (!there.ok()) return;
  }
  std::string dest_name = w.into_open_image ? w.local : w.other_dir;
  if (change_dir(dest.img, dest_name).code == StatusCode::kNotFound) {
    make_dir_named(dest, dest_name);
    say_not_found(dest, change_dir(dest.img, dest_name));
  }

  DirEntry start = src.img.cur_dir;
  DirEntry unnamed = start;
  unnamed.name_len = 0;
  std::memset(unnamed.name, 0, sizeof unnamed.name);
  EntryCloner cloner(src, dest, prefix);
  walk_start_dir(src.img, start, unnamed, cloner, kFindRecurse);
}

}  // namespace

int clone_command(CommandContext& ctx, int16_t, char** argv) {
  OpenImage& img = ctx.img;
  CloneWords w;
  if (!parse_words(argv, w)) {
    // Neither word names another image: a typo that would otherwise pass for a copy made.
    say_failure(ctx, "clone: one of the two words must be IMAGE;DIR\n");
    return 0;
  }
  if (same_file(*img.env, w.other_path, *img.file)) {
    say_failure(ctx, "Cannot clone an image into itself\n");
    return -1;
  }

  auto other = std::make_unique<OpenImage>();
  CommandContext other_ctx(*other);
  other_ctx.out = nullptr;  // nothing of the other image is printed
  other->open_flags = w.into_open_image ? O_RDONLY : O_RDWR;
  other->lock_notice = img.lock_notice;
  other->env = img.env;
  other->durable = img.durable;
  img.lock.release();  // taken again with the other image's, in lock_both
  int result = 0;
  if (open_image(*other, w.other_path) == -1) {
    result = -1;
  } else {
    LockMode open_mode = w.into_open_image && is_writable(img) ? LockMode::kExclusive : LockMode::kShared;
    LockMode other_mode = w.into_open_image ? LockMode::kShared : LockMode::kExclusive;
    if (lock_both(img, open_mode, *other, other_mode) && find_current_dir_again(ctx)) {
      // Named from the current directory as it is now, before the copy moves it.
      clone_between(ctx, other_ctx, w, destination_prefix(img, w));
    }
  }
  close_image(*other);
  // The shell knows one image; a fault of the other is handed on with its path.
  if (img.status.ok() && !other->status.ok()) img.status = other->status;
  // What failed in the other image (a refusal, a file that did not fit)
  // failed in this command.
  if (other_ctx.failed) note_failure(ctx);
  return result;
}

}  // namespace vaultix
