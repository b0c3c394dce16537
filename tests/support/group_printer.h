// Shows a group number in a failed expectation as the number it is, rather
// than as the bytes of an unknown object.
#pragma once

#include <ostream>

#include "image/group.h"

namespace vaultix {

inline void PrintTo(GroupNo group, std::ostream* os) { *os << "group " << group_word(group); }

}  // namespace vaultix
