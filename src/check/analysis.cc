#include "check/analysis.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "check/analyser.h"
#include "check/geometry_fit.h"
#include "check/report.h"
#include "image/chain.h"
#include "image/geometry.h"
#include "image/map.h"

namespace vaultix::check {

size_t Analysis::fault_count() const {
  return static_cast<size_t>(
      std::count_if(problems.begin(), problems.end(), [](const Problem& p) { return !p.warning; }));
}

void Analyser::run() {
  if (!check_header()) return;
  check_label();
  load_map();
  check_links();
  claim_header_chain();
  walk_tree();
  report_past_end();
  walk_free_chain();
  settle_run_on_chains();
  settle_orphans();
  gather_lost_groups();
  find_duplicate_names();
}

// A length word past the label's 20 bytes: the label's own length, as
// vaultix reads the label (up to a NUL, without trailing blanks), is the
// evidence for the right one.
void Analyser::check_label() {
  uint16_t len = a_.header.header.label_len;
  if (len <= kMaxLabelLen) return;
  a_.label_length = static_cast<int32_t>(label_text(img_.header).size());
  problem("header: label length " + num(len) + " above " + num(kMaxLabelLen));
}

bool Analyser::unusable(std::string text) {
  problem("header: " + text);
  a_.unusable = true;
  return false;
}

bool Analyser::check_header() {
  const QxlHeader& h = a_.header.header;
  uint32_t spg = h.sectors_per_group, n = h.total_groups;
  switch (header_use(spg, n)) {
    case HeaderUse::kBadGroupSize: return unusable("group size of " + num(spg) + " sectors cannot be used");
    case HeaderUse::kNoGroups: return unusable("the image has no groups");
    case HeaderUse::kUsable: break;
  }
  Geometry& geo = a_.geo;
  geo.group_bytes = spg * kSectorBytes;
  geo.total_groups = n;
  if (map_end(n) > geo.file_size)
    return unusable("map of " + count_of(n, "group", "groups") + " does not fit the file of " +
                    count_of(geo.file_size, "byte", "bytes"));
  geo.header_groups = first_data_group(geo.group_bytes, n);
  if (!geo.is_data(h.root_group))
    return unusable("root directory at group " + num(h.root_group) + " outside the data groups");
  if (uint64_t{n} * geo.group_bytes > geo.file_size) {
    problem("header: file of " + count_of(geo.file_size, "byte", "bytes") + " ends before its " +
            count_of(n, "group", "groups") + " (" + num(uint64_t{n} * geo.group_bytes) + " bytes)");
    a_.file_short = true;
  }
  return true;
}

void Analyser::load_map() {
  uint32_t n = a_.geo.total_groups;
  const MapWords& words = load_whole_map(img_);
  a_.map.resize(n);
  for (uint32_t g = 0; g < n; ++g) a_.map[g] = swap16(words[g]);
  a_.owner.assign(n, kNoChain);
  stamp_.assign(n, 0);
  bad_link_.assign(n, false);
  loop_told_.assign(n, false);
  dir_at_.assign(n, -1);
  shared_budget_ = n;
  // A chain per entry and per lost chain, an entry per group in use, as a
  // guess: growing these one doubling after another costs a tree of many
  // small files more than its walk.
  a_.chains.reserve(n - std::min(n, uint32_t{a_.header.header.free_groups}) + 4);
  a_.entries.reserve(a_.chains.capacity());
  a_.problems.reserve(64);
}

// Every link of a data group points to a data group or ends its chain.
void Analyser::check_links() {
  const Geometry& geo = a_.geo;
  for (uint32_t g = geo.header_groups; g < geo.total_groups; ++g) {
    uint16_t link = a_.map[g];
    if (link >= geo.total_groups) {
      problem("map: group " + num(g) + " links to " + num(link) + ", outside the image");
      bad_link_[g] = true;
    } else if (link != 0 && link < geo.header_groups) {
      problem("map: group " + num(g) + " links to " + num(link) + ", inside the header and map");
      bad_link_[g] = true;
    }
  }
}

// The header and map lie in groups 0, 1, ... linked in ascending order.
// A chain that runs on past the smallest number that holds them is kept
// as it is, as long as it ends before the root directory; one whose last
// link is wrong keeps its length, and only that link is set right.
void Analyser::claim_header_chain() {
  Geometry& geo = a_.geo;
  uint32_t end = 0;
  while (end + 1 < geo.total_groups && a_.map[end] == end + 1) ++end;
  uint32_t root = a_.header.header.root_group;
  if (end + 1 >= geo.header_groups && end + 1 <= root) {
    // Not data after all: their links are the header chain's own. The last
    // one's link is wrong (that is where the chain stopped), so a data chain
    // that runs into it must still stop there.
    for (uint32_t g = geo.header_groups; g < end; ++g) bad_link_[g] = false;
    geo.header_groups = end + 1;
  }
  for (uint32_t g = 0; g < geo.header_groups; ++g) {
    uint32_t want = g + 1 < geo.header_groups ? g + 1 : 0;
    if (a_.map[g] != want) {
      problem("map: header group " + num(g) + " links to " + num(a_.map[g]) + ", not " + num(want));
      a_.header_map_wrong = true;
    }
  }
  Chain header;
  header.kind = ChainKind::kHeader;
  for (uint32_t g = 0; g < geo.header_groups; ++g) {
    header.groups.push_back(static_cast<uint16_t>(g));
    a_.owner[g] = kHeaderChain;
  }
  a_.chains.push_back(std::move(header));
}

// The groups an entry's length needs: a chain that runs on past them is
// cut there, and what follows is its holder's, the free chain's or lost.
uint64_t Analyser::groups_needed(int32_t e) const {
  uint64_t length = a_.entries[static_cast<size_t>(e)].slot.length;
  // A slot below a live length (one settle_dead_slots may make live again)
  // no longer tells how long its file was: its whole chain may be data.
  if (e != kRootEntry && length < kEntryBytes) return UINT64_MAX;
  return std::max<uint64_t>(1, (length + a_.geo.group_bytes - 1) / a_.geo.group_bytes);
}

// Follows the chain from `first` for entry `e`, as far as its length needs,
// claiming every group no chain holds yet. Groups another chain holds are
// followed only while the image has free groups enough to copy them all
// (more could never be copied): past that a chain ends at its first such
// group, so that every walk together passes each group a bounded number of
// times, however the map links them.
int32_t Analyser::walk_chain(ChainKind kind, int32_t e, GroupNo first) {
  int32_t id = static_cast<int32_t>(a_.chains.size());
  a_.chains.push_back({});
  Chain& c = a_.chains.back();
  c.kind = kind;
  c.entry = e;
  uint64_t needed = groups_needed(e);
  uint32_t mark = static_cast<uint32_t>(id) + 1;
  uint32_t g = group_word(first);  // the tables below are indexed by group
  while (g != 0) {
    if (a_.owner[g] != kNoChain && shared_budget_ == 0) {
      c.cut = true;
      break;
    }
    stamp_[g] = mark;
    if (a_.owner[g] == kNoChain) {
      a_.owner[g] = id;
    } else {
      --shared_budget_;
      c.shared.push_back(static_cast<uint32_t>(c.groups.size()));
    }
    c.groups.push_back(static_cast<uint16_t>(g));
    if (bad_link_[g]) {
      c.cut = true;
      break;
    }
    uint32_t next = a_.map[g];
    if (next >= a_.geo.total_groups) {  // every such link is flagged above; never follow one
      c.cut = true;
      break;
    }
    if (next != 0 && stamp_[next] == mark) {
      if (!loop_told_[g]) {
        problem(chain_holder(a_, id) + ": chain loops: group " + num(g) + " links back to " + num(next));
        loop_told_[g] = true;
      }
      c.cut = true;
      break;
    }
    if (next != 0 && c.groups.size() >= needed) {
      c.run_on = next;  // settled by settle_run_on_chains
      c.cut = true;
      break;
    }
    g = next;
  }
  return id;
}

// Once every entry and the free chain hold their groups: a chain's run on
// past its length through groups no chain holds, to a 0 link, is surplus
// the entry keeps; one that reaches another chain's groups (the free
// chain's, another entry's, a map overwritten) is cut at the length.
void Analyser::settle_run_on_chains() {
  for (size_t k = 0; k < a_.chains.size(); ++k) {
    Chain& c = a_.chains[k];
    if (c.run_on == 0) continue;
    uint16_t last = c.groups.back();
    if (chain_is_unowned(static_cast<uint16_t>(c.run_on))) {
      for (uint32_t g = c.run_on; g != 0; g = a_.map[g]) {
        a_.owner[g] = static_cast<int32_t>(k);
        c.groups.push_back(static_cast<uint16_t>(g));
      }
      c.cut = false;
    } else {
      problem(chain_holder(a_, static_cast<int32_t>(k)) + ": chain runs on past its length: group " + num(last) +
              " links to " + num(c.run_on));
    }
    c.run_on = 0;
  }
}

void Analyser::report_shared(int32_t id) {
  const Chain& c = a_.chains[static_cast<size_t>(id)];
  // One line per earlier holder, its groups in ascending runs.
  std::vector<int32_t> holders;
  for (uint32_t pos : c.shared) {
    int32_t h = a_.owner[c.groups[pos]];
    if (std::find(holders.begin(), holders.end(), h) == holders.end()) holders.push_back(h);
  }
  for (int32_t h : holders) {
    std::vector<uint16_t> groups;
    for (uint32_t pos : c.shared)
      if (a_.owner[c.groups[pos]] == h) groups.push_back(c.groups[pos]);
    problem(chain_holder(a_, id) + ": group" + (groups.size() > 1 ? "s " : " ") + group_list(groups) + " also in " +
            chain_holder(a_, h));
  }
}

// The length an entry's chain can back, cut to whole slots for a directory.
void Analyser::check_length(Entry& e, const Chain& c) {
  uint64_t held = uint64_t{c.groups.size()} * a_.geo.group_bytes;
  uint32_t length = e.slot.length;
  // A file without content may have no group at all.
  if (length > held && !(length == 64 && !e.is_dir())) {
    problem(shown_name(a_, index_of(e)) + ": length " + num(length) + ", chain holds " + num(c.groups.size()) +
            " group" + (c.groups.size() == 1 ? "" : "s") + " (" + num(held) + " bytes)");
    length = static_cast<uint32_t>(std::max<uint64_t>(held, 64));
  }
  if (e.is_dir() && length % 64 != 0) {
    if (length == e.slot.length)
      problem(shown_name(a_, index_of(e)) + ": directory length " + num(length) + " is not whole slots");
    length -= length % 64;
  }
  e.new_length = length;
}

void Analyser::walk_free_chain() {
  const QxlHeader& h = a_.header.header;
  const Geometry& geo = a_.geo;
  int32_t id = static_cast<int32_t>(a_.chains.size());
  a_.chains.push_back({});
  a_.chains.back().kind = ChainKind::kFree;
  a_.free_chain = id;
  uint32_t mark = static_cast<uint32_t>(id) + 1;
  uint32_t g = h.first_free;
  if (h.free_groups == 0 && g == 0) return;
  if (!geo.is_data(g)) {
    problem("header: first free group " + num(g) + " outside the data groups");
    a_.free_sound = false;
    g = 0;
  }
  std::vector<uint16_t>& groups = a_.chains.back().groups;
  while (g != 0) {
    if (a_.owner[g] != kNoChain) {
      problem("free chain: runs into group " + num(g) + " of " + chain_holder(a_, a_.owner[g]));
      a_.free_sound = false;
      break;
    }
    stamp_[g] = mark;
    a_.owner[g] = id;
    groups.push_back(static_cast<uint16_t>(g));
    if (bad_link_[g]) {
      a_.free_sound = false;
      break;
    }
    uint32_t next = a_.map[g];
    if (next >= a_.geo.total_groups) {  // flagged above; never followed
      a_.free_sound = false;
      break;
    }
    if (next != 0 && stamp_[next] == mark) {
      problem("free chain: loops: group " + num(g) + " links back to " + num(next));
      a_.free_sound = false;
      break;
    }
    g = next;
  }
  a_.free_count = static_cast<uint32_t>(groups.size());
  if (groups.size() != h.free_groups) {
    problem("header: free count " + num(h.free_groups) + ", free chain holds " + num(groups.size()) + " group" +
            (groups.size() == 1 ? "" : "s"));
    a_.free_sound = false;
  }
}

// Per group: whether a group no chain holds links to it, through a sound
// link, while it is unheld too (so it is no lost chain's first group).
std::vector<bool> Analyser::linked_from_unheld() const {
  const Geometry& geo = a_.geo;
  std::vector<bool> linked(geo.total_groups, false);
  for (uint32_t g = geo.header_groups; g < geo.total_groups; ++g) {
    uint16_t next = a_.map[g];
    if (a_.owner[g] == kNoChain && !bad_link_[g] && next != 0 && a_.owner[next] == kNoChain) linked[next] = true;
  }
  return linked;
}

// Groups no chain reached, gathered into the chains their links make:
// each starts at a group that no other lost group links to (or, for a
// ring, at its lowest group).
void Analyser::gather_lost_groups() {
  const Geometry& geo = a_.geo;
  std::vector<bool> linked = linked_from_unheld();
  size_t starts = 0;
  for (uint32_t g = geo.header_groups; g < geo.total_groups; ++g) starts += a_.owner[g] == kNoChain && !linked[g];
  a_.problems.reserve(a_.problems.size() + starts);
  a_.chains.reserve(a_.chains.size() + starts);
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t g = geo.header_groups; g < geo.total_groups; ++g) {
      if (a_.owner[g] != kNoChain || (pass == 0 && linked[g])) continue;
      int32_t id = walk_lost(group_no(static_cast<uint16_t>(g)));
      const Chain& c = a_.chains[static_cast<size_t>(id)];
      problem("lost chain at group " + num(g) + ": " + num(c.groups.size()) + " group" +
              (c.groups.size() == 1 ? "" : "s") + " reached by no entry");
      a_.lost_chains.push_back(id);
    }
  }
}

int32_t Analyser::walk_lost(GroupNo first) {
  int32_t id = static_cast<int32_t>(a_.chains.size());
  a_.chains.push_back({});
  Chain& c = a_.chains.back();
  c.kind = ChainKind::kLost;
  uint32_t g = group_word(first);
  while (g != 0 && a_.owner[g] == kNoChain) {
    a_.owner[g] = id;
    c.groups.push_back(static_cast<uint16_t>(g));
    if (bad_link_[g]) break;
    g = a_.map[g];
  }
  return id;
}

// What a cut took from each entry: its groups that do not lie wholly
// inside the file, which read as zeros and are zeros once it is extended.
void Analyser::report_past_end() {
  if (!a_.file_short) return;
  for (size_t i = 0; i < a_.entries.size(); ++i) {
    const Entry& e = a_.entries[i];
    if (e.chain == kNoChain) continue;
    std::vector<uint16_t> past;
    for (uint16_t g : a_.chains[static_cast<size_t>(e.chain)].groups)
      if (!a_.geo.in_file(g)) past.push_back(g);
    if (past.empty()) continue;
    problem(shown_name(a_, static_cast<int32_t>(i)) + ": group" + (past.size() > 1 ? "s " : " ") + group_list(past) +
            " past the end of the file (zeros)");
  }
}

void Analyser::find_duplicate_names() {
  // The names stay where they are while this runs: views, not copies.
  std::unordered_map<std::string_view, int32_t> seen;
  seen.reserve(a_.entries.size());
  for (size_t i = 1; i < a_.entries.size(); ++i) {
    const Entry& e = a_.entries[i];
    if (e.blank || e.name.empty()) continue;
    auto [it, fresh] = seen.emplace(e.name, static_cast<int32_t>(i));
    if (!fresh)
      problem(shown_name(a_, static_cast<int32_t>(i)) + ": name also used by an entry of " +
              shown_name(a_, a_.entries[static_cast<size_t>(it->second)].parent));
  }
}
namespace {

std::string sectors(uint32_t n) { return num(n) + (n == 1 ? " sector" : " sectors"); }

// One line per figure of the header that does not fit, and the fitting
// figures put in the analysis's header: the repair writes them.
void report_fitted_geometry(Analysis& a, const GeometryFit& fit) {
  QxlHeader& h = a.header.header;
  auto say = [&](const std::string& text) { a.problems.push_back({"header: " + text}); };
  if (h.sectors_per_group != fit.sectors_per_group)
    say("group size " + sectors(h.sectors_per_group) + " does not fit the image; " + sectors(fit.sectors_per_group) +
        (fit.sectors_per_group == 1 ? " fits" : " fit"));
  if (h.total_groups != fit.total_groups)
    say("total groups " + num(h.total_groups) + " does not fit the image; " + num(fit.total_groups) +
        (fit.total_groups == 1 ? " fits" : " fit"));
  if (h.map_sectors != fit.map_sectors)
    say("map size " + sectors(h.map_sectors) + " does not fit the image; " + sectors(fit.map_sectors) +
        (fit.map_sectors == 1 ? " fits" : " fit"));
  h.sectors_per_group = fit.sectors_per_group;
  h.total_groups = fit.total_groups;
  h.map_sectors = fit.map_sectors;
}

// The library's reads of this run follow the geometry that fits.
void adopt_fitted_geometry(OpenImage& img, const HeaderBlock& block) {
  img.header = block.header;
  img.header.group_bytes = static_cast<uint16_t>(block.header.sectors_per_group * kSectorBytes);
  img.map0 = block.map0;
  drop_map_cache(img);
}

}  // namespace

Analysis analyse_image(OpenImage& img, uint64_t file_size) {
  Analysis a;
  a.geo.file_size = file_size;
  drop_map_cache(img);
  img.dirs.clear();
  if (!read_image(img, 0, &a.header, sizeof a.header)) return a;
  swap_header(a.header);
  if (std::memcmp(a.header.header.id, "QLWA", 4) != 0) {
    a.not_qxl = true;
    return a;
  }
  a.header_on_disk = a.header;
  // The library's own reads need the header in its in-memory form; one it
  // cannot use is a problem to report here, not a fault.
  const QxlHeader& h = a.header.header;
  if (usable_header(h.sectors_per_group, h.total_groups) && !load_header(img)) return a;
  GeometryFit fit = fit_geometry(img, h, file_size);
  if (!img.status.ok()) return a;
  if (fit.found) {
    report_fitted_geometry(a, fit);
    adopt_fitted_geometry(img, a.header);
  } else if (!fit.header_fits && usable_header(h.sectors_per_group, h.total_groups) &&
             uint64_t{h.total_groups} * h.sectors_per_group * kSectorBytes < file_size) {
    // No other geometry fits either: the header is believed, and its links
    // past its groups are cut as any link outside the image. Nothing is
    // extended, and the bytes after its groups are left alone (a format
    // over a longer image stopped before its map is written leaves this).
    a.problems.push_back({"warning: header: its map links past its " + num(h.total_groups) +
                              " groups into the rest of the file; no other geometry fits",
                          true});
  } else if (!fit.header_fits && usable_header(h.sectors_per_group, h.total_groups)) {
    a.problems.push_back({"header: group size of " + num(h.sectors_per_group) + " sectors and " +
                          num(h.total_groups) + " groups do not fit the file of " + num(file_size) + " bytes"});
    a.unusable = true;
    return a;
  }
  Analyser(img, a).run();
  return a;
}

}  // namespace vaultix::check
