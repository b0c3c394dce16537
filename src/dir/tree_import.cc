#include "dir/tree_import.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "dir/entries.h"
#include "dir/file_import.h"
#include "dir/host_file_read.h"
#include "dir/host_names.h"
#include "dir/slots.h"
#include "dir/walk.h"
#include "image/chain.h"
#include "image/host_error.h"
#include "image/host_path.h"
#include "image/ql_date.h"

namespace vaultix {

namespace {

// An entry of the image as the plan needs it.
struct Present {
  bool is_dir = false;
  int64_t unix_date = 0;
  uint32_t length = 0;
  DirEntry entry{};
};

// The live entries of the image that a plan of `items` may meet, by full
// name, in one walk: every directory (placement, merging) and whatever has
// the name of an item. The rest of a big tree is passed over, so that a few
// files copied into a full folder cost what they copy.
std::map<std::string, Present> present_entries(OpenImage& img, const std::vector<ImportItem>& items) {
  std::unordered_set<std::string_view> wanted;
  wanted.reserve(items.size());
  for (const ImportItem& it : items) wanted.insert(it.full_name);
  std::map<std::string, Present> found;
  DirEntry root = img.root_dir;
  auto visitor = visit_with([&](const DirEntry& slot, const DirEntry&) {
    if (!is_live(slot)) return false;
    std::string_view name(slot.name, name_length(slot));
    if (slot.type != kTypeDirectory && wanted.count(name) == 0) return false;
    found.emplace(name, Present{slot.type == kTypeDirectory, entry_unix_date(slot), slot.length, slot});
    return false;
  });
  walk_start_dir(img, root, root, visitor, kFindRecurse);
  return found;
}

int64_t stored_date(const PathStat& st, const ImportOptions& opts) {
  int64_t date = static_cast<int64_t>(st.mtime);
  if (opts.latest_date && date > *opts.latest_date) date = *opts.latest_date;
  return unix_date_of_ql(ql_date_of_unix(date));
}

// Gathers host paths and what lies below them, before any name is judged.
class Gatherer {
 public:
  Gatherer(Env& env, const ImportOptions& opts, ImportPlan& plan) : env_(env), opts_(opts), plan_(plan) {}

  void add(const std::string& host_path, const std::string& component, const std::string& parent) {
    PathStat st;
    if (int err = env_.stat(host_path, &st); err != 0) return skip(host_path, host_error_text(err));
    if (st.directory) return add_folder(host_path, component, parent, st);
    if (!st.regular) return skip(host_path, "not a regular file");
    plan_.items.push_back(item(host_path, component, parent, st, false));
  }

  void add_contents(const std::string& host_dir, const std::string& parent) {
    std::vector<std::string> names;
    if (int err = env_.list_dir(host_dir, &names); err != 0) return skip(host_dir, host_error_text(err));
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) add(join_path(host_dir, name), name, parent);
  }

 private:
  void add_folder(const std::string& host_path, const std::string& component, const std::string& parent,
                  const PathStat& st) {
    if (!opts_.recursive) return skip(host_path, "is a folder (not copied without -r)");
    if (std::find(open_folders_.begin(), open_folders_.end(), st.id) != open_folders_.end())
      return skip(host_path, "a folder inside itself");
    ImportItem dir = item(host_path, component, parent, st, true);
    std::string full = dir.full_name;
    plan_.items.push_back(std::move(dir));
    open_folders_.push_back(st.id);
    add_contents(host_path, full);
    open_folders_.pop_back();
  }

  ImportItem item(const std::string& host_path, std::string component, const std::string& parent,
                  const PathStat& st, bool is_dir) {
    if (opts_.ql_dots) std::replace(component.begin(), component.end(), '.', '_');
    ImportItem it;
    it.host_path = host_path;
    it.full_name = ql_full_name(component, parent);
    it.parent_name = parent;
    it.is_dir = is_dir;
    it.bytes = is_dir ? 0 : st.size;
    it.unix_date = stored_date(st, opts_);
    it.host_id = st.id;
    return it;
  }

  void skip(const std::string& host_path, std::string reason) {
    plan_.skipped.push_back({host_path, std::move(reason)});
  }

  Env& env_;
  const ImportOptions& opts_;
  ImportPlan& plan_;
  std::vector<FileId> open_folders_;  // the folders being listed, outermost first
};

// The directory the placement rules file `full` in, among the image's
// directories and those the plan makes: the longest name that, followed by
// '_', begins it ("" for the root).
std::string placement_parent(const std::string& full, const std::set<std::string>& dirs) {
  for (size_t cut = full.rfind('_'); cut != std::string::npos && cut > 0; cut = full.rfind('_', cut - 1)) {
    std::string prefix = full.substr(0, cut);
    if (dirs.count(prefix) != 0) return prefix;
  }
  return "";
}

// Why `it` cannot go where it is planned, or "" when it can. `present`:
// what the image holds of that name, if anything.
std::string refusal(const ImportItem& it, const std::set<std::string>& dirs, const Present* present) {
  if (it.full_name.size() > kMaxNameLen)
    return "name too long: " + it.full_name + " is over " + std::to_string(kMaxNameLen) + " characters";
  std::string filed = placement_parent(it.full_name, dirs);
  if (filed != it.parent_name)
    return "the name " + it.full_name + " would be filed in " + (filed.empty() ? "the root" : filed);
  if (present != nullptr && present->is_dir && !it.is_dir) return "a folder of that name is there";
  if (present != nullptr && !present->is_dir && it.is_dir) return "a file of that name is there";
  return "";
}

// Whether an item that meets an existing file of its name is copied.
bool replaces(const ImportOptions& opts, const ImportItem& it, const Present& present) {
  switch (opts.existing) {
    case ImportOptions::Existing::kReplace: return true;
    case ImportOptions::Existing::kKeep: return false;
    case ImportOptions::Existing::kIfNewer: return it.unix_date > present.unix_date;
  }
  return false;
}

// A directory file as the room count sees it.
struct DirRoom {
  uint64_t length = kEntryBytes;  // as stored
  uint64_t held_groups = 1;       // groups its chain holds
  uint64_t free_slots = 0;
  uint64_t new_slots = 0;  // entries the plan adds to it
  bool made = false;       // the plan makes it (its first group counts)
};

uint64_t dir_groups_needed(const DirRoom& d, uint64_t group_bytes) {
  uint64_t appended = d.new_slots > d.free_slots ? d.new_slots - d.free_slots : 0;
  uint64_t bytes = (d.length & ~uint64_t{63}) + appended * kEntryBytes;
  uint64_t groups = std::max<uint64_t>(1, (bytes + group_bytes - 1) / group_bytes);
  if (d.made) return groups;
  return groups > d.held_groups ? groups - d.held_groups : 0;
}

uint64_t file_groups(uint64_t bytes, uint64_t group_bytes) {
  return bytes == 0 ? 0 : (bytes + kEntryBytes + group_bytes - 1) / group_bytes;
}

// The groups of the plan's items, with `rooms` holding every directory
// they go into (the plan's own new folders are added here).
uint32_t count_groups(const ImportPlan& plan, std::map<std::string, DirRoom>& rooms,
                      const std::map<std::string, Present>& present, uint64_t group_bytes) {
  int64_t total = 0;
  // Items come in name order, so most share their parent with the one
  // before: its room is looked up once for them all.
  const std::string* last_parent = nullptr;
  DirRoom* last_room = nullptr;
  for (const ImportItem& it : plan.items) {
    if (it.is_dir) {
      if (!it.exists) rooms[it.full_name].made = true;
    } else {
      total += static_cast<int64_t>(file_groups(it.bytes, group_bytes));
      if (it.replaces) {
        auto p = present.find(it.full_name);
        if (p != present.end() && p->second.length > kEntryBytes)
          total -= static_cast<int64_t>(file_groups(p->second.length - kEntryBytes, group_bytes));
      }
    }
    if (it.replaces || it.exists) continue;
    if (last_parent == nullptr || *last_parent != it.parent_name) {
      last_parent = &it.parent_name;
      last_room = &rooms[it.parent_name];
    }
    last_room->new_slots++;
  }
  for (const auto& [name, room] : rooms) total += static_cast<int64_t>(dir_groups_needed(room, group_bytes));
  return static_cast<uint32_t>(std::clamp<int64_t>(total, 0, UINT32_MAX));
}

// The room of an existing directory file, as it lies.
DirRoom room_of(OpenImage& img, const DirEntry& dir) {
  DirRoom room;
  room.length = dir.length;
  room.held_groups = chain_groups(img, first_group(dir)).size();
  const ChainBytes& buf = read_chain_view(img, dir);
  for (size_t off : slot_offsets(buf.size(), dir.length))
    if (slot_is_free(&buf[off])) room.free_slots++;
  return room;
}

// Judges the gathered items in order: each is kept, skipped, or dropped as
// a file -n or -u leaves alone; a folder's contents go with it.
void judge_items(ImportPlan& plan, const std::map<std::string, Present>& present, const ImportOptions& opts) {
  auto by_name = [](const ImportItem& a, const ImportItem& b) { return a.full_name < b.full_name; };
  // A tree gathered folder by folder mostly comes in name order already; a
  // sort of its items (each a few strings) would then be a tenth of the
  // plan. Only names in strictly increasing order skip it: the order of
  // equal names is the sort's, whichever host name it keeps.
  auto not_increasing = [](const ImportItem& a, const ImportItem& b) { return !(a.full_name < b.full_name); };
  if (std::adjacent_find(plan.items.begin(), plan.items.end(), not_increasing) != plan.items.end())
    std::sort(plan.items.begin(), plan.items.end(), by_name);
  std::set<std::string> dirs;
  for (const auto& [name, p] : present)
    if (p.is_dir) dirs.insert(name);
  for (const ImportItem& it : plan.items)
    if (it.is_dir) dirs.insert(it.full_name);

  std::set<std::string> kept_dirs(dirs.begin(), dirs.end());
  for (const ImportItem& it : plan.items)
    if (it.is_dir) kept_dirs.erase(it.full_name);  // until judged
  std::vector<ImportItem> kept;
  std::set<std::string> seen;
  for (ImportItem& it : plan.items) {
    if (!it.parent_name.empty() && kept_dirs.count(it.parent_name) == 0) continue;  // its folder was skipped
    auto p = present.find(it.full_name);
    const Present* there = p == present.end() ? nullptr : &p->second;
    std::string why = refusal(it, dirs, there);
    if (why.empty() && !seen.insert(it.full_name).second) why = "another host name gives the same name";
    if (!why.empty()) {
      plan.skipped.push_back({it.host_path, why});
      continue;
    }
    if (it.is_dir) {
      it.exists = there != nullptr;
      kept_dirs.insert(it.full_name);
    } else if (there != nullptr) {
      if (!replaces(opts, it, *there)) continue;
      it.replaces = true;
    }
    kept.push_back(std::move(it));
  }
  plan.items = std::move(kept);
}

Status finish_plan(OpenImage& img, const std::map<std::string, Present>& present, const ImportOptions& opts,
                   ImportPlan* plan) {
  judge_items(*plan, present, opts);
  std::map<std::string, DirRoom> rooms;
  for (const ImportItem& it : plan->items) {
    if (rooms.count(it.parent_name) != 0) continue;
    if (it.parent_name.empty()) {
      rooms[""] = room_of(img, img.root_dir);
    } else if (auto p = present.find(it.parent_name); p != present.end()) {
      rooms[it.parent_name] = room_of(img, p->second.entry);
    }
    if (!img.status.ok()) return img.status;
  }
  plan->groups_needed = count_groups(*plan, rooms, present, img.header.group_bytes);
  return img.status;
}

// What the image holds of the gathered plan's names, once the target is
// known to be a directory there.
Status check_target(OpenImage& img, const std::string& target_dir, const ImportPlan& plan,
                    std::map<std::string, Present>& present) {
  present = present_entries(img, plan.items);
  if (!img.status.ok()) return img.status;
  if (target_dir.empty()) return {};
  auto p = present.find(target_dir);
  if (p == present.end() || !p->second.is_dir) return Status::answer(StatusCode::kNotFound, target_dir);
  return {};
}

// A small host file read whole before its copy, as a File for create_entry:
// its bytes, or the error its read met (kept, so that the copy fails as a
// failed read of the host file would make it fail).
class BytesFile : public File {
 public:
  BytesFile(const std::vector<uint8_t>& bytes, int read_errno) : bytes_(bytes), read_errno_(read_errno) {}

  ssize_t read_at(void* buf, size_t n, uint64_t offset) override {
    if (read_errno_ != 0) return errno = read_errno_, -1;
    if (offset >= bytes_.size()) return 0;
    size_t take = std::min<size_t>(n, bytes_.size() - static_cast<size_t>(offset));
    std::memcpy(buf, bytes_.data() + offset, take);
    return static_cast<ssize_t>(take);
  }
  ssize_t write_at(const void*, size_t, uint64_t) override { return errno = EBADF, -1; }
  int size(uint64_t* bytes) override { return *bytes = bytes_.size(), 0; }
  int sync() override { return 0; }
  int resize(uint64_t) override { return EBADF; }
  int reserve_zeros(uint64_t, uint64_t) override { return EBADF; }
  int lock(LockMode, bool) override { return 0; }
  void unlock() override {}
  bool is_regular() override { return true; }
  bool is_directory() override { return false; }
  FileId id() override { return {}; }

 private:
  const std::vector<uint8_t>& bytes_;
  int read_errno_;
};

Status host_failure(const ImportItem& it, int err) {
  Status s = Status::answer(StatusCode::kHostIo, it.host_path);
  s.host_errno = err;
  return s;
}

// The directories the run adds to, by full name, as host-order copies whose
// lengths grow as entries go in.
class RunDirs {
 public:
  explicit RunDirs(OpenImage& img) : img_(img) { dirs_[""] = img.root_dir; }

  // The directory `name`; null with the fault in img.status, or when it is
  // not there.
  DirEntry* get(const std::string& name) {
    auto it = dirs_.find(name);
    if (it != dirs_.end()) return &it->second;
    DirEntry root = img_.root_dir;
    auto found = find_dir_on_path(img_, name, root);
    if (!found) return nullptr;
    return &dirs_.emplace(name, found->entry).first->second;
  }
  void add(const std::string& name, const DirEntry& made) { dirs_[name] = made; }

 private:
  OpenImage& img_;
  std::map<std::string, DirEntry> dirs_;
};

Status image_fault(OpenImage& img) {
  if (!img.status.ok()) return img.status;
  return Status::answer(StatusCode::kDamaged, "a directory of the plan is not there");
}

// A host file the run could not open: told, and the run goes on.
struct NotOpened {
  int host_errno;
};

Status import_file(OpenImage& img, const ImportItem& it, DirEntry& parent, const ImportOptions& opts,
                   HostFileRead host, NotOpened* not_opened) {
  if (host.open_errno != 0) {
    not_opened->host_errno = host.open_errno;
    return {};
  }
  // A small file has been read whole at the size the plan found: when it
  // still has it, the host is not asked for the size. Otherwise the size is
  // the open's, as for a large file; a read that failed, or stopped short of
  // a size that has not changed, stays what it was, so that the copy is cut
  // short and fails.
  uint64_t size = it.bytes;
  BytesFile read_whole_file(host.bytes, host.read_errno);
  File* source = host.file.get();
  if (host.read) source = &read_whole_file;
  if (host.read && host.read_errno == 0 && host.bytes.size() != size) {
    uint64_t now = 0;
    if (int err = host.file->size(&now); err != 0) return host_failure(it, err);
    if (now != size || size >= kWholeReadBytes) source = host.file.get(), size = now;
  } else if (!host.read) {
    if (int err = host.file->size(&size); err != 0) return host_failure(it, err);
  }
  int read_error = 0;

  Placement place;
  if (it.replaces) {
    DirEntry root = img.root_dir;
    place = find_placement(img, it.full_name, root);
    if (!img.status.ok()) return img.status;
  }
  place.parent = parent;
  if (place.existing) place.existing->parent = parent;
  DirEntry made{};
  if (!replace_file(img, it.full_name, place, FileData(*source, &read_error), ql_date_of_unix(it.unix_date), &made))
    return img.status;
  parent = place.parent;
  if (read_error != 0 || made.length - kEntryBytes != size) {
    // Cut short by the host: the file goes rather than stay half made.
    if (!remove_entry(img, made, parent)) return img.status;
    return host_failure(it, read_error != 0 ? read_error : EIO);
  }
  if (opts.keep_trailer_bytes && !make_plain(img, parent, made)) return img.status;
  return {};
}

Status import_dir(OpenImage& img, const ImportItem& it, DirEntry& parent, RunDirs& dirs) {
  if (it.exists) return {};
  DirEntry made{};
  if (!create_entry(img, it.full_name, parent, nullptr, ql_date_of_unix(it.unix_date), &made)) return img.status;
  dirs.add(it.full_name, made);
  return {};
}


}  // namespace

Status plan_import(OpenImage& img, const std::vector<std::string>& host_paths, const std::string& target_dir,
                   const ImportOptions& opts, ImportPlan* plan) {
  *plan = {};
  Gatherer gather(*img.env, opts, *plan);
  for (const std::string& path : host_paths) gather.add(path, last_component(path), target_dir);
  std::map<std::string, Present> present;
  if (Status s = check_target(img, target_dir, *plan, present); !s.ok()) return s;
  return finish_plan(img, present, opts, plan);
}

Status plan_folder_contents(OpenImage& img, const std::string& host_dir, const std::string& target_dir,
                            const ImportOptions& opts, ImportPlan* plan) {
  *plan = {};
  Gatherer gather(*img.env, opts, *plan);
  gather.add_contents(host_dir, target_dir);
  std::map<std::string, Present> present;
  if (Status s = check_target(img, target_dir, *plan, present); !s.ok()) return s;
  return finish_plan(img, present, opts, plan);
}

Status plan_new_image(Env& env, const std::string& host_dir, const ImportOptions& opts, ImportPlan* plan) {
  *plan = {};
  Gatherer gather(env, opts, *plan);
  gather.add_contents(host_dir, "");
  judge_items(*plan, {}, opts);
  return {};
}

uint32_t groups_needed(const Geometry& geo, const ImportPlan& plan) {
  std::map<std::string, DirRoom> rooms;
  rooms[""] = DirRoom{};
  return count_groups(plan, rooms, {}, geo.group_bytes);
}

Status run_import(OpenImage& img, const ImportPlan& plan, const ImportOptions& opts, ImportObserver* observer) {
  // Names go in whole: create_entry makes them relative only to a current
  // directory other than the root.
  DirEntry cur = img.cur_dir;
  img.cur_dir = img.root_dir;
  RunDirs dirs(img);
  HostReadAhead ahead(*img.env, plan.items, img.file->id());
  Status result;
  for (size_t i = 0; i < plan.items.size(); ++i) {
    const ImportItem& it = plan.items[i];
    if (observer != nullptr) observer->starting(it);
    DirEntry* parent = dirs.get(it.parent_name);
    if (parent == nullptr) {
      result = image_fault(img);
      break;
    }
    NotOpened not_opened{0};
    result = it.is_dir ? import_dir(img, it, *parent, dirs)
                       : import_file(img, it, *parent, opts, ahead.take(i), &not_opened);
    if (!result.ok()) break;
    if (observer == nullptr) continue;
    if (not_opened.host_errno != 0)
      observer->not_opened(it, not_opened.host_errno);
    else
      observer->done(it);
  }
  img.cur_dir = first_group(cur) == first_group(img.root_dir) ? img.root_dir : cur;
  return result;
}

bool make_plain(OpenImage& img, const DirEntry& parent, const DirEntry& made) {
  if (made.type != kTypeExecutable) return true;
  DirEntry plain = made;
  plain.type = 0;
  plain.dataspace = 0;
  return rewrite_slot(img, parent, made, &plain);
}

}  // namespace vaultix
