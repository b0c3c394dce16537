/*
 * Builds the text the checker prints from a finished analysis, which it only reads. Entry names go
 * through an escaper first, and chains and unnamed slots borrow the name of the entry or directory
 * that holds them. The closing lines take their counts from the analysis; the verbose one also
 * adds up groups chain by chain.
 */
#include "check/report.h"

#include <algorithm>
#include <cstdio>

namespace vaultix::check {

namespace {

// The backslash is escaped too, so an escape in the output always stands for one stored byte: a
// name holding the characters \x41 comes out as \x5Cx41.
std::string printable(const std::string& s) {
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace

std::string shown_name(const Analysis& a, int32_t entry) {
  // The root is tested first because its entry has no name either.
  if (entry == kRootEntry) return "root directory";
  const Entry& e = a.entries[static_cast<size_t>(entry)];
  if (!e.name.empty()) return printable(e.name);
  // Recurses through unnamed directories until a named one or the root, as in "slot 3 of slot 1 of
  // root directory".
  return "slot " + std::to_string(e.slot_index) + " of " + shown_name(a, e.parent);
}

std::string chain_holder(const Analysis& a, int32_t chain) {
  const Chain& c = a.chains[static_cast<size_t>(chain)];
  switch (c.kind) {
    case ChainKind::kHeader:
      return "header and map";
    case ChainKind::kFree:
      return "free chain";
    case ChainKind::kLost:
      return "lost chain";
    default:
      return shown_name(a, c.entry);
  }
}

std::string group_list(const std::vector<uint16_t>& groups) {
  std::vector<uint16_t> sorted = groups;
  std::sort(sorted.begin(), sorted.end());
  std::string out;
  // Each pass prints one run, from i to j: 12, 13, 14, 15, 20 gives i = 0, j = 3 and "12-15", then
  // "20". A repeated group ends a run and is printed again.
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i;
    while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += std::to_string(sorted[i]);
    if (j > i) {
      out += '-';
      out += std::to_string(sorted[j]);
    }
    i = j + 1;
  }
  return out;
}

std::string count_of(uint64_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string summary_line(const std::string& image, const Analysis& a) {
  uint32_t total = a.geo.total_groups;
  // The cap keeps the unsigned total - free from wrapping when the free count exceeds the total.
  uint32_t free = std::min(a.free_count, total);
  return image + ": " + count_of(a.files, "file", "files") + ", " + count_of(a.directories, "directory", "directories") +
         ", " + std::to_string(total - free) + "/" + std::to_string(total) + " groups in use, " + std::to_string(free) +
         " free";
}

std::vector<std::string> verbose_lines(const Analysis& a) {
  uint32_t dir_groups = 0, file_groups = 0, lost = 0, shared = 0;
  for (const Chain& c : a.chains) {
    // Shared groups are left out of the chain's own kind: a file chain of 5 groups with 2 shared
    // adds 3 to file and 2 to shared.
    uint32_t n = static_cast<uint32_t>(c.groups.size() - c.shared.size());
    shared += static_cast<uint32_t>(c.shared.size());
    if (c.kind == ChainKind::kLost) lost += n;
    if (c.kind == ChainKind::kRoot) dir_groups += n;
    if (c.kind == ChainKind::kEntry) {
      const Entry& e = a.entries[static_cast<size_t>(c.entry)];
      (e.is_dir() ? dir_groups : file_groups) += n;
    }
  }
  return {
      "files: " + std::to_string(a.files) + ", directories: " + std::to_string(a.directories),
      "groups: " + std::to_string(a.geo.header_groups) + " header and map, " + std::to_string(dir_groups) +
          " directory, " + std::to_string(file_groups) + " file, " + std::to_string(a.free_count) + " free, " +
          std::to_string(lost) + " lost, " + std::to_string(shared) + " shared",
  };
}

}  // namespace vaultix::check
