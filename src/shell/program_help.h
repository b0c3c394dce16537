// vaultix --help: what the program takes on its command line, one line per
// option from a table, and where the commands are described. The usage text
// of an image that cannot be opened is another text, kept as scripts know it.
#pragma once

#include <cstdio>

namespace vaultix {

// Writes the help to `stream`; the caller checks that it was written.
void print_program_help(FILE* stream);

}  // namespace vaultix
