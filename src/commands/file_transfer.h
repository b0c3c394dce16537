// What cat, cp and wr share with clone: a file of the image written to the
// command's output, and a ready stream put into the image as wr puts a
// host file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "commands/command_context.h"
#include "image/disk_format.h"

namespace vaultix {

// Writes the file's data (bytes 64 to length-1 along its chain) of
// ctx.img to ctx.out, then an XTcc trailer for an executable written to a
// host file that does not already end in one.
void export_file(CommandContext& ctx, const DirEntry& entry);

// wr of `stream` (read from its first byte, closed when done) as `ql_name`
// relative to the current directory of ctx.img, dated `unix_date`:
// refusals, room check and messages as wr's, the messages naming ql_name.
// Returns what wr's handler returns.
int import_stream(CommandContext& ctx, FILE* stream, const std::string& ql_name, int64_t unix_date);

}  // namespace vaultix
