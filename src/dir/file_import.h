// Putting a host file's bytes into the image under a full name: the room a
// file is charged for, and the replacement of an existing file by new
// contents (remove, then create, only once every check has passed).
//
// Both wr and the mount's writes go through here, so a file written either
// way takes the same groups, the same slot and the same header writes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "dir/entries.h"
#include "dir/walk.h"
#include "image/open_image.h"

namespace vaultix {

// Groups a new file of `size` host bytes is charged for when it replaces a
// file of `existing_length` (0 for none): only the growth counts.
int64_t groups_wanted(const OpenImage& img, int64_t size, uint32_t existing_length);

// Groups a file of `size` host bytes takes, its 64-byte header area
// included: none for an empty file, which is made without a group.
uint64_t groups_for_file(const OpenImage& img, uint64_t size);

// The room check of wr: true when `wanted` groups may be taken. With no
// free group even a wanted count of 0 is refused.
bool room_for(const OpenImage& img, int64_t wanted);

// Removes place.existing (a file, with the directory holding it)
// when there is one, then creates `full` in place.parent from `data`
// (read from its first byte) with the QL date `ql_date`. The caller has
// made every check: write access, damage, not a directory, room. False on
// a fault (in img.status). `made` as for create_entry.
bool replace_file(OpenImage& img, const std::string& full, Placement& place, FileData data, uint32_t ql_date,
                  DirEntry* made = nullptr);

}  // namespace vaultix
