// The one pass of the analysis over an image: the walker and the state
// it keeps per group while it claims chains. Private to src/check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "check/analysis.h"
#include "check/dir_shape.h"
#include "image/group.h"

namespace vaultix::check {

inline std::string num(uint64_t v) { return std::to_string(v); }

// A slot's name as the checker shows it: at most 36 bytes, and for a
// damaged length above 36 what comes before the zero padding.
std::string stored_name(const DirEntry& slot);

// One pass over the image, in walk order: header, root, the tree depth
// first in slot order, the free chain, then what nothing reached.
class Analyser {
 public:
  Analyser(OpenImage& img, Analysis& a) : img_(img), a_(a) {}

  void run();

 private:
  bool unusable(std::string text);
  bool check_header();
  void check_label();
  void load_map();
  void check_links();
  void claim_header_chain();
  uint64_t groups_needed(int32_t e) const;
  int32_t walk_chain(ChainKind kind, int32_t e, GroupNo first);
  void report_shared(int32_t id);
  void check_length(Entry& e, const Chain& c);
  void make_root();
  std::vector<uint8_t> dir_bytes(int32_t dir);
  std::vector<int32_t> read_slots(int32_t dir);
  std::vector<int32_t> add_slots(int32_t dir, const std::vector<uint8_t>& data, size_t from);
  std::vector<int32_t> read_own_slots(int32_t dir);
  void check_name(Entry& e, const std::string& parent_name);
  bool visit_entry(int32_t i, bool again = false);
  bool judge_directory(int32_t i, bool again);
  void descend(std::vector<int32_t> children);
  void walk_tree();
  void walk_deferred();
  // What the walk left out of the tree (orphans.cc): slots found by name
  // that are no entries, slots a directory's cut length hides, files whose
  // type hides a directory, and lost chains that are directories.
  void settle_dead_slots();
  void restore_cut_directories();
  void restore_directory_types();
  void adopt_lost_directories();
  void settle_orphans();
  std::vector<uint8_t> unclaimed_bytes(uint16_t first, uint64_t max_bytes, bool lost_only) const;
  bool chain_is_unowned(uint16_t first) const;
  std::vector<uint16_t> unowned_tail(const Chain& c) const;
  void claim_tail(int32_t id, const std::vector<uint16_t>& tail, uint64_t bytes);
  int32_t parent_for(const std::string& name) const;
  void report_past_end();
  void walk_free_chain();
  void settle_run_on_chains();
  std::vector<bool> linked_from_unheld() const;
  void gather_lost_groups();
  int32_t walk_lost(GroupNo first);
  void find_duplicate_names();
  void problem(std::string text, bool warning = false) { a_.problems.push_back({std::move(text), warning}); }
  int32_t index_of(const Entry& e) const { return static_cast<int32_t>(&e - a_.entries.data()); }

  struct Frame {
    std::vector<int32_t> children;
    size_t next = 0;
  };

  OpenImage& img_;
  Analysis& a_;
  std::vector<uint32_t> stamp_;  // per group: the chain walk that last passed it, plus one
  std::vector<bool> bad_link_;
  std::vector<bool> loop_told_;
  std::vector<int32_t> dir_at_;  // per group: the directory that starts there
  // Slots that are not live but name something (below 64 bytes, with a
  // name or a first group) or hold a length without a name: settled once
  // every chain of the tree and the free chain is claimed.
  struct DeadSlot {
    int32_t parent;
    uint32_t slot_index;
    DirEntry slot;
  };
  std::vector<DeadSlot> dead_;
  size_t settled_dead_ = 0;
  std::vector<int32_t> deferred_;  // directories whose slots' names disagree with theirs
  uint32_t shared_budget_ = 0;   // groups held by another chain that walks may still pass
};

}  // namespace vaultix::check
