#include "dir/wildcard.h"

#include <cstring>

namespace vaultix {

namespace {

// Longest class name looked for: "xdigit" and the rest are shorter.
constexpr size_t kMaxClassName = 256;

// The ASCII classes of the C locale; bytes from 0x80 are in none.
bool in_class(const char* name, unsigned char c) {
  bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z', digit = c >= '0' && c <= '9';
  bool print = c >= 0x20 && c < 0x7f;
  if (std::strcmp(name, "alnum") == 0) return upper || lower || digit;
  if (std::strcmp(name, "alpha") == 0) return upper || lower;
  if (std::strcmp(name, "blank") == 0) return c == ' ' || c == '\t';
  if (std::strcmp(name, "cntrl") == 0) return c < 0x20 || c == 0x7f;
  if (std::strcmp(name, "digit") == 0) return digit;
  if (std::strcmp(name, "graph") == 0) return print && c != ' ';
  if (std::strcmp(name, "lower") == 0) return lower;
  if (std::strcmp(name, "print") == 0) return print;
  if (std::strcmp(name, "punct") == 0) return print && c != ' ' && !upper && !lower && !digit;
  if (std::strcmp(name, "space") == 0) return c == ' ' || (c >= '\t' && c <= '\r');
  if (std::strcmp(name, "upper") == 0) return upper;
  return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');  // xdigit
}

bool is_class_name(const char* name) {
  static const char* const kNames[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                       "lower", "print", "punct", "space", "upper", "xdigit"};
  for (const char* known : kNames)
    if (std::strcmp(name, known) == 0) return true;
  return false;
}

// What one element of the pattern (not a '*') says of one character of
// the name: whether it matches, where the next element begins, and
// whether the pattern can match nothing at all (a set that cannot be read).
struct Step {
  bool matched = false;
  const char* next = nullptr;
  bool hopeless = false;
};

constexpr Step kHopeless{false, nullptr, true};

// The rest of a set whose member matched: skipped to its ']', which it
// must have.
Step skip_matched_set(const char* q, bool negated) {
  for (;;) {
    char c = *q++;
    if (c == '\0') return kHopeless;
    if (c == '\\') {
      if (*q == '\0') return kHopeless;
      ++q;
    } else if (c == '[' && *q == ':') {
      const char* start = q;
      size_t len = 0;
      for (;;) {
        c = *++q;
        if (++len == kMaxClassName) return kHopeless;
        if (*q == ':' && q[1] == ']') {
          q += 2;
          break;
        }
        if (c < 'a' || c >= 'z') {
          q = start;  // no class: its characters are ordinary members
          break;
        }
      }
    } else if (c == '[' && *q == '=') {
      if (*++q == '\0') return kHopeless;
      if (*++q != '=' || q[1] != ']') return kHopeless;
      q += 2;
    } else if (c == '[' && *q == '.') {
      for (;;) {
        c = *++q;
        if (c == '\0') return kHopeless;
        if (c == '.' && q[1] == ']') break;
      }
      q += 2;
    } else if (c == ']') {
      break;
    }
  }
  return {!negated, q, false};
}

// A collating symbol [.x.] at q (just past its '['): its one character,
// and q moved past it. False when it is not one character or has no end.
bool collating_symbol(const char*& q, unsigned char* symbol) {
  const char* start = q;
  size_t len = 0;
  for (;;) {
    char c = *++q;
    if (c == '.' && q[1] == ']') {
      q += 2;
      break;
    }
    if (c == '\0') return false;
    ++len;
  }
  *symbol = static_cast<unsigned char>(start[1]);
  return len == 1;
}

enum class ClassName { kNone, kKnown, kUnknown };

// A class name [:name:] at q (just past its '['): kKnown with q moved past
// it and *name set; kNone (q unmoved) when what follows cannot be a name,
// so that the '[' is an ordinary member.
ClassName class_name(const char*& q, char (&name)[kMaxClassName + 1]) {
  const char* r = q;
  size_t len = 0;
  for (;;) {
    if (len == kMaxClassName) return ClassName::kUnknown;
    char c = *++r;
    if (c == ':' && r[1] == ']') break;
    if (c < 'a' || c >= 'z') return ClassName::kNone;
    name[len++] = c;
  }
  name[len] = '\0';
  q = r + 2;
  return is_class_name(name) ? ClassName::kKnown : ClassName::kUnknown;
}

// An equivalence class [=x=] at q (just past its '['): true with q moved
// past it and *symbol set; false (q unmoved) when it is not one, so that
// the '[' is an ordinary member.
bool equivalence_class(const char*& q, unsigned char* symbol) {
  if (q[1] == '\0' || q[2] != '=' || q[3] != ']') return false;
  *symbol = static_cast<unsigned char>(q[1]);
  q += 4;
  return true;
}

// The set at p (its '[') against c. Each turn of the loop reads one member
// whose first character is ch, q just past it.
Step match_set(const char* p, unsigned char c) {
  const char* q = p + 1;
  bool negated = *q == '!' || *q == '^';
  if (negated) ++q;
  auto ch = static_cast<unsigned char>(*q++);
  for (;;) {
    char name[kMaxClassName + 1];
    unsigned char symbol;
    ClassName kind = ClassName::kNone;
    if (ch == '\0') return {c == '[', p + 1, false};  // no ']': the '[' is itself
    if (ch == '[' && *q == ':' && (kind = class_name(q, name)) != ClassName::kNone) {
      if (kind == ClassName::kUnknown) return kHopeless;
      if (in_class(name, c)) return skip_matched_set(q, negated);
      ch = static_cast<unsigned char>(*q++);
    } else if (ch == '[' && *q == '=' && equivalence_class(q, &symbol)) {
      if (symbol == c) return skip_matched_set(q, negated);
      ch = static_cast<unsigned char>(*q++);
    } else {
      unsigned char low = ch;
      bool range;
      if (ch == '[' && *q == '.') {
        if (!collating_symbol(q, &low)) return kHopeless;
        range = *q == '-' && q[1] != '\0';
      } else {
        if (ch == '\\') {
          if (*q == '\0') return kHopeless;
          low = static_cast<unsigned char>(*q++);
        }
        range = *q == '-' && q[1] != '\0' && q[1] != ']';
      }
      if (!range && low == c) return skip_matched_set(q, negated);
      ch = static_cast<unsigned char>(*q++);
      if (ch == '-' && *q != ']') {
        auto high = static_cast<unsigned char>(*q++);
        if (high == '\\') high = static_cast<unsigned char>(*q++);
        if (high == '\0') return kHopeless;
        if (high == '[' && *q == '.' && !collating_symbol(q, &high)) return kHopeless;
        if (low <= c && c <= high) return skip_matched_set(q, negated);
        ch = static_cast<unsigned char>(*q++);
      }
    }
    if (ch == ']') break;
  }
  return {negated, q, false};
}

Step match_element(const char* p, unsigned char c) {
  switch (*p) {
    case '?':
      return {true, p + 1, false};
    case '\\':
      if (p[1] == '\0') return kHopeless;
      return {static_cast<unsigned char>(p[1]) == c, p + 2, false};
    case '[':
      return match_set(p, c);
    default:
      return {static_cast<unsigned char>(*p) == c, p + 1, false};
  }
}

}  // namespace

// Every element but '*' takes exactly one character, so the last '*' seen
// is the only place to back up to: on a mismatch it takes one character
// more and the elements after it start again.
bool wildcard_match(const char* pattern, const char* name) {
  const char* p = pattern;
  const char* n = name;
  const char* star_p = nullptr;
  const char* star_n = nullptr;
  for (;;) {
    if (*p == '*') {
      while (*p == '*') ++p;
      star_p = p;
      star_n = n;
      continue;
    }
    if (*p == '\0' && *n == '\0') return true;
    if (*p != '\0' && *n != '\0') {
      Step step = match_element(p, static_cast<unsigned char>(*n));
      if (step.hopeless) return false;
      if (step.matched) {
        p = step.next;
        ++n;
        continue;
      }
    }
    if (star_p == nullptr || *star_n == '\0') return false;
    p = star_p;
    n = ++star_n;
  }
}

}  // namespace vaultix
