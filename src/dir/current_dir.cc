/*
 * Directories are looked up by name and the entry found is copied into img.cur_dir, the state
 * these functions share. go_to_root and come_back are a pair: the saved full name is looked up
 * below whatever is current, so the root must still be current on the way back. After outside
 * changes, name and first group together pick the directory out again.
 */
#include "dir/current_dir.h"

#include <optional>
#include <string>
#include <utility>

#include "dir/walk.h"
#include "image/chain.h"

namespace vaultix {

namespace {

bool names_root(const std::string& word) { return word.empty() || word == "/" || word == "_"; }

void go_up(OpenImage& img) {
  if (img.cur_dir.name_len == 0) return;
  DirEntry root = img.root_dir;
  // The parent comes from looking the directory's own full name up from the root; without a hit
  // cur_dir stays put.
  if (auto self = find_entry(img, entry_name(img.cur_dir), kTypeDirectory, root, kFindRecurse))
    img.cur_dir = self->parent;
}

}  // namespace

Status change_dir(OpenImage& img, std::string word) {
  if (names_root(word)) {
    img.cur_dir = img.root_dir;
    return {};
  }
  if (word == "..") {
    go_up(img);
    return img.status;
  }
  if (word == ".") return {};

  if (word.back() == '_') word.pop_back();
  DirEntry start = img.cur_dir;
  if (auto hit = find_entry(img, word, kTypeDirectory, start, kFindRecurse)) {
    img.cur_dir = hit->entry;
    return {};
  }
  if (!img.status.ok()) return img.status;
  return Status::answer(StatusCode::kNotFound, word);
}

FromRoot go_to_root(OpenImage& img, const std::string& name) {
  if (img.cur_dir.name_len == 0) return {name, ""};
  FromRoot from{"", entry_name(img.cur_dir)};
  from.full = from.back_to + "_" + name;
  img.cur_dir = img.root_dir;
  return from;
}

Status come_back(OpenImage& img, const FromRoot& from) {
  if (from.back_to.empty()) return img.status;
  return change_dir(img, from.back_to);
}

bool refresh_current_dir(OpenImage& img) {
  if (img.cur_dir.name_len == 0) {
    img.cur_dir = img.root_dir;
    return true;
  }
  std::string name = entry_name(img.cur_dir);
  GroupNo group = first_group(img.cur_dir);
  DirEntry root = img.root_dir;
  // Name and group are saved above, so a false return below leaves the root current.
  img.cur_dir = img.root_dir;
  // Where a sound tree has it, first; a damaged one may keep it anywhere.
  std::optional<Found> hit = find_dir_on_path(img, name, root);
  // A hit with another first group is a namesake. The walk wants both to match, and when it finds
  // none the namesake stands.
  if (img.status.ok() && (!hit || first_group(hit->entry) != group)) {
    auto same_directory = visit_with([&](const DirEntry& slot, const DirEntry&) {
      return slot.type == kTypeDirectory && first_group(slot) == group && entry_name(slot) == name;
    });
    const ChainBytes& data = read_chain_view(img, root);
    if (auto same = walk_dir(img, root, data, same_directory, kFindRecurse)) hit = same;
  }
  if (!hit && img.status.ok()) hit = find_entry(img, name, kTypeDirectory, root, kFindRecurse);
  if (!hit) return false;
  img.cur_dir = hit->entry;
  return true;
}

}  // namespace vaultix
