// Adding entries to and removing entries from directory files.
//
// Both operations read the parent directory's file whole, change one slot
// and write it back. Directories never shrink: a removal blanks its slot,
// and a creation takes the first free slot before it grows the directory.
// Neither checks write access, names or room; the commands do. Both return
// false on a fault (img.status), having stopped there: a full disk during a
// creation has given back every group it took.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "dir/slots.h"
#include "image/env.h"
#include "image/open_image.h"

namespace vaultix {

// Where a new file's bytes come from: a host stream, read from its first
// byte, a host File read by position from its start, or bytes read before
// (a small host file read whole). A File that fails to read ends the data
// there, as a stream's end does, and leaves the errno in *read_error, so
// that a copy cut short is told from a whole one.
struct FileData {
  FileData(FILE* s) : stream(s) {}  // a stream, or null for none
  FileData(File& f, int* error) : file(&f), read_error(error) {}
  explicit FileData(std::span<const uint8_t> whole) : bytes(whole), in_memory(true) {}
  bool none() const { return stream == nullptr && file == nullptr && !in_memory; }

  FILE* stream = nullptr;
  File* file = nullptr;
  int* read_error = nullptr;
  std::span<const uint8_t> bytes;
  bool in_memory = false;
};

// Adds `new_name` to `parent` (a host-order copy owned by the caller; its
// length grows in place when the directory does). With data, copies it
// from its first byte into a new file, detecting an XTcc trailer; without,
// makes an empty directory. When parent is the current directory the name
// is relative to it, otherwise it is stored as given (cut to 36). With
// `made`, the new entry is copied there, converted as a lookup returns it.
bool create_entry(OpenImage& img, const std::string& new_name, DirEntry& parent, FileData data, uint32_t ql_date,
                  DirEntry* made = nullptr);

// Blanks the slot of `entry` (a converted copy from a lookup) in `parent`,
// the directory holding it, then gives its groups back.
bool remove_entry(OpenImage& img, const DirEntry& entry, const DirEntry& parent);

// Adds a ready entry (a converted copy, date in Unix seconds) to `parent`
// as create_entry adds a new one: first free slot, or the directory grows.
// Its name is stored as it is. Used to move an entry between directories.
// False on a fault (in img.status).
bool add_slot(OpenImage& img, DirEntry& parent, const DirEntry& entry);

// Overwrites the slot of `entry` (a converted copy) in the directory
// `holder` with `replacement` (converted form), or blanks it when
// replacement is null. False when the slot is not there or on a fault.
// Groups are not touched.
bool rewrite_slot(OpenImage& img, const DirEntry& holder, const DirEntry& entry, const DirEntry* replacement);

// Groups a new slot in `parent` would take: 0 when a slot is free or the
// grown file still fits its chain, else 1.
uint32_t slot_groups_needed(OpenImage& img, const DirEntry& parent);

// The occupied slots of a directory: a name and a length of 64 or more.
int count_entries(OpenImage& img, const DirEntry& dir);

}  // namespace vaultix
