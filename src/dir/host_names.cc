#include "dir/host_names.h"

#include <cctype>

namespace vaultix {

namespace {

void escape_into(std::string& out, char c) {
  static const char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[static_cast<unsigned char>(c) >> 4];
  out += kHex[static_cast<unsigned char>(c) & 15];
}

// The byte the escape at s[i] stands for, or -1 when none of ours starts there.
int unescape_at(const std::string& s, size_t i) {
  if (s[i] != '%' || i + 2 >= s.size()) return -1;
  char hi = s[i + 1];
  char lo = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i + 2])));
  if (hi == '0' && lo == '0') return 0;
  if (hi != '2') return -1;
  switch (lo) {
    case 'F': return '/';
    case '5': return '%';
    case 'E': return '.';
    default: return -1;
  }
}

}  // namespace

std::string host_name(const std::string& full, const std::string& dir_full) {
  std::string part = full;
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
    if (c == '/' || c == '\0' || (c == '.' && dots_only) || (c == '%' && unescape_at(c + out, 0) >= 0)) {
      shown.clear();
      escape_into(shown, c);
    }
    out.insert(0, shown);
  }
  return out;
}

std::string ql_full_name(const std::string& host, const std::string& dir_full) {
  std::string part;
  for (size_t i = 0; i < host.size(); ++i) {
    int byte = unescape_at(host, i);
    if (byte < 0) {
      part += host[i];
    } else {
      part += static_cast<char>(byte);
      i += 2;
    }
  }
  return dir_full.empty() ? part : dir_full + "_" + part;
}

bool shows_as_itself(const std::string& host, const std::string& dir_full) {
  return host_name(ql_full_name(host, dir_full), dir_full) == host;
}

std::string free_host_name(const std::function<bool(const std::string&)>& taken, const std::string& full,
                           const std::string& dir_full) {
  std::string name = host_name(full, dir_full);
  if (!taken(name)) return name;
  name = host_name(full, "");
  if (!taken(name)) return name;
  for (int n = 2;; ++n) {
    std::string numbered = name + "~" + std::to_string(n);
    if (!taken(numbered)) return numbered;
  }
}

}  // namespace vaultix
