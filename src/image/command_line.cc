/*
 * Fetches options through getopt and, where the C library is not glibc, words and prints the
 * refusal itself. next_option works out which argument was refused, option_complaint picks the
 * long or short wording, and long_complaint repeats the name matching to learn the reason. The
 * wording functions only build text; next_option prints it.
 */
#include "image/command_line.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace vaultix {

namespace {

// What a short option character is in `shortopts`: 0 none, 1 an option,
// 2 one that takes an argument.
int short_option_kind(const char* shortopts, int c) {
  // Leading '+', '-' and ':' set getopt's modes and are not options. With "+ab:", 'a' gives 1, 'b'
  // gives 2 and 'z' gives 0.
  const char* s = shortopts;
  while (*s == '+' || *s == '-' || *s == ':') ++s;
  for (; *s != '\0'; ++s) {
    if (*s == ':') continue;
    if (*s == c) return s[1] == ':' ? 2 : 1;
  }
  return 0;
}

// An exact name wins at once; otherwise every name that begins with the typed text is a candidate.
std::string long_complaint(const char* program, const char* word, const struct option* longopts,
                           bool argument_follows) {
  const char* name = word + 2;
  const char* equals = std::strchr(name, '=');
  // Only the part before '=' is matched: for "--size=4", name is "size=4" and length is 4.
  size_t length = equals != nullptr ? static_cast<size_t>(equals - name) : std::strlen(name);
  const struct option* found = nullptr;
  std::vector<const struct option*> candidates;
  for (const struct option* o = longopts; o->name != nullptr; ++o) {
    if (std::strncmp(o->name, name, length) != 0) continue;
    if (std::strlen(o->name) == length) {
      found = o;
      candidates.clear();
      break;
    }
    candidates.push_back(o);
  }
  if (found == nullptr && !candidates.empty()) {
    found = candidates.front();
    // Candidates that agree in has_arg, flag and val mean the same option, so the first stands for
    // them all; only a difference makes the prefix ambiguous.
    bool differ = false;
    for (const struct option* o : candidates)
      differ = differ || o->has_arg != found->has_arg || o->flag != found->flag || o->val != found->val;
    if (differ) {
      std::string text = std::string(program) + ": option '--" + name + "' is ambiguous; possibilities:";
      for (const struct option* o : candidates) text += std::string(" '--") + o->name + "'";
      return text + "\n";
    }
  }
  if (found == nullptr) return std::string(program) + ": unrecognized option '--" + name + "'\n";
  if (equals != nullptr && found->has_arg == no_argument)
    return std::string(program) + ": option '--" + found->name + "' doesn't allow an argument\n";
  if (equals == nullptr && found->has_arg == required_argument && !argument_follows)
    return std::string(program) + ": option '--" + found->name + "' requires an argument\n";
  return std::string(program) + ": unrecognized option '--" + name + "'\n";
}

}  // namespace

std::string option_complaint(const char* program, const char* word, int bad_option, const char* shortopts,
                             const struct option* longopts, bool argument_follows) {
  // A bare "--" or a null word falls through to the short wording.
  if (longopts != nullptr && word != nullptr && word[0] == '-' && word[1] == '-' && word[2] != '\0')
    return long_complaint(program, word, longopts, argument_follows);
  char c[2] = {static_cast<char>(bad_option), '\0'};
  // A refused letter that is listed as taking an argument was refused for lacking it.
  if (short_option_kind(shortopts, bad_option) == 2)
    return std::string(program) + ": option requires an argument -- '" + c + "'\n";
  return std::string(program) + ": invalid option -- '" + c + "'\n";
}

#ifdef __GLIBC__
int next_option(int argc, char** argv, const char* shortopts, const struct option* longopts) {
  if (longopts == nullptr) return getopt(argc, argv, shortopts);
  return getopt_long(argc, argv, shortopts, longopts, nullptr);
}
#else
// The argument getopt refused is the one before optind once it has moved
// past it; a short option refused inside a cluster leaves optind on it.
int next_option(int argc, char** argv, const char* shortopts, const struct option* longopts) {
  opterr = 0;
  // Saved because getopt moves optind: when "--bad" at index 3 is refused, optind goes from 3 to 4
  // and `at` comes out as 3.
  int before = optind;
  int c = longopts == nullptr ? getopt(argc, argv, shortopts) : getopt_long(argc, argv, shortopts, longopts, nullptr);
  if (c != '?') return c;
  int at = optind > before ? optind - 1 : optind;
  const char* word = at < argc ? argv[at] : nullptr;
  bool argument_follows = at + 1 < argc;
  std::string text = option_complaint(argv[0], word, optopt, shortopts, longopts, argument_follows);
  std::fputs(text.c_str(), stderr);
  return c;
}
#endif

}  // namespace vaultix
