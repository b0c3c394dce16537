/*
 * Maps names byte by byte in both directions around one shared test of what counts as an escape.
 * Reading a host name decodes whatever unescape_at accepts, and writing one asks the same function
 * whether a '%' would be misread, so the two must change together. The round-trip check runs both,
 * while the search for a free name uses only the writing side and the caller's predicate.
 */
#include "dir/host_names.h"

#include <cctype>
#include <cstring>

namespace vaultix {

namespace {

// What Windows keeps out of a name, beside the '/' and NUL every host does.
constexpr char kWindowsOnly[] = "\\:*?\"<>|";

bool needs_escape(char c, PathRules rules) {
  if (c == '/' || c == '\0') return true;
  // strchr also matches the terminating NUL, but that byte has already been answered above.
  return rules == PathRules::kWindows && std::strchr(kWindowsOnly, c) != nullptr;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

void escape_into(std::string& out, char c) {
  static const char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[static_cast<unsigned char>(c) >> 4];
  out += kHex[static_cast<unsigned char>(c) & 15];
}

// The byte the escape at s[i] stands for, or -1 when none of ours starts there.
int unescape_at(const std::string& s, size_t i, PathRules rules) {
  if (s[i] != '%' || i + 2 >= s.size()) return -1;
  int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
  // The bytes escaped here all lie below 0x80, so their first digit is decimal.
  if (hi < 0 || lo < 0 || !std::isdigit(static_cast<unsigned char>(s[i + 1]))) return -1;
  char byte = static_cast<char>(hi * 16 + lo);
  if (byte == '%' || byte == '.' || needs_escape(byte, rules)) return static_cast<unsigned char>(byte);
  return -1;
}

}  // namespace

std::string host_name(const std::string& full, const std::string& dir_full, PathRules rules) {
  std::string part = full;
  // The size test keeps a remainder from being empty: "a_" inside "a" stays "a_".
  if (!dir_full.empty() && full.size() > dir_full.size() + 1 && full.compare(0, dir_full.size(), dir_full) == 0 &&
      full[dir_full.size()] == '_')
    part = full.substr(dir_full.size() + 1);
  bool dots_only = part == "." || part == ".." || part.empty();
  // Built from the end: whether a '%' must be escaped depends on what
  // shows after it.
  std::string out;
  for (size_t i = part.size(); i-- > 0;) {
    char c = part[i];
    std::string shown(1, c);
    // `out` already holds the shown form of what follows, so the QL name "%2F" turns into "%252F",
    // while the '%' in "100%" stays bare.
    if (needs_escape(c, rules) || (c == '.' && dots_only) || (c == '%' && unescape_at(c + out, 0, rules) >= 0)) {
      shown.clear();
      escape_into(shown, c);
    }
    out.insert(0, shown);
  }
  return out;
}

std::string ql_full_name(const std::string& host, const std::string& dir_full, PathRules rules) {
  std::string part;
  for (size_t i = 0; i < host.size(); ++i) {
    int byte = unescape_at(host, i, rules);
    if (byte < 0) {
      part += host[i];
    } else {
      part += static_cast<char>(byte);
      // Stepping over both digits means decoded bytes are not scanned again: "%252F" gives "%2F",
      // not '/'.
      i += 2;
    }
  }
  return dir_full.empty() ? part : dir_full + "_" + part;
}

bool shows_as_itself(const std::string& host, const std::string& dir_full, PathRules rules) {
  return host_name(ql_full_name(host, dir_full, rules), dir_full, rules) == host;
}

std::string free_host_name(const std::function<bool(const std::string&)>& taken, const std::string& full,
                           const std::string& dir_full, PathRules rules) {
  std::string name = host_name(full, dir_full, rules);
  if (!taken(name)) return name;
  // An empty directory strips no prefix: a_b inside a, with "b" taken, tries "a_b", then "a_b~2".
  name = host_name(full, "", rules);
  if (!taken(name)) return name;
  for (int n = 2;; ++n) {
    std::string numbered = name + "~" + std::to_string(n);
    if (!taken(numbered)) return numbered;
  }
}

}  // namespace vaultix
