// Standard input, output and error kept apart from the image.
//
// A program started with one of descriptors 0, 1 and 2 closed (`>&-` in a
// script, a careless daemon) would be handed that number for the next file
// it opens: the image. Output meant for the user would then be written
// into the image over its header. Every program of the project calls
// `hold_standard_streams` first thing in main, before it opens anything.
#pragma once

namespace vaultix {

// Opens /dev/null for reading onto each of descriptors 0, 1 and 2 that is
// closed. Reads of such a stream see its end and writes to it fail with
// EBADF, so a program still reports that its output is gone, and nothing
// it opens later takes those numbers. The descriptors stay open until the
// program ends.
void hold_standard_streams();

}  // namespace vaultix
