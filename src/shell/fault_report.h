// What vaultix says and does when an operation on an image comes back with
// a fault: the message its users know, on standard error, and the program's
// exit status.
#pragma once

#include "image/status.h"

namespace vaultix {

// Writes the fault's message (standard output flushed first where the
// output so far must come before it) and returns the exit status it ends
// the program with: 1 for a host transfer that failed, 0 for the others.
int report_fault(const Status& status);

// The lock notice of vaultix's image records (context: the OpenImage):
// "Waiting for IMAGE: in use by another program" on standard error.
void say_waiting(void* image);

}  // namespace vaultix
