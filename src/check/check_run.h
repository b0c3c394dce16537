// One run of vaultix-check on one image: open and lock it, check, and with
// repair plan, save the undo file, write and check again; or write an undo
// file back. Problem, repair and summary lines go to `out`, failures of the
// run itself to standard error. The result is the exit status, one of:
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "image/env.h"

namespace vaultix::check {

inline constexpr int kExitClean = 0;     // no problems
inline constexpr int kExitRepaired = 1;  // problems found and all repaired
inline constexpr int kExitLeft = 4;      // problems left unrepaired
inline constexpr int kExitOperational = 8;
inline constexpr int kExitUsage = 16;

struct CheckOptions {
  std::string image;
  bool repair = false;
  bool verbose = false;
  std::string undo_path;   // empty: IMAGE.undo
  std::string apply_undo;  // non-empty: write this undo file back instead
  bool force = false;      // write it back even onto an image that does not hold the repair
  Env* env = nullptr;      // null: default_env() (tests fail its transfers)
  // The time of the repair in QL seconds, as dates of the entries it makes;
  // null: the host's clock (tests move it).
  std::function<uint32_t()> ql_now;
};

int run_check(const CheckOptions& options, FILE* out);

}  // namespace vaultix::check
