// The words of the checker's output: names of entries and lists of groups
// as problem and repair lines show them, and the summary lines.
//
// These lines are an interface that scripts read, so every wording lives
// here or at the one place that writes it, and none changes lightly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "check/analysis.h"

namespace vaultix::check {

// An entry's full name for a message: bytes outside printable ASCII as
// \xHH, "root directory" for the root, and "slot K of DIR" for a slot
// without a name.
std::string shown_name(const Analysis& a, int32_t entry);

// The holder of a chain: an entry's name, "free chain", "header", "lost chain".
std::string chain_holder(const Analysis& a, int32_t chain);

// Groups in ascending runs: "12-15, 20".
std::string group_list(const std::vector<uint16_t>& groups);

// A count with its noun in agreement: "1 file", "2 files", "0 files".
std::string count_of(uint64_t n, const std::string& one, const std::string& many);

// "IMAGE: N files, N directories, U/T groups in use, F free" ("1 file",
// "1 directory").
std::string summary_line(const std::string& image, const Analysis& a);

// The counts -v adds: what is sound, groups per kind.
std::vector<std::string> verbose_lines(const Analysis& a);

}  // namespace vaultix::check
