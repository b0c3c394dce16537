/*
 * Compares and copies host folder trees with std::filesystem. A comparison walks both trees
 * together and stops at the first difference, returned as a path relative to the roots with its
 * reason; an empty string means equal and is also what lets the recursion go on.
 */
#include "support/host_tree.h"

#include <filesystem>
#include <map>

#include "support/host_path.h"
#include "support/image_check.h"

namespace vaultix::test {

namespace fs = std::filesystem;

void make_folders(const std::string& path) { fs::create_directories(fs_path(path)); }

namespace {

// Names in a folder (as UTF-8) with whether each is a folder.
std::map<std::string, bool> entries_of(const fs::path& folder) {
  // The map sorts the names, so which difference is found first does not depend on the order in
  // which the host lists a folder.
  std::map<std::string, bool> entries;
  for (const fs::directory_entry& e : fs::directory_iterator(folder))
    entries[utf8_of(e.path().filename())] = e.is_directory();
  return entries;
}

std::string difference_in(const fs::path& a, const fs::path& b, const std::string& shown) {
  std::map<std::string, bool> in_a = entries_of(a), in_b = entries_of(b);
  for (const auto& [name, is_dir] : in_a) {
    std::string here = shown + name;
    auto other = in_b.find(name);
    if (other == in_b.end()) return here + ": only in the first";
    if (other->second != is_dir) return here + ": a folder in one, a file in the other";
    std::string inner = is_dir ? difference_in(a / fs_path(name), b / fs_path(name), here + "/")
                               : (read_file(utf8_of(a / fs_path(name))) == read_file(utf8_of(b / fs_path(name)))
                                      ? ""
                                      : here + ": the bytes differ");
    if (!inner.empty()) return inner;
  }
  // Names found in both folders were compared above, so only those absent from the first are left
  // to report.
  for (const auto& [name, is_dir] : in_b)
    if (in_a.count(name) == 0) return shown + name + ": only in the second";
  return "";
}

}  // namespace

std::string tree_difference(const std::string& a, const std::string& b) {
  return difference_in(fs_path(a), fs_path(b), "");
}

void copy_tree_with_dates(const std::string& from, const std::string& to) {
  fs::copy(fs_path(from), fs_path(to), fs::copy_options::recursive);
  // The walk goes over the source, whose dates are the ones wanted, and finds each copy by its
  // relative path. Folders are skipped and do not keep their dates.
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(fs_path(from))) {
    if (!e.is_regular_file()) continue;
    fs::last_write_time(fs_path(to) / fs::relative(e.path(), fs_path(from)), e.last_write_time());
  }
}

}  // namespace vaultix::test
