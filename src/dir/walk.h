// Directory walk and lookup by full name.
//
// A directory is a file of 64-byte slots after a 64-byte header area, and
// every entry carries its full name from the root, levels joined by '_'.
// A lookup therefore composes the wanted full name once and searches the
// start directory (and, with kFindRecurse, everything below it) slot by
// slot. The walk converts each slot in its private copy of the directory
// (host order, date in Unix seconds) before a matcher sees it; the
// directory's bytes themselves are not changed.
//
// A walk leaves two entries in the OpenImage: `found`, the directory whose
// slot matched (the parent of the match), and `scan_dir`, the directory
// whose slots are being scanned. Descents are bounded: no directory (known by
// its first group) is entered twice in one walk, nor any below 64 levels.
// A walk stops as soon as a fault is recorded (a directory that cannot be
// read, or one the matcher met), returning null: callers tell "not found"
// from a fault by img.status.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "image/open_image.h"

namespace vaultix {

inline constexpr uint16_t kFindRecurse = 1;
inline constexpr uint16_t kFindPrefixDir = 2;
inline constexpr uint16_t kFindWildcard = 4;

inline constexpr size_t kMaxWalkDepth = 64;

// Returns a copy of an entry to report a match, or null to go on. `slot`
// lives in the walk's buffer and is valid only during the call.
using EntryMatcher = std::unique_ptr<DirEntry> (*)(OpenImage& img, const DirEntry& slot, void* context,
                                                   void* extra, uint16_t flags);

// Scans the slots of `dir` held in `data` (read by the caller with
// read_chain or read_chain_view, left unchanged); returns the first match
// or null.
std::unique_ptr<DirEntry> walk_dir(OpenImage& img, const DirEntry& dir, std::span<const uint8_t> data,
                                   EntryMatcher matcher, void* context, void* extra, uint16_t flags);

// Reads `start`'s file, sets scan_dir to `as_dir` and walks it with
// `as_dir` as the directory argument (normally the same entry).
std::unique_ptr<DirEntry> walk_start_dir(OpenImage& img, const DirEntry& start, const DirEntry& as_dir,
                                         EntryMatcher matcher, void* context, void* extra, uint16_t flags);

// Looks up `rel_name` below `start` (which must not be img.found or
// img.scan_dir). With kFindPrefixDir the result is always null and the
// answer is left in img.found.
std::unique_ptr<DirEntry> find_entry(OpenImage& img, const std::string& rel_name, uint16_t type_filter,
                                     const DirEntry& start, uint16_t flags);

// The matchers of find_entry: context is the wanted name (std::string*),
// extra the type filter (uint16_t*).
std::unique_ptr<DirEntry> match_exact(OpenImage& img, const DirEntry& slot, void* context, void* extra,
                                      uint16_t flags);
std::unique_ptr<DirEntry> match_wildcard(OpenImage& img, const DirEntry& slot, void* context, void* extra,
                                         uint16_t flags);
std::unique_ptr<DirEntry> match_prefix_dir(OpenImage& img, const DirEntry& slot, void* context, void* extra,
                                           uint16_t flags);

// What a new entry of a full name must know, found in one walk of the
// whole tree below `start` (which must be the root's entry as current
// directory): the first entry of exactly that name (any type) and the
// directory holding it; with `inside_pattern`, the first entry whose name
// matches it; and the deepest directory whose name followed by '_' begins
// the name (root_dir when none), which is also left in img.found. The
// results are those of the separate exact, wildcard and prefix lookups.
struct Placement {
  std::unique_ptr<DirEntry> existing;
  DirEntry existing_parent{};
  std::unique_ptr<DirEntry> inside;
  DirEntry parent{};
};
Placement find_placement(OpenImage& img, const std::string& full_name, const DirEntry& start,
                         const std::string* inside_pattern = nullptr);

// The placement of a new directory `full_name`: find_placement with the
// entries that would lie inside it (a name that begins with full_name and
// '_') as the inside match. A directory may not be made while either is
// there; dir_clash names the one in the way, the entry of that very name
// first, or null when there is none.
Placement find_dir_placement(OpenImage& img, const std::string& full_name, const DirEntry& start);
const DirEntry* dir_clash(const Placement& place);

// The directory named `full_name`, looked for only where a sound tree keeps
// it: from `root` (the root's entry) down through the directories whose
// names, followed by '_', begin it. Null when it is not there, or on a
// fault. Reads every directory file it walks through the command's cache.
std::unique_ptr<DirEntry> find_dir_on_path(OpenImage& img, const std::string& full_name, const DirEntry& root);

// The entry's name as text (at most 36 characters).
std::string entry_name(const DirEntry& e);

}  // namespace vaultix
