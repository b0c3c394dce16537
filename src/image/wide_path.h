// Host paths as UTF-8 inside and as UTF-16 for a host whose system calls
// take wide strings (Windows).
//
// Names are bytes inside, and a QL name may hold bytes that are not UTF-8
// (its own character set). So that such a name still maps both ways, a
// byte that does not begin a well-formed UTF-8 sequence becomes a
// character of the private use area, U+F700 plus the byte (U+F780 to
// U+F7FF), which every file system of the host stores, and turns back into
// that byte. A host name therefore always reads back as itself; only a
// UTF-8 name that holds those very characters comes back as bytes. A lone
// surrogate in a host name reads as U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace vaultix {

// UTF-16 code units (one per wchar_t, whatever its width).
std::wstring wide_path(std::string_view utf8);
std::string utf8_path(std::wstring_view wide);

}  // namespace vaultix
