// Wildcard patterns for name lookups, matched the same way on every host.
//
// The semantics are those of POSIX fnmatch with no flags in the C locale,
// as the GNU C library has them, byte for byte: '*' matches any run of
// characters ('_' and '/' included), '?' any one character, a backslash
// quotes the next character, and '[...]' is a set: '!' or '^' first
// negates it, ']' first is a member, ranges compare byte values,
// [:class:] names an ASCII class, [=c=] and [.c.] stand for the
// character c. A '[' without its ']' is an ordinary character; a set that
// cannot be read (an unknown class, a pattern ending inside it) matches
// nothing, nor does a pattern ending in a lone backslash. Letters compare
// with their case. Both texts end at their first NUL.
#pragma once

namespace vaultix {

bool wildcard_match(const char* pattern, const char* name);

}  // namespace vaultix
