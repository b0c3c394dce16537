/*
 * Takes paths apart by finding the root first and then searching for separators only behind it, so
 * that a root is never split or returned as a component. All of it works on the bytes of the
 * string under the rules passed in.
 */
#include "image/host_path.h"

namespace vaultix {

namespace {

bool is_drive(const std::string& path) {
  if (path.size() < 2 || path[1] != ':') return false;
  char c = path[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Past the component starting at `from` and one separator after it.
size_t past_component(const std::string& path, size_t from, PathRules rules) {
  while (from < path.size() && !is_separator(path[from], rules)) ++from;
  // Without a separator the result is the path's length, so a second call from there stays in
  // range.
  return from < path.size() ? from + 1 : from;
}

size_t windows_root_length(const std::string& path) {
  const PathRules w = PathRules::kWindows;
  // For "\\server\share\x" the inner call returns 9, the start of "share", and the outer one 15,
  // the root with its last separator.
  if (path.size() >= 2 && is_separator(path[0], w) && is_separator(path[1], w))
    return past_component(path, past_component(path, 2, w), w);  // \\server\share
  // "C:\x" has a root of 3, "C:x" one of 2.
  if (is_drive(path)) return path.size() > 2 && is_separator(path[2], w) ? 3 : 2;
  return !path.empty() && is_separator(path[0], w) ? 1 : 0;
}

}  // namespace

bool is_separator(char c, PathRules rules) { return c == '/' || (rules == PathRules::kWindows && c == '\\'); }

size_t root_length(const std::string& path, PathRules rules) {
  if (rules == PathRules::kWindows) return windows_root_length(path);
  return !path.empty() && path[0] == '/' ? 1 : 0;
}

size_t last_component_start(const std::string& path, PathRules rules) {
  size_t root = root_length(path, rules);
  // The byte before i is tested, so i itself is the component's start; stopping at the root keeps
  // its separators out of the search.
  for (size_t i = path.size(); i > root; --i)
    if (is_separator(path[i - 1], rules)) return i;
  return root;
}

std::string last_component(const std::string& path, PathRules rules) {
  size_t root = root_length(path, rules);
  size_t end = path.size();
  while (end > root && is_separator(path[end - 1], rules)) --end;
  // Trailing separators must go first, or last_component_start would return the end of the path
  // and the name would come out empty.
  std::string kept = path.substr(0, end);
  size_t from = last_component_start(kept, rules);
  return kept.substr(from);
}

char separator_for(const std::string& dir, PathRules rules) {
  if (rules == PathRules::kPosix) return '/';
  size_t cut = dir.find_last_of("/\\");
  return cut == std::string::npos ? '/' : dir[cut];
}

std::string join_path(const std::string& dir, const std::string& name, PathRules rules) {
  if (!dir.empty() && is_separator(dir.back(), rules)) return dir + name;
  // Only a bare drive qualifies; "C:a" is longer and gets a separator.
  if (rules == PathRules::kWindows && dir.size() == 2 && is_drive(dir)) return dir + name;
  return dir + separator_for(dir, rules) + name;
}

}  // namespace vaultix
