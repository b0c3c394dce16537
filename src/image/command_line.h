// The programs' options, read by getopt_long and told off in the GNU C
// library's words on every host.
//
// Where the C library is not GNU's (MinGW's on Windows), getopt's own
// complaints ("unknown option -- x") are kept quiet and the GNU words are
// written instead, so that a script sees the same text on every host:
// "PROGRAM: invalid option -- 'x'", "unrecognized option '--x'",
// "option requires an argument -- 'x'" and the long forms.
#pragma once

#include <getopt.h>

#include <string>

namespace vaultix {

// getopt_long(argc, argv, shortopts, longopts, nullptr); getopt itself
// when longopts is null.
int next_option(int argc, char** argv, const char* shortopts, const struct option* longopts);

// The GNU C library's complaint, ending in a newline, about `word`, the
// argument that getopt refused, with getopt's optopt: what next_option
// writes where the C library is another.
std::string option_complaint(const char* program, const char* word, int bad_option, const char* shortopts,
                             const struct option* longopts, bool argument_follows);

}  // namespace vaultix
