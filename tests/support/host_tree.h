// Host folders compared, copied and made without a shell's tools (diff -r,
// cp -rp, mkdir -p), so that the same case runs on every host.
#pragma once

#include <string>

namespace vaultix::test {

// Makes `path` and the folders above it that are missing.
void make_folders(const std::string& path);
// Empty when the two trees hold the same names, kinds and bytes; else the
// first difference found, for the failure message.
std::string tree_difference(const std::string& a, const std::string& b);
// Copies the tree at `from` to `to` (which must not exist), its files'
// modification times kept.
void copy_tree_with_dates(const std::string& from, const std::string& to);

}  // namespace vaultix::test
