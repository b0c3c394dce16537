// Host paths as UTF-8 inside and as UTF-16 for a host whose system calls
// take wide strings (Windows).
//
// Names are bytes inside, and a QL name may hold bytes that are not UTF-8
// (its own character set). So that every such name still maps both ways,
// a byte that does not begin a well-formed UTF-8 sequence becomes a lone
// low surrogate U+DC80..U+DCFF (the byte plus U+DC00), which the host's
// file names may hold, and turns back into that byte. Any other lone
// surrogate a host name holds reads as U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace vaultix {

// UTF-16 code units (one per wchar_t, whatever its width).
std::wstring wide_path(std::string_view utf8);
std::string utf8_path(std::wstring_view wide);

}  // namespace vaultix
