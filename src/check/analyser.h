// The one pass of the analysis over an image: the walker and the state
// it keeps per group while it claims chains. Private to src/check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "check/analysis.h"
#include "image/group.h"

namespace vaultix::check {

inline std::string num(uint64_t v) { return std::to_string(v); }

// One pass over the image, in walk order: header, root, the tree depth
// first in slot order, the free chain, then what nothing reached.
class Analyser {
 public:
  Analyser(OpenImage& img, Analysis& a) : img_(img), a_(a) {}

  void run();

 private:
  bool unusable(std::string text);
  bool check_header();
  void load_map();
  void check_links();
  void claim_header_chain();
  uint64_t groups_needed(int32_t e) const;
  int32_t walk_chain(ChainKind kind, int32_t e, GroupNo first);
  void report_shared(int32_t id);
  void check_length(Entry& e, const Chain& c);
  void make_root();
  std::vector<int32_t> read_slots(int32_t dir);
  std::vector<int32_t> read_own_slots(int32_t dir);
  void check_name(Entry& e, const std::string& parent_name);
  bool visit_entry(int32_t i);
  void walk_tree();
  void report_past_end();
  void walk_free_chain();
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
  uint32_t shared_budget_ = 0;   // groups held by another chain that walks may still pass
};

}  // namespace vaultix::check
