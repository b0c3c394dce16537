// Names of parameterised test cases, made from what tells a case from its
// neighbours. gtest takes only letters, digits and '_' in a name, and ctest
// shows the name whole, so these stay short and readable.
#pragma once

#include <cctype>
#include <string>

namespace vaultix::test {

// A QL name or pattern as a name: letters, digits and '_' kept, a blank
// made '_', '*', '?', '.' and '/' spelled out, the rest dropped; "Empty"
// for "".
inline std::string name_part(const std::string& text) {
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '_' || c == ' ')
      out += c == ' ' ? '_' : c;
    else if (c == '*')
      out += "Star";
    else if (c == '?')
      out += "Any";
    else if (c == '.')
      out += "Dot";
    else if (c == '/')
      out += "Slash";
  }
  return out.empty() ? "Empty" : out;
}

// A phrase as one CamelCase word: "file into s, the growth" gives
// "FileIntoSTheGrowth".
inline std::string camel_name(const std::string& phrase) {
  std::string out;
  bool word_start = true;
  for (char c : phrase) {
    auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) {
      out += word_start ? static_cast<char>(std::toupper(u)) : c;
      word_start = false;
    } else if (c != '\'') {
      word_start = true;
    }
  }
  return out;
}

}  // namespace vaultix::test
