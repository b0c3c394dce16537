// The directory tree: the root made up from the header, every slot in walk
// order, and the descent into directories reached for the first time.
#include <cstring>
#include <unordered_map>

#include "check/analyser.h"
#include "check/dir_shape.h"
#include "check/report.h"
#include "dir/slots.h"
#include "image/chain.h"

namespace vaultix::check {

namespace {

// A chain's groups as the library names them: the checker keeps words, as
// its tables are indexed by them.
std::vector<GroupNo> library_groups(const std::vector<uint16_t>& words) {
  std::vector<GroupNo> groups;
  groups.reserve(words.size());
  for (uint16_t w : words) groups.push_back(group_no(w));
  return groups;
}

}  // namespace

std::string stored_name(const DirEntry& slot) {
  std::string name(slot.name, name_length(slot));
  // A length above 36 is damage; the name is what comes before the
  // padding, not the zeros after it.
  size_t before_padding = strnlen(slot.name, kMaxNameLen);
  if (slot.name_len > kMaxNameLen && before_padding > 0) name.resize(before_padding);
  return name;
}

void Analyser::make_root() {
  const QxlHeader& h = a_.header.header;
  Entry root;
  root.slot.type = kTypeDirectory;
  root.slot.length = h.root_length;
  set_first_group(root.slot, root_group(h));
  a_.entries.push_back(root);
  if (h.root_length < 64) problem("header: root length " + num(h.root_length) + " is below 64");
  dir_at_[h.root_group] = kRootEntry;
  int32_t id = walk_chain(ChainKind::kRoot, kRootEntry, root_group(h));
  a_.entries[0].chain = id;
  report_shared(id);
  Entry& r = a_.entries[0];
  check_length(r, a_.chains[static_cast<size_t>(id)]);
  if (r.new_length < 64) r.new_length = 64;
}

// The bytes of a directory's chain its length covers; nothing past the
// end of the file is read.
std::vector<uint8_t> Analyser::dir_bytes(int32_t dir) {
  const Entry& d = a_.entries[static_cast<size_t>(dir)];
  const Chain& c = a_.chains[static_cast<size_t>(d.chain)];
  uint64_t bytes = std::min<uint64_t>(d.new_length, uint64_t{c.groups.size()} * a_.geo.group_bytes);
  bytes = std::min<uint64_t>(bytes, a_.geo.file_size);
  size_t count = static_cast<size_t>((bytes + a_.geo.group_bytes - 1) / a_.geo.group_bytes);
  std::vector<uint8_t> data(static_cast<size_t>(bytes));
  read_groups(img_, library_groups(c.groups), 0, count, data.data(), data.size());
  return data;
}

// Reads the directory's slots; adds its live slots as entries and
// returns their indices.
std::vector<int32_t> Analyser::read_slots(int32_t dir) { return add_slots(dir, dir_bytes(dir), kEntryBytes); }

// The slots of `data` from offset `from` on: live ones become entries,
// named dead ones wait for settle_dead_slots.
std::vector<int32_t> Analyser::add_slots(int32_t dir, const std::vector<uint8_t>& data, size_t from) {
  bool keep_free = dir == kRootEntry || dir == a_.lostfound;
  FreeSlots* free = dir == kRootEntry ? &a_.root_free : &a_.lostfound_free;
  if (keep_free) free->entry = dir;
  std::vector<int32_t> children;
  for (size_t off : SlotOffsets(data.size())) {
    if (off < from) continue;
    const uint8_t* raw = &data[off];
    uint32_t k = static_cast<uint32_t>(off / kEntryBytes);
    // A slot is an entry when it is live. One that a lookup still finds by
    // its name, or that holds a length but no name (no listing shows it and
    // rmdir takes its directory for empty), waits for settle_dead_slots.
    if (slot_has_file_length(raw) && !slot_is_live(raw)) {
      dead_.push_back({dir, k, slot_as_stored(raw)});
      continue;
    }
    if (!slot_has_file_length(raw)) {
      // A lookup still finds it by its name: it is no free slot.
      if (slot_is_named_dead(raw)) {
        dead_.push_back({dir, k, slot_as_stored(raw)});
      } else if (keep_free && slot_is_free(raw)) {
        free->slots.push_back(k);
      }
      continue;
    }
    Entry e;
    e.slot = slot_as_stored(raw);
    e.name = stored_name(e.slot);
    e.parent = dir;
    e.slot_index = k;
    e.new_length = e.slot.length;
    children.push_back(static_cast<int32_t>(a_.entries.size()));
    a_.entries.push_back(std::move(e));
  }
  return children;
}

void Analyser::check_name(Entry& e, const std::string& parent_name) {
  int32_t i = index_of(e);
  if (e.slot.name_len > kMaxNameLen) {
    problem(shown_name(a_, i) + ": name length " + num(e.slot.name_len) + " above 36");
    e.cap_name = true;
  }
  bool inside = e.name.size() > parent_name.size() && e.name.compare(0, parent_name.size(), parent_name) == 0 &&
                e.name[parent_name.size()] == '_';
  if (!parent_name.empty() && !inside)
    problem("warning: " + shown_name(a_, i) + ": name does not begin with " + parent_name + "_", true);
}

// Checks one live slot and claims its chain; true when it is a directory
// to descend into. `again` for a directory whose walk was put off: its
// name was checked then, and it is not put off a second time.
bool Analyser::visit_entry(int32_t i, bool again) {
  Entry& e = a_.entries[static_cast<size_t>(i)];
  if (!again) check_name(e, a_.entries[static_cast<size_t>(e.parent)].name);
  uint16_t first = e.slot.first_group;
  if (e.is_dir() && first != 0 && first < a_.geo.total_groups && dir_at_[first] >= 0) {
    problem(shown_name(a_, i) + ": directory at group " + num(first) + " already reached as " +
            shown_name(a_, dir_at_[first]));
    e.blank = true;
    return false;
  }
  if (first != 0 && !a_.geo.is_data(first)) {
    problem(shown_name(a_, i) + ": chain starts at group " + num(first) + ", outside the data groups");
    first = 0;
  }
  if (e.is_dir() && first != 0 && !judge_directory(i, again)) return false;
  int32_t id = walk_chain(ChainKind::kEntry, i, group_no(first));
  Entry& en = a_.entries[static_cast<size_t>(i)];
  en.chain = id;
  if (en.is_dir() && first == 0) {
    ++a_.directories;
    problem(shown_name(a_, i) + ": directory has no group");
    en.needs_group = true;
    en.new_length = 64;
    // It gets its group before lost chains are put into it.
    if (en.parent == kRootEntry && en.name == "lostfound" && a_.lostfound < 0) a_.lostfound = i;
    return false;
  }
  report_shared(id);
  check_length(en, a_.chains[static_cast<size_t>(id)]);
  if (en.is_dir()) {
    ++a_.directories;
    dir_at_[first] = i;
    if (en.parent == kRootEntry && en.name == "lostfound" && a_.lostfound < 0) a_.lostfound = i;
    return true;
  }
  ++a_.files;
  if (en.parent == kRootEntry && en.name == "lostfound") a_.lostfound_blocked = true;
  return false;
}

// A directory's chain that reaches a group one of its own slots names as
// a first group has run on past its end (its links were overwritten, say
// with ascending numbers): a file's first group is never a directory's.
// The chain is cut before it, the groups after go back to whoever reaches
// them, and the slots are read again from what is left.
std::vector<int32_t> Analyser::read_own_slots(int32_t dir) {
  size_t entries_before = a_.entries.size();
  FreeSlots& free = dir == kRootEntry ? a_.root_free : a_.lostfound_free;
  size_t free_before = free.slots.size();
  size_t dead_before = dead_.size();
  std::vector<int32_t> children = read_slots(dir);
  Entry& d = a_.entries[static_cast<size_t>(dir)];
  Chain& c = a_.chains[static_cast<size_t>(d.chain)];
  std::unordered_map<uint16_t, size_t> position;
  for (size_t p = 1; p < c.groups.size(); ++p) position.emplace(c.groups[p], p);
  size_t cut = c.groups.size();
  int32_t named_by = -1;
  for (int32_t k : children) {
    auto it = position.find(a_.entries[static_cast<size_t>(k)].slot.first_group);
    if (it != position.end() && it->second < cut) {
      cut = it->second;
      named_by = k;
    }
  }
  if (named_by < 0) return children;
  problem(shown_name(a_, dir) + ": chain runs into group " + num(c.groups[cut]) + ", the first group of " +
          shown_name(a_, named_by));
  for (size_t p = cut; p < c.groups.size(); ++p)
    if (a_.owner[c.groups[p]] == d.chain) a_.owner[c.groups[p]] = kNoChain;
  std::erase_if(c.shared, [&](uint32_t pos) { return pos >= cut; });
  c.groups.resize(cut);
  c.cut = true;
  uint64_t held = uint64_t{cut} * a_.geo.group_bytes;
  if (d.new_length > held) d.new_length = static_cast<uint32_t>(held);
  a_.entries.resize(entries_before);
  free.slots.resize(free_before);
  dead_.resize(dead_before);
  return read_slots(dir);
}

// Whether directory i is walked as one now. Its slots are looked at
// before its chain is claimed: a directory slot whose first group another
// chain already holds points into that chain's data and is blanked, so
// that no repair writes a slot into those bytes; one whose contents are no
// directory file is a file whose type word was damaged; and one whose
// slots' names do not all begin with its own is walked last, so that a
// directory also reached by a path its slots' names agree with is kept on
// that path.
bool Analyser::judge_directory(int32_t i, bool again) {
  Entry& e = a_.entries[static_cast<size_t>(i)];
  uint16_t first = e.slot.first_group;
  if (a_.owner[first] != kNoChain) {
    problem(shown_name(a_, i) + ": directory at group " + num(first) + " lies in the groups of " +
            chain_holder(a_, a_.owner[first]));
    e.blank = true;
    return false;
  }
  std::vector<uint8_t> data = unclaimed_bytes(first, e.slot.length, false);
  DirShape shape = dir_shape(data.data(), data.size(), a_.geo);
  // Most of its slots could not be an entry at all: a file's bytes.
  if (shape.garbage > shape.plausible) {
    e.retyped = true;
    e.new_type = e.slot.dataspace != 0 ? kTypeExecutable : 0;
    problem(shown_name(a_, i) + ": type " + num(e.slot.type) + ", its contents are no directory file");
    return true;
  }
  if (!again && !shape.names_begin_with(e.name)) {
    deferred_.push_back(i);
    return false;
  }
  return true;
}

void Analyser::descend(std::vector<int32_t> children) {
  std::vector<Frame> stack;
  stack.push_back({std::move(children)});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.children.size()) {
      stack.pop_back();
      continue;
    }
    int32_t child = f.children[f.next++];
    if (visit_entry(child)) stack.push_back({read_own_slots(child)});
  }
}

void Analyser::walk_tree() {
  make_root();
  a_.directories = 1;
  descend(read_own_slots(kRootEntry));
  walk_deferred();
}

// The directories whose names disagreed with their slots', now that every
// path their names agree with is walked: one whose group such a path
// reached is the second path to it.
void Analyser::walk_deferred() {
  for (size_t k = 0; k < deferred_.size(); ++k) {
    int32_t i = deferred_[k];
    uint16_t first = a_.entries[static_cast<size_t>(i)].slot.first_group;
    if (dir_at_[first] >= 0) {
      problem(shown_name(a_, i) + ": directory at group " + num(first) + " already reached as " +
              shown_name(a_, dir_at_[first]));
      a_.entries[static_cast<size_t>(i)].blank = true;
      continue;
    }
    if (visit_entry(i, true)) descend(read_own_slots(i));
  }
}
}  // namespace vaultix::check
