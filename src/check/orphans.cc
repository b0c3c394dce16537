// What the walk of the tree leaves out, settled once every chain it reached
// and the free chain are claimed: slots that are no entries yet that a
// lookup still finds by name (or that hold a length without a name), slots
// a directory's cut length hides, files whose type word hides a directory,
// and lost chains that are directories. Each one whose groups no other
// chain holds is put back where its names say, and the tree below it is
// walked as the rest was.
#include <algorithm>
#include <set>
#include <unordered_set>

#include "check/analyser.h"
#include "check/dir_shape.h"
#include "check/report.h"
#include "dir/slots.h"
#include "image/chain.h"

namespace vaultix::check {

namespace {

std::string groups_word(size_t n) { return n == 1 ? " group" : " groups"; }

// Bytes of a file looked at first when asking whether it is a directory
// whose type was lost: 15 slots.
constexpr uint64_t kFirstLook = 1024;

}  // namespace

// The chain from `first` as the map links it: at most the groups that
// `max_bytes` needs, none outside the file, and with `lost_only` none that
// a chain holds. A ring is read round again up to that bound, which does
// no harm to a look at its slots.
std::vector<uint8_t> Analyser::unclaimed_bytes(uint16_t first, uint64_t max_bytes, bool lost_only) const {
  const Geometry& geo = a_.geo;
  uint64_t wanted = (std::min<uint64_t>(max_bytes, uint64_t{geo.total_groups} * geo.group_bytes) + geo.group_bytes - 1) /
                    geo.group_bytes;
  std::vector<GroupNo> groups;
  for (uint32_t g = first; g != 0 && groups.size() < wanted; g = a_.map[g]) {
    if (!geo.is_data(g) || !geo.in_file(g) || (lost_only && a_.owner[g] != kNoChain)) break;
    groups.push_back(group_no(static_cast<uint16_t>(g)));
    if (bad_link_[g]) break;
  }
  size_t bytes = static_cast<size_t>(std::min<uint64_t>(max_bytes, uint64_t{groups.size()} * geo.group_bytes));
  std::vector<uint8_t> data(bytes);
  read_groups(img_, groups, 0, groups.size(), data.data(), data.size());
  return data;
}

// The walk stops a chain at the groups its entry's length needs. The
// groups its map links on through, that no chain (the free chain included)
// holds, may still hold a directory's slots that a cut length hides.
std::vector<uint16_t> Analyser::unowned_tail(const Chain& c) const {
  std::vector<uint16_t> tail;
  std::unordered_set<uint32_t> seen;
  uint32_t g = c.groups.back();
  while (!bad_link_[g]) {
    uint32_t next = a_.map[g];
    if (next == 0 || next >= a_.geo.total_groups || !a_.geo.is_data(next) || !a_.geo.in_file(next) ||
        a_.owner[next] != kNoChain || !seen.insert(next).second)
      break;
    tail.push_back(static_cast<uint16_t>(next));
    g = next;
  }
  return tail;
}

// Takes into directory chain `id` the groups of `tail` that `bytes` of its
// file reach; the chain ends cut after them unless its map ends there.
void Analyser::claim_tail(int32_t id, const std::vector<uint16_t>& tail, uint64_t bytes) {
  Chain& c = a_.chains[static_cast<size_t>(id)];
  uint64_t groups = (bytes + a_.geo.group_bytes - 1) / a_.geo.group_bytes;
  for (uint16_t g : tail) {
    if (c.groups.size() >= groups) break;
    a_.owner[g] = id;
    c.groups.push_back(g);
  }
  c.cut = a_.map[c.groups.back()] != 0;
}

// True when the chain from `first` ends with a 0 link and no chain holds
// any of its groups: it can be claimed whole.
bool Analyser::chain_is_unowned(uint16_t first) const {
  uint32_t steps = 0;
  for (uint32_t g = first; g != 0; g = a_.map[g]) {
    if (!a_.geo.is_data(g) || a_.owner[g] != kNoChain || bad_link_[g] || ++steps > a_.geo.total_groups) return false;
  }
  return first != 0;
}

// The deepest directory whose name followed by '_' begins `name`, as
// vaultix places a new entry; the root when there is none.
int32_t Analyser::parent_for(const std::string& name) const {
  int32_t best = kRootEntry;
  size_t best_len = 0;
  for (size_t i = 1; i < a_.entries.size(); ++i) {
    const Entry& e = a_.entries[i];
    if (!e.is_dir() || e.blank || e.chain == kNoChain || e.needs_group) continue;
    size_t len = e.name.size();
    if (len <= best_len || len >= name.size() || name[len] != '_' || name.compare(0, len, e.name) != 0) continue;
    best = static_cast<int32_t>(i);
    best_len = len;
  }
  return best;
}

// A slot below 64 bytes that still names something is no free slot to a
// lookup: rm, wr and cd find it by its name. One whose chain no other
// chain holds is an entry whose length was damaged, and is made live
// again; any other is blanked, so that its name leads nowhere. A slot
// with a length but no name is blanked too: its chain, lost then, is kept
// in lostfound under a name of its own.
void Analyser::settle_dead_slots() {
  for (size_t k = settled_dead_; k < dead_.size(); ++k) {
    DeadSlot d = dead_[k];
    Entry e;
    e.slot = d.slot;
    e.name = stored_name(d.slot);
    e.parent = d.parent;
    e.slot_index = d.slot_index;
    e.new_length = d.slot.length;
    auto i = static_cast<int32_t>(a_.entries.size());
    a_.entries.push_back(std::move(e));
    uint16_t first = d.slot.first_group;
    std::string shown = shown_name(a_, i);
    if (d.slot.length >= kEntryBytes) {
      problem(shown + ": length " + num(d.slot.length) + " without a name" +
              (first != 0 ? ", names group " + num(first) : std::string()));
    } else {
      problem(shown + ": slot of length " + num(d.slot.length) +
              (first != 0 ? " still names group " + num(first) : std::string(" still has a name")));
    }
    Entry& en = a_.entries[static_cast<size_t>(i)];
    if (en.name.empty() || first == 0 || !chain_is_unowned(first)) {
      en.blank = true;
      continue;
    }
    en.revived = true;
    en.cap_name = d.slot.name_len > kMaxNameLen;
    int32_t id = walk_chain(ChainKind::kEntry, i, group_no(first));
    Entry& live = a_.entries[static_cast<size_t>(i)];
    live.chain = id;
    uint64_t held = uint64_t{a_.chains[static_cast<size_t>(id)].groups.size()} * a_.geo.group_bytes;
    size_t extent = 0;
    if (live.is_dir()) {
      std::vector<uint8_t> data = unclaimed_bytes(first, held, false);
      DirShape shape = dir_shape(data.data(), data.size(), a_.geo);
      extent = shape.extent;
      if (shape.garbage > shape.plausible) {
        live.retyped = true;  // a file, whose type word was damaged with its length
        live.new_type = live.slot.dataspace != 0 ? kTypeExecutable : 0;
      }
    }
    if (live.is_dir()) {
      live.new_length = static_cast<uint32_t>(extent);
      ++a_.directories;
      dir_at_[first] = i;
      descend(read_own_slots(i));
    } else {
      // The length is gone: the file keeps every byte its chain holds.
      live.new_length = static_cast<uint32_t>(std::min<uint64_t>(held, 0xFFFFFFC0u));
      ++a_.files;
    }
  }
  settled_dead_ = dead_.size();
}

// A directory whose length was cut still holds the slots after it in its
// chain: those that could stand and whose chains no other chain holds
// come back, and its length with them.
void Analyser::restore_cut_directories() {
  for (size_t i = 0; i < a_.entries.size(); ++i) {
    const Entry& e = a_.entries[i];
    if (!e.is_dir() || e.blank || e.needs_group || e.chain == kNoChain) continue;
    const Chain& c = a_.chains[static_cast<size_t>(e.chain)];
    if (c.groups.empty()) continue;
    std::vector<uint16_t> tail = unowned_tail(c);
    uint64_t held = std::min<uint64_t>(uint64_t{c.groups.size() + tail.size()} * a_.geo.group_bytes, a_.geo.file_size);
    uint32_t length = e.new_length & ~uint32_t{63};
    if (held < uint64_t{length} + kEntryBytes) continue;
    std::vector<uint8_t> data = unclaimed_bytes(c.groups.front(), held, false);
    size_t extent = length;
    for (size_t off : SlotOffsets(data.size())) {
      if (off < length) continue;
      const uint8_t* raw = &data[off];
      if (slot_is_empty(raw)) continue;
      if (!slot_could_stand(raw, a_.geo)) break;
      std::string name(slot_name(raw), slot_name_length(raw));
      uint16_t first = group_word(slot_first_group(raw));
      bool inside = e.name.empty() || (name.size() > e.name.size() + 1 && name.compare(0, e.name.size(), e.name) == 0 &&
                                       name[e.name.size()] == '_');
      if (!inside || (first != 0 && !chain_is_unowned(first)) || (first == 0 && slot_length(raw) > kEntryBytes)) break;
      extent = off + kEntryBytes;
    }
    if (extent == length) continue;
    auto dir = static_cast<int32_t>(i);
    size_t more = (extent - length) / kEntryBytes;
    problem(shown_name(a_, dir) + ": length " + num(e.new_length) + " leaves out " + num(more) + " slot" +
            (more == 1 ? "" : "s") + " its chain still holds");
    a_.entries[i].new_length = static_cast<uint32_t>(extent);
    claim_tail(e.chain, tail, extent);
    data.resize(extent);
    descend(add_slots(dir, data, length));
  }
}

// A file whose chain is a directory file of entries named inside it, whose
// chains no other chain holds, is a directory whose type word was lost.
void Analyser::restore_directory_types() {
  std::vector<uint8_t> head;
  for (size_t i = 1; i < a_.entries.size(); ++i) {
    const Entry& e = a_.entries[i];
    if (e.is_dir() || e.blank || e.chain == kNoChain || e.name.empty() || e.new_length < 2 * kEntryBytes) continue;
    const Chain& c = a_.chains[static_cast<size_t>(e.chain)];
    if (c.groups.empty() || !c.shared.empty()) continue;
    // Its first slots tell most files from directories without reading on.
    uint64_t look = std::min<uint64_t>({e.new_length, a_.geo.group_bytes, kFirstLook});
    head = unclaimed_bytes(c.groups.front(), look, false);
    DirShape first = dir_shape(head.data(), head.size(), a_.geo);
    if (!first.sound || (first.names.empty() && e.new_length <= look)) continue;
    std::vector<uint8_t> data = unclaimed_bytes(c.groups.front(), e.new_length, false);
    DirShape shape = dir_shape(data.data(), data.size(), a_.geo);
    if (!shape.sound || shape.names.empty() || !shape.names_begin_with(e.name)) continue;
    bool lost = std::all_of(shape.first_groups.begin(), shape.first_groups.end(),
                            [&](uint16_t g) { return g == 0 || chain_is_unowned(g); });
    bool any = std::any_of(shape.first_groups.begin(), shape.first_groups.end(), [](uint16_t g) { return g != 0; });
    if (!lost || !any) continue;
    auto dir = static_cast<int32_t>(i);
    problem(shown_name(a_, dir) + ": type " + num(e.slot.type) + ", its chain holds a directory file");
    Entry& d = a_.entries[i];
    d.retyped = true;
    d.new_type = kTypeDirectory;
    d.new_length = static_cast<uint32_t>(std::min<uint64_t>(d.new_length, shape.extent)) & ~uint32_t{63};
    --a_.files;
    ++a_.directories;
    dir_at_[c.groups.front()] = dir;
    descend(read_own_slots(dir));
  }
}

// A lost chain that is a directory file, whose entries' chains are lost
// too, is put back under the name its entries' full names imply, in the
// directory vaultix would place that name in. Shorter names go first, so
// a directory is back before the ones inside it look for their parent.
void Analyser::adopt_lost_directories() {
  const Geometry& geo = a_.geo;
  std::vector<bool> linked = linked_from_unheld();
  struct Candidate {
    std::string name;
    uint16_t first;
    size_t extent;
  };
  std::vector<Candidate> found;
  for (uint32_t g = geo.header_groups; g < geo.total_groups; ++g) {
    if (a_.owner[g] != kNoChain || linked[g] || !chain_is_unowned(static_cast<uint16_t>(g))) continue;
    // Its first group tells most files from directories without reading on.
    std::vector<uint8_t> head =
        unclaimed_bytes(static_cast<uint16_t>(g), std::min<uint64_t>(geo.group_bytes, kFirstLook), true);
    if (!dir_shape(head.data(), head.size(), geo).sound) continue;
    std::vector<uint8_t> data = unclaimed_bytes(static_cast<uint16_t>(g), uint64_t{geo.total_groups} * geo.group_bytes,
                                                true);
    DirShape shape = dir_shape(data.data(), data.size(), geo);
    std::string name = shape.implied_name();
    if (!shape.sound || name.empty() || !shape.names_begin_with(name)) continue;
    bool lost = std::all_of(shape.first_groups.begin(), shape.first_groups.end(),
                            [&](uint16_t f) { return f == 0 || (f != g && chain_is_unowned(f)); });
    if (lost) found.push_back({name, static_cast<uint16_t>(g), shape.extent});
  }
  if (found.empty()) return;
  std::stable_sort(found.begin(), found.end(),
                   [](const Candidate& x, const Candidate& y) { return x.name.size() < y.name.size(); });
  std::set<std::string> names;
  for (const Entry& e : a_.entries)
    if (!e.blank && !e.name.empty()) names.insert(e.name);
  for (const Candidate& c : found) {
    if (a_.owner[c.first] != kNoChain || names.count(c.name) != 0) continue;
    names.insert(c.name);
    Entry e;
    e.name = c.name;
    e.slot.type = kTypeDirectory;
    e.slot.length = static_cast<uint32_t>(c.extent);
    set_slot_name(e.slot, c.name);
    e.slot.first_group = c.first;
    e.parent = parent_for(c.name);
    e.new_length = e.slot.length;
    e.adopted = true;
    auto i = static_cast<int32_t>(a_.entries.size());
    a_.entries.push_back(std::move(e));
    int32_t id = walk_chain(ChainKind::kEntry, i, group_no(c.first));
    a_.entries[static_cast<size_t>(i)].chain = id;
    size_t n = a_.chains[static_cast<size_t>(id)].groups.size();
    problem("lost chain at group " + num(c.first) + ": directory " + shown_name(a_, i) + " of " + num(n) +
            groups_word(n) + " reached by no entry");
    ++a_.directories;
    dir_at_[c.first] = i;
    descend(read_own_slots(i));
  }
}

// Each step can bring back entries whose own slots hold more of the same.
void Analyser::settle_orphans() {
  for (;;) {
    size_t before = a_.entries.size();
    settle_dead_slots();
    if (std::find(a_.owner.begin() + a_.geo.header_groups, a_.owner.end(), kNoChain) != a_.owner.end()) {
      restore_cut_directories();
      restore_directory_types();
      adopt_lost_directories();
    }
    if (a_.entries.size() == before && settled_dead_ == dead_.size()) return;
  }
}

}  // namespace vaultix::check
