// Directory walk and lookup by full name.
//
// A directory is a file of 64-byte slots after a 64-byte header area, and
// every entry carries its full name from the root, levels joined by '_'.
// A lookup therefore composes the wanted full name once and searches the
// start directory (and, with kFindRecurse, everything below it) slot by
// slot. The walk converts each slot in its private copy of the directory
// (host order, date in Unix seconds) before a visitor sees it; the
// directory's bytes themselves are not changed.
//
// A walk hands every slot to a visitor together with the directory that
// holds it, and returns what it stopped at: the slot and its holder, by
// value. Nothing of a walk is left in the OpenImage. Descents are bounded:
// no directory (known by its first group) is entered twice in one walk,
// nor any below 64 levels. A walk stops as soon as a fault is recorded (a
// directory that cannot be read, or one the visitor met), returning
// nothing: callers tell "not found" from a fault by img.status.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "image/open_image.h"

namespace vaultix {

inline constexpr uint16_t kFindRecurse = 1;
inline constexpr uint16_t kFindPrefixDir = 2;
inline constexpr uint16_t kFindWildcard = 4;

inline constexpr size_t kMaxWalkDepth = 64;

// A slot a walk stopped at (converted), and the directory holding it.
struct Found {
  DirEntry entry;
  DirEntry parent;
};

// What a walk shows each slot to. `slot` lives in the walk's buffer and is
// valid only during the call; `holder` is the directory whose slots are
// being scanned (the start directory as the caller gave it, or the slot
// that led down to it). Returning true ends the walk with that slot.
class SlotVisitor {
 public:
  virtual ~SlotVisitor() = default;
  virtual bool visit(const DirEntry& slot, const DirEntry& holder) = 0;
};

// A visitor made of a callable taking (slot, holder) and returning bool,
// for visitors written in place: `auto v = visit_with([&](...) {...});`.
template <typename F>
class CallableVisitor final : public SlotVisitor {
 public:
  explicit CallableVisitor(F f) : f_(std::move(f)) {}
  bool visit(const DirEntry& slot, const DirEntry& holder) override { return f_(slot, holder); }

 private:
  F f_;
};
template <typename F>
CallableVisitor<F> visit_with(F f) {
  return CallableVisitor<F>(std::move(f));
}

// Scans the slots of `dir` held in `data` (read by the caller with
// read_chain or read_chain_view, left unchanged); returns the slot the
// visitor stopped at, or nothing.
std::optional<Found> walk_dir(OpenImage& img, const DirEntry& dir, std::span<const uint8_t> data,
                              SlotVisitor& visitor, uint16_t flags);

// Reads `start`'s file and walks it with `as_dir` as the holder of its own
// slots (normally the same entry).
std::optional<Found> walk_start_dir(OpenImage& img, const DirEntry& start, const DirEntry& as_dir,
                                    SlotVisitor& visitor, uint16_t flags);

// Looks up `rel_name` below `start`: the first slot of that full name (or,
// with kFindWildcard, matching it as a pattern) whose type passes
// `type_filter` (0: any). With kFindPrefixDir the answer is instead the
// deepest directory of type `type_filter` whose name followed by '_' begins
// the full name, or nothing when there is none.
std::optional<Found> find_entry(OpenImage& img, const std::string& rel_name, uint16_t type_filter,
                                const DirEntry& start, uint16_t flags);

// What a new entry of a full name must know, found in one walk of the
// whole tree below `start` (which must be the root's entry as current
// directory): the first entry of exactly that name (any type) with the
// directory holding it; with `inside_pattern`, the first entry whose name
// matches it; and the deepest directory whose name followed by '_' begins
// the name (root_dir when none). The results are those of the separate
// exact, wildcard and prefix lookups.
struct Placement {
  std::optional<Found> existing;
  std::optional<DirEntry> inside;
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

// The directory named `full_name` and the directory holding it, looked for
// only where a sound tree keeps it: from `root` (the root's entry) down
// through the directories whose names, followed by '_', begin it. Nothing
// when it is not there, or on a fault. Reads every directory file it walks
// through the command's cache.
std::optional<Found> find_dir_on_path(OpenImage& img, const std::string& full_name, const DirEntry& root);

// The entry's name as text (at most 36 characters).
std::string entry_name(const DirEntry& e);

}  // namespace vaultix
