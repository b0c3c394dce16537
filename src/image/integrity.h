// The check made before any command changes an image.
//
// A damaged header or free chain still opens for reading, but allocating
// from a looping free chain, or one that runs into a file, would hand out
// groups that are in use. Commands that change an image refuse instead.
#pragma once

#include "image/open_image.h"

namespace vaultix {

// Why the image must not be changed, or null when it may. Walks the free
// chain once (reading the map in one transfer).
const char* damage_reason(OpenImage& img);

// The checks every change of the image makes first: write access, then
// damage. ok when the image may be changed; kReadOnly; kDamaged with the
// reason in detail; or, when a fault was recorded while it looked, that
// fault (also left in img.status, for the caller to report).
Status change_refusal(OpenImage& img);

}  // namespace vaultix
