#include "check/repair_plan.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>

#include "check/report.h"
#include "dir/slots.h"
#include "image/image_io.h"

namespace vaultix::check {

namespace {

std::string num(uint64_t v) { return std::to_string(v); }

// A directory the repair adds slots to, and where its next ones go.
struct GrowingDir {
  int32_t entry = -1;
  int32_t chain = -1;          // index into Planner::final_ (its groups)
  std::vector<uint32_t> free;  // free slots to use first
  size_t next_free = 0;
  uint32_t length = 0;  // as it will be
};

class Planner {
 public:
  Planner(OpenImage& img, const Analysis& a, uint32_t now) : img_(img), a_(a), now_(now) {}

  RepairPlan run() {
    final_.reserve(a_.chains.size() + 2);
    for (const Chain& c : a_.chains) final_.push_back(c.groups);
    relink_.assign(a_.chains.size(), true);
    slots_.assign(a_.entries.size(), std::nullopt);
    trim_lost_chains();
    make_pool();
    repair_root();
    for (size_t i = 1; i < a_.entries.size(); ++i) repair_entry(static_cast<int32_t>(i));
    put_back_adopted();
    keep_lost_chains();
    finish_growing();
    build_map();
    emit_writes();
    return std::move(plan_);
  }

 private:
  void line(std::string text) { plan_.lines.push_back("repair: " + std::move(text)); }

  // A line for a change that is made only when entry i's slot is written:
  // should the slot be left alone, the line gives way to one saying so.
  void slot_line(int32_t i, std::string text) {
    slot_lines_[i].push_back(plan_.lines.size());
    line(std::move(text));
  }

  // Groups for the free chain after the repair, and the ones the repair may
  // take: the free chain itself when it is sound, else every group no other
  // chain holds, in ascending order.
  // Groups of zero bytes at the end of a lost chain hold nothing (a broken
  // free chain leaves such tails, and format zeroes every group): they go
  // back to the free chain, the rest is kept.
  void trim_lost_chains() {
    freed_.assign(a_.geo.total_groups, false);
    std::vector<uint8_t> data(a_.geo.group_bytes);
    std::vector<bool> zeros = last_groups_of_zeros();
    for (int32_t id : a_.lost_chains) {
      std::vector<uint16_t>& groups = final_[static_cast<size_t>(id)];
      size_t keep = groups.size();
      if (keep > 0 && !zeros[groups.back()]) continue;
      while (keep > 0) {
        read_image(img_, a_.geo.offset_of(groups[keep - 1]), data.data(), data.size());
        if (std::any_of(data.begin(), data.end(), [](uint8_t b) { return b != 0; })) break;
        --keep;
      }
      for (size_t i = keep; i < groups.size(); ++i) freed_[groups[i]] = true;
      any_freed_ |= keep < groups.size();
      if (keep == 0)
        line("lost chain at group " + num(groups.front()) + ": " + num(groups.size()) + " empty group" +
             (groups.size() == 1 ? "" : "s") + " freed");
      groups.resize(keep);
    }
  }

  // Per group: whether it is the last group of a lost chain and all zeros.
  // Those groups are read in ascending runs of up to 1 MB, so that many
  // lost chains cost a few reads, not one each.
  std::vector<bool> last_groups_of_zeros() {
    const uint32_t gb = a_.geo.group_bytes;
    std::vector<bool> zeros(a_.geo.total_groups, false);
    std::vector<uint16_t> last;
    for (int32_t id : a_.lost_chains)
      if (!final_[static_cast<size_t>(id)].empty()) last.push_back(final_[static_cast<size_t>(id)].back());
    std::sort(last.begin(), last.end());
    const size_t run_groups = std::max<size_t>(1, (size_t{1} << 20) / gb);
    std::vector<uint8_t> data;
    for (size_t i = 0; i < last.size();) {
      size_t j = i + 1;
      while (j < last.size() && last[j] == last[j - 1] + 1 && j - i < run_groups) ++j;
      data.assign(size_t{j - i} * gb, 0);
      if (!read_image(img_, a_.geo.offset_of(last[i]), data.data(), data.size())) return zeros;
      for (size_t k = i; k < j; ++k) {
        const uint8_t* p = &data[(k - i) * gb];
        zeros[last[k]] = std::all_of(p, p + gb, [](uint8_t b) { return b == 0; });
      }
      i = j;
    }
    return zeros;
  }

  void make_pool() {
    if (a_.free_sound && !any_freed_) {
      pool_ = a_.chains[static_cast<size_t>(a_.free_chain)].groups;
    } else {
      for (uint32_t g = a_.geo.header_groups; g < a_.geo.total_groups; ++g)
        if (a_.owner[g] == a_.free_chain || a_.owner[g] == kNoChain || freed_[g])
          pool_.push_back(static_cast<uint16_t>(g));
    }
    taken_.assign(pool_.size(), false);
    available_ = static_cast<size_t>(
        std::count_if(pool_.begin(), pool_.end(), [&](uint16_t g) { return a_.geo.in_file(g); }));
  }

  size_t available() const { return available_; }

  // A group from the pool's head that lies wholly inside the file.
  uint16_t take() {
    for (; next_ < pool_.size(); ++next_) {
      if (taken_[next_] || !a_.geo.in_file(pool_[next_])) continue;
      taken_[next_] = true;
      --available_;
      return pool_[next_++];
    }
    return 0;
  }

  DirEntry& slot_of(int32_t e) {
    auto& s = slots_[static_cast<size_t>(e)];
    if (!s) s = a_.entries[static_cast<size_t>(e)].slot;
    return *s;
  }

  void repair_root() {
    const Entry& root = a_.entries[kRootEntry];
    root_length_ = root.new_length;
    const QxlHeader &was = a_.header_on_disk.header, &fits = a_.header.header;
    if (was.sectors_per_group != fits.sectors_per_group)
      line("header: group size set to " + num(fits.sectors_per_group) +
           (fits.sectors_per_group == 1 ? " sector" : " sectors"));
    if (was.total_groups != fits.total_groups) line("header: total groups set to " + num(fits.total_groups));
    if (was.map_sectors != fits.map_sectors)
      line("header: map size set to " + num(fits.map_sectors) + (fits.map_sectors == 1 ? " sector" : " sectors"));
    if (a_.header_map_wrong) line("map: header chain relinked");
    if (root_length_ != root.slot.length)
      line("root directory: length " + num(root.slot.length) + " set to " + num(root_length_));
    note_cut(kRootChain);
  }

  void note_cut(int32_t chain) {
    const Chain& c = a_.chains[static_cast<size_t>(chain)];
    if (c.cut && relink_[static_cast<size_t>(chain)] && !final_[static_cast<size_t>(chain)].empty())
      line(chain_holder(a_, chain) + ": chain ends at group " + num(final_[static_cast<size_t>(chain)].back()));
  }

  void repair_entry(int32_t i) {
    const Entry& e = a_.entries[static_cast<size_t>(i)];
    std::string name = shown_name(a_, i);
    if (e.adopted) return;  // its slot is a new one: put_back_adopted
    if (e.blank) {
      blanked_.insert(i);
      slot_line(i, name + ": slot blanked");
      return;
    }
    if (e.cap_name) {
      slot_of(i).name_len = static_cast<uint16_t>(e.name.size());
      slot_line(i, name + ": name length " + num(e.slot.name_len) + " set to " + num(e.name.size()));
    }
    if (e.retyped) {
      slot_of(i).type = e.new_type;
      slot_line(i, name + ": type " + num(e.slot.type) + " set to " + num(e.new_type));
    }
    if (e.revived) {
      slot_of(i).length = e.new_length;
      slot_line(i, name + ": slot live again, length " + num(e.new_length));
    }
    if (e.needs_group) {
      uint16_t g = take();
      if (g == 0) {
        plan_.complete = false;
        line(name + ": left without a group: no free group");
      } else {
        final_[static_cast<size_t>(e.chain)] = {g};
        fresh_groups_[g] = std::vector<uint8_t>(a_.geo.group_bytes, 0);
        slot_of(i).first_group = g;
        slot_of(i).length = 64;
        slot_line(i, name + ": directory given group " + num(g));
      }
      return;
    }
    if (e.chain < 0) return;
    const Chain& c = a_.chains[static_cast<size_t>(e.chain)];
    if (c.groups.empty() && e.slot.first_group != 0) {
      slot_of(i).first_group = 0;
      slot_line(i, name + ": first group " + num(e.slot.first_group) + " cleared");
    }
    if (!c.shared.empty()) copy_shared(i, c);
    if (e.new_length != e.slot.length && !e.revived) {
      slot_of(i).length = e.new_length;
      slot_line(i, name + ": length " + num(e.slot.length) + (e.new_length < e.slot.length ? " cut to " : " set to ") +
                       num(e.new_length));
    }
    note_cut(e.chain);
  }

  void copy_shared(int32_t i, const Chain& c) {
    std::string name = shown_name(a_, i);
    std::vector<uint16_t>& groups = final_[static_cast<size_t>(a_.entries[static_cast<size_t>(i)].chain)];
    if (available() < c.shared.size()) {
      plan_.complete = false;
      relink_[static_cast<size_t>(a_.entries[static_cast<size_t>(i)].chain)] = false;
      line(name + ": shared groups left: too few free groups");
      return;
    }
    std::vector<uint16_t> copies;
    for (uint32_t pos : c.shared) {
      uint16_t g = take();
      std::vector<uint8_t> data(a_.geo.group_bytes);
      read_image(img_, a_.geo.offset_of(c.groups[pos]), data.data(), data.size());
      fresh_groups_[g] = std::move(data);
      groups[pos] = g;
      copies.push_back(g);
    }
    if (c.shared.front() == 0) slot_of(i).first_group = groups[0];
    // Copies of a first group are reached only through the slot.
    std::string text = name + ": " + num(copies.size()) + " shared group" + (copies.size() == 1 ? "" : "s") +
                       " copied to group" + (copies.size() == 1 ? " " : "s ") + group_list(copies);
    if (c.shared.front() == 0) {
      slot_line(i, std::move(text));
    } else {
      line(std::move(text));
    }
  }

  // Adds a slot to `d`: a free one within its length, else a new one at its
  // end (with a new group when the chain holds no room for it). Returns the
  // slot index, or 0 when no group was left.
  uint32_t add_slot(GrowingDir& d, int32_t entry_for_slot, const DirEntry& slot) {
    uint32_t k;
    if (d.next_free < d.free.size()) {
      k = d.free[d.next_free++];
    } else {
      k = d.length / 64;
      std::vector<uint16_t>& groups = final_[static_cast<size_t>(d.chain)];
      if ((uint64_t{k} + 1) * 64 > uint64_t{groups.size()} * a_.geo.group_bytes) {
        uint16_t g = take();
        if (g == 0) return 0;
        groups.push_back(g);
        fresh_groups_[g] = std::vector<uint8_t>(a_.geo.group_bytes, 0);
      }
      d.length += 64;
    }
    new_slots_.push_back({d.chain, k, slot, entry_for_slot});
    return k;
  }

  DirEntry new_entry(const std::string& name, uint32_t length, uint16_t type, uint16_t first) const {
    DirEntry e{};
    e.length = length;
    e.type = type;
    e.name_len = static_cast<uint16_t>(name.size());
    std::memcpy(e.name, name.data(), name.size());
    e.date = now_;
    e.first_group = first;
    return e;
  }

  // The directory's slots as the repair adds to them, made on first use.
  GrowingDir& grow(int32_t entry) {
    auto it = growing_.find(entry);
    if (it != growing_.end()) return it->second;
    GrowingDir d;
    d.entry = entry;
    if (entry == kRootEntry) {
      d = {kRootEntry, kRootChain, a_.root_free.slots, 0, root_length_};
    } else {
      const Entry& e = a_.entries[static_cast<size_t>(entry)];
      d = {entry, e.chain, entry == a_.lostfound ? a_.lostfound_free.slots : std::vector<uint32_t>{}, 0,
           slot_of(entry).length};
    }
    return growing_.emplace(entry, std::move(d)).first->second;
  }

  // A lost directory put back gets a slot in the directory that its name
  // places it in.
  void put_back_adopted() {
    for (size_t i = 1; i < a_.entries.size(); ++i) {
      const Entry& e = a_.entries[i];
      if (!e.adopted) continue;
      std::string name = shown_name(a_, static_cast<int32_t>(i));
      uint16_t first = e.slot.first_group;
      if (add_slot(grow(e.parent), static_cast<int32_t>(i), new_entry(e.name, e.new_length, kTypeDirectory, first)) ==
          0) {
        plan_.complete = false;
        relink_[static_cast<size_t>(e.chain)] = false;
        line("lost chain at group " + num(first) + " left: no free group");
        continue;
      }
      adopted_slot_[static_cast<int32_t>(i)] = new_slots_.size() - 1;
      line("lost chain at group " + num(first) + " put back as directory " + name + " in " +
           shown_name(a_, e.parent));
    }
  }

  // Each directory that grew takes the length its slots now need.
  void finish_growing() {
    for (auto& [entry, d] : growing_) {
      if (entry == kRootEntry) {
        root_length_ = d.length;
      } else if (auto it = adopted_slot_.find(entry); it != adopted_slot_.end()) {
        new_slots_[it->second].slot.length = d.length;
      } else if (entry >= 0 && d.length != slot_of(entry).length) {
        slot_of(entry).length = d.length;
      }
    }
  }

  void keep_lost_chains() {
    for (int32_t id : a_.lost_chains)
      if (!final_[static_cast<size_t>(id)].empty()) lost_.push_back(id);
    if (lost_.empty()) return;
    new_slots_.reserve(new_slots_.size() + lost_.size() + 1);
    plan_.lines.reserve(plan_.lines.size() + lost_.size() + 2);
    if (a_.lostfound_blocked && a_.lostfound < 0) {
      plan_.complete = false;
      line("lost chains left: lostfound at the root is not a directory");
      for (int32_t c : lost_) relink_[static_cast<size_t>(c)] = false;
      return;
    }
    GrowingDir& root = grow(kRootEntry);
    GrowingDir new_lf;
    GrowingDir* lf_at = &new_lf;
    int32_t lf_parent_slot = -1;
    if (a_.lostfound >= 0) {
      lf_at = &grow(a_.lostfound);
    } else {
      // The directory's group, and one more when the root must grow for
      // its slot: both or neither.
      bool root_grows =
          root.next_free >= root.free.size() &&
          (uint64_t{root.length} / 64 + 1) * 64 > uint64_t{final_[kRootChain].size()} * a_.geo.group_bytes;
      if (available() < (root_grows ? 2u : 1u)) return leave_lost("no free group");
      uint16_t g = take();
      int32_t chain = static_cast<int32_t>(final_.size());
      final_.push_back({g});
      relink_.push_back(true);
      fresh_groups_[g] = std::vector<uint8_t>(a_.geo.group_bytes, 0);
      new_lf = {-1, chain, {}, 0, 64};
      if (add_slot(root, -1, new_entry("lostfound", 64, kTypeDirectory, g)) == 0) return leave_lost("no free group");
      lf_parent_slot = static_cast<int32_t>(new_slots_.size() - 1);
      line("directory lostfound made at the root");
    }
    GrowingDir& lf = *lf_at;
    std::unordered_set<std::string> names;
    names.reserve(a_.entries.size() + lost_.size());
    for (const Entry& e : a_.entries) names.insert(e.name);
    for (int32_t id : lost_) {
      const std::vector<uint16_t>& groups = final_[static_cast<size_t>(id)];
      std::string name = "lostfound_g" + num(groups.front());
      for (unsigned k = 2; names.count(name) != 0; ++k) name = "lostfound_g" + num(groups.front()) + "_" + num(k);
      names.insert(name);
      uint64_t bytes = std::min<uint64_t>(uint64_t{groups.size()} * a_.geo.group_bytes, 0xFFFFFFC0u);
      if (add_slot(lf, -1, new_entry(name, static_cast<uint32_t>(bytes), 0, groups.front())) == 0) {
        plan_.complete = false;
        relink_[static_cast<size_t>(id)] = false;
        line("lost chain at group " + num(groups.front()) + " left: no free group");
        continue;
      }
      line("lost chain at group " + num(groups.front()) + " kept as " + name + " (" + num(bytes) + " bytes)");
    }
    // The directory's own length follows its slots (an existing one's is
    // set with the rest in finish_growing).
    if (lf_parent_slot >= 0) new_slots_[static_cast<size_t>(lf_parent_slot)].slot.length = lf.length;
  }

  void leave_lost(const char* why) {
    plan_.complete = false;
    line(std::string("lost chains left: ") + why);
    for (int32_t c : lost_) relink_[static_cast<size_t>(c)] = false;
  }

  // Every chain's links as the repair leaves them; the free chain is what
  // the pool has left, in its order.
  void build_map() {
    map_ = a_.map;
    for (size_t c = 0; c < final_.size(); ++c) {
      if (static_cast<int32_t>(c) == a_.free_chain || !relink_[c]) continue;
      if (c < a_.chains.size() && a_.chains[c].kind == ChainKind::kEntry) {
        int32_t e = a_.chains[c].entry;
        if (blanked_.count(e) != 0) continue;
      }
      link(final_[c]);
    }
    std::vector<uint16_t> free;
    for (size_t i = 0; i < pool_.size(); ++i)
      if (!taken_[i]) free.push_back(pool_[i]);
    link(free);
    fit_unlinked_lengths();
    header_ = a_.header;
    QxlHeader& h = header_.header;
    if (a_.label_length >= 0) {
      line("header: label length " + num(h.label_len) + " set to " + num(static_cast<uint32_t>(a_.label_length)));
      h.label_len = static_cast<uint16_t>(a_.label_length);
    }
    if (h.free_groups != free.size() || (!free.empty() && h.first_free != free.front()) || !a_.free_sound)
      line("free chain rebuilt: " + num(free.size()) + (free.size() == 1 ? " group" : " groups") +
           (free.empty() ? std::string() : " from group " + num(free.front())));
    h.free_groups = static_cast<uint16_t>(free.size());
    h.first_free = free.empty() ? 0 : free.front();
    h.root_length = root_length_;
    header_.map0 = map_[0];
  }

  // A chain whose shared groups could not be copied keeps its links, so
  // past its first shared group it runs on through the earlier holder's
  // links as the repair sets them: its length is cut to what that holds.
  void fit_unlinked_lengths() {
    for (size_t i = 1; i < a_.entries.size(); ++i) {
      const Entry& e = a_.entries[i];
      if (e.chain < 0 || relink_[static_cast<size_t>(e.chain)] || blanked_.count(static_cast<int32_t>(i)) != 0) continue;
      DirEntry& slot = slot_of(static_cast<int32_t>(i));
      uint64_t held = uint64_t{groups_reached(slot.first_group)} * a_.geo.group_bytes;
      if (slot.length <= held || (slot.length == 64 && !e.is_dir())) continue;
      uint32_t length = static_cast<uint32_t>(std::max<uint64_t>(held, 64));
      if (e.is_dir()) length -= length % 64;
      slot_line(static_cast<int32_t>(i), shown_name(a_, static_cast<int32_t>(i)) + ": length " + num(slot.length) +
                                             " cut to " + num(length) + ", what its chain holds after the repair");
      slot.length = length;
    }
  }

  // Groups of the chain from `first` under the repaired map, up to a bad
  // link or a loop.
  uint32_t groups_reached(uint16_t first) const {
    std::vector<bool> seen(a_.geo.total_groups, false);
    uint32_t count = 0;
    for (uint32_t g = first; g != 0 && a_.geo.is_data(g) && !seen[g]; g = map_[g]) {
      seen[g] = true;
      ++count;
    }
    return count;
  }

  void link(const std::vector<uint16_t>& groups) {
    for (size_t i = 0; i < groups.size(); ++i) map_[groups[i]] = i + 1 < groups.size() ? groups[i + 1] : 0;
  }

  uint64_t slot_offset(int32_t chain, uint32_t k) const {
    const std::vector<uint16_t>& groups = final_[static_cast<size_t>(chain)];
    uint64_t pos = uint64_t{k} * 64;
    uint64_t index = pos / a_.geo.group_bytes;
    if (index >= groups.size()) return UINT64_MAX;
    return a_.geo.offset_of(groups[index]) + pos % a_.geo.group_bytes;
  }

  void write(uint64_t offset, std::vector<uint8_t> bytes) {
    if (offset == UINT64_MAX || offset + bytes.size() > a_.geo.file_size) {
      plan_.complete = false;  // never past the end of the file
      return;
    }
    plan_.writes.push_back({offset, std::move(bytes)});
  }

  static std::vector<uint8_t> disk_slot(DirEntry e) {
    std::vector<uint8_t> b(kEntryBytes);
    encode_slot(e, b.data());
    return b;
  }

  // A slot made again where an earlier repair left the same one keeps that
  // one's date: the repair's time dates only what is new, and a repair that
  // finds its own work again (lost chains it could not reconnect) must leave
  // it as it was, a second later as well as within the same second.
  std::vector<uint8_t> dated_as_before(uint64_t offset, std::vector<uint8_t> slot) const {
    constexpr size_t kDate = offsetof(DirEntry, date), kDateEnd = kDate + sizeof(DirEntry::date);
    std::vector<uint8_t> there(kEntryBytes);
    if (offset == UINT64_MAX || offset + kEntryBytes > a_.geo.file_size ||
        !read_image(img_, offset, there.data(), there.size()))
      return slot;
    if (std::equal(slot.begin(), slot.begin() + kDate, there.begin()) &&
        std::equal(slot.begin() + kDateEnd, slot.end(), there.begin() + kDateEnd))
      std::copy(there.begin() + kDate, there.begin() + kDateEnd, slot.begin() + kDate);
    return slot;
  }

  void emit_writes() {
    // New groups first, then the slots that name them, then the links, and
    // the header last.
    put_new_slots_in_fresh_groups();
    for (auto& [g, data] : fresh_groups_) write(a_.geo.offset_of(g), data);
    std::vector<int32_t> still_shared = groups_still_shared();
    for (size_t i = 1; i < a_.entries.size(); ++i) {
      const Entry& e = a_.entries[i];
      if (e.adopted) continue;  // written as a new slot below
      int32_t parent_chain = a_.entries[static_cast<size_t>(e.parent)].chain;
      bool changed = blanked_.count(static_cast<int32_t>(i)) != 0 ||
                     (slots_[i] && std::memcmp(&*slots_[i], &e.slot, kEntryBytes) != 0);
      // A slot in a group that two directories still read is the other's
      // slot too: blanking it there would take away the path kept.
      if (changed && (parent_chain < 0 || !relink_[static_cast<size_t>(parent_chain)] ||
                      still_shared[slot_group(parent_chain, e.slot_index)] != kNoChain)) {
        plan_.complete = false;  // its slot lies in groups another directory holds
        leave_slot(static_cast<int32_t>(i), parent_chain, still_shared);
        continue;
      }
      if (blanked_.count(static_cast<int32_t>(i)) != 0) {
        write(slot_offset(parent_chain, e.slot_index), std::vector<uint8_t>(kEntryBytes, 0));
      } else if (slots_[i] && std::memcmp(&*slots_[i], &e.slot, kEntryBytes) != 0) {
        write(slot_offset(parent_chain, e.slot_index), disk_slot(*slots_[i]));
      }
    }
    for (const NewSlot& s : new_slots_) {
      if (s.in_fresh_group) continue;
      uint64_t offset = slot_offset(s.chain, s.index);
      write(offset, dated_as_before(offset, disk_slot(s.slot)));
    }
    std::erase(plan_.lines, std::string());
    emit_map();
    drop_unchanging_writes();
    HeaderBlock old = a_.header_on_disk, now = header_;
    if (!plan_.writes.empty() || std::memcmp(&old.header, &now.header, sizeof old.header) != 0) {
      now.header.access_count = static_cast<uint16_t>(now.header.access_count + 1);
      swap_header(now);
      std::vector<uint8_t> bytes(sizeof now.header);
      std::memcpy(bytes.data(), &now.header, bytes.size());
      write(0, std::move(bytes));
    }
  }

  // A new slot in a group the repair writes whole goes out with that group
  // (a directory made for thousands of lost chains is then a few writes).
  void put_new_slots_in_fresh_groups() {
    for (NewSlot& s : new_slots_) {
      auto it = fresh_groups_.find(slot_group(s.chain, s.index));
      if (it == fresh_groups_.end() || slot_group(s.chain, s.index) == 0) continue;
      encode_slot(s.slot, &it->second[uint64_t{s.index} * 64 % a_.geo.group_bytes]);
      s.in_fresh_group = true;
    }
  }

  // Writes that would put back the bytes already there (a group given to
  // a slot that is then left alone, say) are dropped, so that a repair that
  // changes nothing does not count an access or write an undo file.
  void drop_unchanging_writes() {
    std::vector<uint8_t> now;
    std::erase_if(plan_.writes, [&](const ImageWrite& w) {
      now.resize(w.bytes.size());
      return read_image(img_, w.offset, now.data(), now.size()) && now == w.bytes;
    });
  }

  // Entry i's slot is not written: the lines of its changes give way to one
  // that says why (its place among them, the rest emptied for removal).
  void leave_slot(int32_t i, int32_t parent_chain, const std::vector<int32_t>& still_shared) {
    std::string text = shown_name(a_, i) + ": slot left: " + why_slot_left(i, parent_chain, still_shared);
    auto it = slot_lines_.find(i);
    if (it == slot_lines_.end() || it->second.empty()) return line(std::move(text));
    for (size_t k : it->second) plan_.lines[k].clear();
    plan_.lines[it->second.front()] = "repair: " + std::move(text);
  }

  std::string why_slot_left(int32_t i, int32_t parent_chain, const std::vector<int32_t>& still_shared) const {
    if (parent_chain < 0) return "its directory has no chain";
    uint16_t g = slot_group(parent_chain, a_.entries[static_cast<size_t>(i)].slot_index);
    int32_t other = kNoChain;
    if (g != 0 && still_shared[g] != kNoChain) {
      other = a_.owner[g] == parent_chain ? still_shared[g] : a_.owner[g];
    } else {
      // The directory's own shared groups could not be copied: name the first.
      const Chain& c = a_.chains[static_cast<size_t>(parent_chain)];
      if (c.shared.empty()) return "its directory keeps groups of another chain";
      g = c.groups[c.shared.front()];
      other = a_.owner[g];
    }
    // A group no chain held first (the free chain's, after the relinking).
    std::string holder = other == kNoChain ? std::string("another chain") : chain_holder(a_, other);
    return "its directory shares group " + num(g) + " with " + holder;
  }

  // Groups that stay in two chains: those that a later holder which could
  // not copy them still reaches through the repaired map. For each, that
  // later holder (kNoChain for groups in one chain only).
  std::vector<int32_t> groups_still_shared() const {
    std::vector<int32_t> shared(a_.geo.total_groups, kNoChain);
    std::vector<bool> seen(a_.geo.total_groups, false);
    for (size_t c = 0; c < a_.chains.size(); ++c) {
      const Chain& chain = a_.chains[c];
      if (relink_[c] || chain.shared.empty() || chain.groups.empty()) continue;
      std::fill(seen.begin(), seen.end(), false);
      for (uint32_t g = chain.groups.front(); g != 0 && a_.geo.is_data(g) && !seen[g]; g = map_[g]) {
        seen[g] = true;
        if (a_.owner[g] != static_cast<int32_t>(c)) shared[g] = static_cast<int32_t>(c);
      }
    }
    return shared;
  }

  // The group that holds slot k of a directory's chain (0 past its end).
  uint16_t slot_group(int32_t chain, uint32_t k) const {
    const std::vector<uint16_t>& groups = final_[static_cast<size_t>(chain)];
    uint64_t index = uint64_t{k} * 64 / a_.geo.group_bytes;
    return index < groups.size() ? groups[index] : 0;
  }

  // Changed map words, nearby changes joined into one range.
  void emit_map() {
    constexpr uint32_t kJoinGap = 32;
    uint32_t n = a_.geo.total_groups;
    for (uint32_t g = 0; g < n;) {
      if (map_[g] == a_.map[g]) {
        ++g;
        continue;
      }
      uint32_t end = g + 1, last = g;
      while (end < n && end - last <= kJoinGap) {
        if (map_[end] != a_.map[end]) last = end;
        ++end;
      }
      std::vector<uint8_t> bytes(size_t{last - g + 1} * 2);
      for (uint32_t w = g; w <= last; ++w) store_be16(&bytes[size_t{w - g} * 2], map_[w]);
      write(64 + uint64_t{g} * 2, std::move(bytes));
      g = last + 1;
    }
  }

  struct NewSlot {
    int32_t chain;
    uint32_t index;
    DirEntry slot;
    int32_t entry;
    bool in_fresh_group = false;
  };

  OpenImage& img_;
  const Analysis& a_;
  uint32_t now_;
  RepairPlan plan_;
  std::vector<std::vector<uint16_t>> final_;  // each chain's groups as the repair leaves them
  std::vector<bool> relink_;                  // whose links the repair sets
  std::vector<std::optional<DirEntry>> slots_;
  std::set<int32_t> blanked_;
  std::map<int32_t, std::vector<size_t>> slot_lines_;  // per entry: indices into plan_.lines
  std::map<uint16_t, std::vector<uint8_t>> fresh_groups_;  // whole groups to write
  std::vector<NewSlot> new_slots_;
  std::map<int32_t, GrowingDir> growing_;     // per directory entry: the slots the repair adds
  std::map<int32_t, size_t> adopted_slot_;    // per lost directory put back: its slot in new_slots_
  std::vector<bool> freed_;  // empty groups of lost chains, back to the free chain
  bool any_freed_ = false;
  std::vector<int32_t> lost_;  // lost chains that keep groups
  std::vector<uint16_t> pool_;
  std::vector<bool> taken_;
  size_t next_ = 0;
  size_t available_ = 0;  // groups of the pool not taken, inside the file
  uint32_t root_length_ = 0;
  std::vector<uint16_t> map_;
  HeaderBlock header_{};
};

}  // namespace

RepairPlan plan_repair(OpenImage& img, const Analysis& a, uint32_t ql_now) { return Planner(img, a, ql_now).run(); }

}  // namespace vaultix::check
