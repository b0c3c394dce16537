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

// Writes "Image damaged (<reason>): nothing changed; run vaultix-check -y
// IMAGE" (with the image's path, naming the way out) to standard error and
// returns true when the image must not be changed; also true, silently,
// when a fault was recorded while it looked.
bool refuse_if_damaged(OpenImage& img);

// The checks every command that changes the image makes first: write
// access (refused with `read_only_text` on standard error), then damage.
enum class Refusal { kNone, kReadOnly, kDamaged };
Refusal refuse_change(OpenImage& img, const char* read_only_text);

}  // namespace vaultix
