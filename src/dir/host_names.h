// The mapping between QL names and host path components.
//
// An entry shows under its directory with its name relative to it: a_b_c
// in the directory a_b is "c". An entry whose name does not begin with its
// directory's name and '_' shows its whole name. Bytes that cannot stand in
// a host name are escaped: '/' as %2F, NUL as %00, and a name that would
// read "." or ".." has its dots as %2E. A '%' is itself, except where what
// follows it would make it one of these escapes (or %25): there it shows as
// %25. Every name so maps both ways; the QL bytes are otherwise kept, and
// a host name with a bare '%' ("100%", "x%zz") names the QL name it reads.
//
// Under the Windows path rules (image/host_path.h) the bytes Windows keeps
// out of a name are escaped the same way: '\\' as %5C, ':' as %3A, and
// '*', '?', '"', '<', '>' and '|'; so no QL name reaches outside the folder
// it is written to, or names a drive or a stream.
#pragma once

#include <functional>
#include <string>

#include "image/host_path.h"

namespace vaultix {

// The host component of the entry `full` inside the directory `dir_full`
// ("" for the root).
std::string host_name(const std::string& full, const std::string& dir_full, PathRules rules = kHostPathRules);

// The QL full name a host component `host` names inside `dir_full`.
std::string ql_full_name(const std::string& host, const std::string& dir_full, PathRules rules = kHostPathRules);

// True when the QL name `host` maps to shows as `host` again. A name with
// an escape we would not write ("%2f", "a%2Eb") is not: an entry made
// under it could not be found by the name it was made with.
bool shows_as_itself(const std::string& host, const std::string& dir_full, PathRules rules = kHostPathRules);

// The host component an entry shows as among the names `taken` already in
// its host folder: its own, else its whole name, else the whole name with
// "~2", "~3" and so on, the first that is free. Two entries that map to one
// name (a_b filed in the root beside a folder a holding b) so both show.
std::string free_host_name(const std::function<bool(const std::string&)>& taken, const std::string& full,
                           const std::string& dir_full, PathRules rules = kHostPathRules);

}  // namespace vaultix
