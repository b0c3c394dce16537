// A repair worked out in full before anything is written: the byte ranges
// to write, in order, and a line for each repair.
//
// The plan never drops data that an entry or a chain holds: a chain cut at
// a bad link or a loop keeps every group it reached, groups shared by two
// chains are copied for the later one, and groups nothing reaches become
// files in lostfound. New groups come from the free chain; when there are
// too few, that repair is left out and the plan says it is incomplete.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "check/analysis.h"

namespace vaultix::check {

struct ImageWrite {
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
};

struct RepairPlan {
  std::vector<ImageWrite> writes;  // applied in this order
  std::vector<std::string> lines;  // "repair: ..." for each repair
  bool complete = true;            // every fault has its repair in the plan
};

// Plans the repair of what `a` found in img (read here only for the bytes
// of groups to copy). `ql_now` dates the entries the repair makes.
RepairPlan plan_repair(OpenImage& img, const Analysis& a, uint32_t ql_now);

}  // namespace vaultix::check
