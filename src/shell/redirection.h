// Output redirection of any command line: '>' and '>>' to host files, '|'
// to a host command. Only the first '>' or '|' of the argument text is an
// operator; it need not stand apart from the words around it.
#pragma once

#include <cstdint>

#include "commands/command_context.h"

namespace vaultix {

// Cuts the redirection out of `text` (in place) and, when its target could
// be opened, points ctx.out at it and sets ctx.out_kind; otherwise ctx.out
// stays null. `row_flags` selects text or binary mode for files.
void apply_redirection(CommandContext& ctx, char* text, int16_t row_flags);

// Closes the command's output after the handler, reporting once when a
// file or standard output could not take it; a pipe whose reader has gone
// away stays silent.
void close_output(CommandContext& ctx);

}  // namespace vaultix
