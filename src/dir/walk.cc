#include "dir/walk.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "dir/slots.h"
#include "dir/wildcard.h"
#include "image/chain.h"

namespace vaultix {

namespace {

// The directories a walk is in (its depth) and has entered, by first group.
// In a sound image every directory is entered once; a damaged one may hold
// a directory inside itself, or share one directory among many, and a walk
// must neither loop nor revisit it level after level.
// The record of entered directories is made at the first descent: most
// lookups find their entry, or give up, without one.
struct DescentPath {
  explicit DescentPath(GroupNo first) : start(first) {}
  GroupNo start;
  size_t depth = 1;
  std::vector<bool> entered;
};

// Every slot goes to the visitor. A visitor that can tell from a slot's raw
// bytes that the slot cannot matter to it (nor need a descent) walks with a
// filter of its own instead, which skips such slots unconverted.
struct EverySlot {
  bool operator()(const uint8_t*) const { return true; }
};

// Only a directory can be the match of a search for a directory, and only
// directories are walked into: file slots, most of a big tree, are passed
// over unconverted.
struct DirectoriesOnly {
  bool operator()(const uint8_t* raw) const { return slot_type(raw) == kTypeDirectory; }
};

bool may_descend(DescentPath& path, const DirEntry& sub) {
  if (path.entered.empty()) {
    path.entered.assign(65536, false);
    path.entered[group_word(path.start)] = true;
  }
  uint16_t index = group_word(first_group(sub));
  if (path.depth >= kMaxWalkDepth || path.entered[index]) return false;
  path.entered[index] = true;
  return true;
}

// The walk itself, for any visitor: the lookups below pass their own final
// visitor types, so the call per slot is a direct one.
template <typename Visitor, typename SlotFilter>
std::optional<Found> walk_level(OpenImage& img, const DirEntry& dir, std::span<const uint8_t> data, Visitor& visitor,
                                uint16_t flags, DescentPath& path, const SlotFilter& may_matter) {
  // Every slot, live or not, goes to the visitor: a lookup finds a name
  // wherever it is stored.
  for (size_t off : slot_offsets(data.size(), dir.length)) {
    if (!may_matter(&data[off])) continue;
    DirEntry slot = read_slot(&data[off]);

    if (visitor.visit(slot, dir)) return Found{slot, dir};
    if (!img.status.ok()) return std::nullopt;
    if (slot.type != kTypeDirectory || !(flags & kFindRecurse) || !may_descend(path, slot)) continue;

    const ChainBytes& sub = read_chain_view(img, slot);
    if (!img.status.ok()) return std::nullopt;
    ++path.depth;
    auto hit = walk_level(img, slot, sub, visitor, flags, path, may_matter);
    --path.depth;
    if (hit || !img.status.ok()) return hit;
  }
  return std::nullopt;
}

template <typename Visitor, typename SlotFilter>
std::optional<Found> walk_from(OpenImage& img, const DirEntry& dir, std::span<const uint8_t> data, Visitor& visitor,
                               uint16_t flags, const SlotFilter& may_matter) {
  DescentPath path(first_group(dir));
  return walk_level(img, dir, data, visitor, flags, path, may_matter);
}

// Full names in one directory share their leading directory part, so they
// are told apart fastest from the end.
bool same_name(const char* a, const char* b, size_t len) {
  while (len > 0) {
    --len;
    if (a[len] != b[len]) return false;
  }
  return true;
}

bool passes(const DirEntry& slot, uint16_t type) { return type == 0 || type == slot.type; }

// Whether the slot has exactly the wanted name and passes the type filter.
bool is_exact(const DirEntry& slot, const std::string& name, uint16_t type) {
  if (!passes(slot, type)) return false;
  size_t len = name_length(slot);
  return len == name.size() && same_name(slot.name, name.data(), len);
}

bool matches_pattern(const DirEntry& slot, const std::string& pattern, uint16_t type) {
  return passes(slot, type) && wildcard_match(pattern.c_str(), entry_name(slot).c_str());
}

// Stops at the first slot that passes `Test` for the wanted name (or
// pattern) and type.
template <bool (*Test)(const DirEntry&, const std::string&, uint16_t)>
class FirstMatch final : public SlotVisitor {
 public:
  FirstMatch(const std::string& wanted, uint16_t type) : wanted_(wanted), type_(type) {}
  bool visit(const DirEntry& slot, const DirEntry&) override { return Test(slot, wanted_, type_); }

 private:
  const std::string& wanted_;
  uint16_t type_;
};

using ExactMatch = FirstMatch<is_exact>;             // the wanted full name
using WildcardMatch = FirstMatch<matches_pattern>;  // a name the pattern matches

// Never stops: keeps the deepest directory (of the filter's type) whose
// name followed by '_' begins the wanted name, with its holder.
class PrefixDirSearch final : public SlotVisitor {
 public:
  PrefixDirSearch(const std::string& name, uint16_t type) : name_(name), type_(type) {}
  bool visit(const DirEntry& slot, const DirEntry& holder) override {
    if (slot.type != type_) return false;
    size_t len = name_length(slot);
    if (len <= deepest_len_ || len > name_.size()) return false;
    if (std::memcmp(name_.data(), slot.name, len) != 0 || name_.c_str()[len] != '_') return false;
    deepest = Found{slot, holder};
    deepest_len_ = len;
    return false;
  }
  std::optional<Found> deepest;

 private:
  const std::string& name_;
  uint16_t type_;
  size_t deepest_len_ = 0;
};

}  // namespace

std::string entry_name(const DirEntry& e) { return std::string(e.name, name_length(e)); }

std::optional<Found> walk_dir(OpenImage& img, const DirEntry& dir, std::span<const uint8_t> data,
                              SlotVisitor& visitor, uint16_t flags) {
  return walk_from(img, dir, data, visitor, flags, EverySlot{});
}

std::optional<Found> walk_start_dir(OpenImage& img, const DirEntry& start, const DirEntry& as_dir,
                                    SlotVisitor& visitor, uint16_t flags) {
  // A copy: the visitor may write to the image (never this one's files in
  // a sound image, but a damaged one can share groups), which would end the
  // cached view's life in the middle of the walk.
  std::vector<uint8_t> data = read_chain(img, start);
  if (!img.status.ok()) return std::nullopt;
  return walk_dir(img, as_dir, data, visitor, flags);
}

std::optional<Found> find_entry(OpenImage& img, const std::string& rel_name, uint16_t type_filter,
                                const DirEntry& start, uint16_t flags) {
  std::string name = start.name_len != 0 ? entry_name(start) + "_" + rel_name : rel_name;
  // These visitors only read, so the walk goes over the kept bytes
  // themselves, as it does over every directory below: a walk never enters
  // the directory it started from again, and keeping another directory's
  // bytes leaves these where they are.
  std::span<const uint8_t> data = read_chain_span(img, start);
  if (!img.status.ok()) return std::nullopt;
  if (flags & kFindPrefixDir) {
    PrefixDirSearch search(name, type_filter);
    walk_from(img, start, data, search, flags, EverySlot{});
    return search.deepest;
  }
  if (flags & kFindWildcard) {
    WildcardMatch match(name, type_filter);
    return walk_from(img, start, data, match, flags, EverySlot{});
  }
  ExactMatch match(name, type_filter);
  if (type_filter == kTypeDirectory) return walk_from(img, start, data, match, flags, DirectoriesOnly{});
  return walk_from(img, start, data, match, flags, EverySlot{});
}

namespace {

// The wanted name, made ready to turn a slot of another name away with one
// comparison of its last eight characters.
struct NameProbe {
  explicit NameProbe(const std::string& wanted) : name(wanted) {
    if (name.size() >= sizeof tail) std::memcpy(&tail, name.data() + name.size() - sizeof tail, sizeof tail);
  }
  bool matches(const uint8_t* raw) const {
    size_t len = slot_name_length(raw);
    if (len != name.size()) return false;
    const char* stored = slot_name(raw);
    if (len >= sizeof tail) {
      uint64_t t;
      std::memcpy(&t, stored + len - sizeof t, sizeof t);
      if (t != tail) return false;
    }
    return same_name(stored, name.data(), len);
  }
  const std::string& name;
  uint64_t tail = 0;
};

// The exact, the inside and the prefix lookups of find_placement in one
// visitor, which never stops the walk.
class PlacementSearch final : public SlotVisitor {
 public:
  PlacementSearch(const std::string& name, const std::string* pattern)
      : name_(name), probe_(name), pattern_(pattern), deepest_(name, kTypeDirectory) {}

  bool visit(const DirEntry& slot, const DirEntry& holder) override {
    if (!existing && is_exact(slot, name_, 0)) existing = Found{slot, holder};
    if (wants_inside() && matches_pattern(slot, *pattern_, 0)) inside = slot;
    if (slot.type == kTypeDirectory) deepest_.visit(slot, holder);  // only directories can be the parent
    return false;
  }

  // Only directories (parents, and walked into) and slots that can still be
  // the exact or the inside match matter; a file slot of another name is
  // passed over without being converted.
  bool may_matter(const uint8_t* raw) const {
    if (slot_type(raw) == kTypeDirectory) return true;
    if (wants_inside()) return true;
    return !existing && probe_.matches(raw);
  }

  const std::optional<Found>& deepest() const { return deepest_.deepest; }

  std::optional<Found> existing;
  std::optional<DirEntry> inside;

 private:
  bool wants_inside() const { return pattern_ != nullptr && !existing && !inside; }

  const std::string& name_;
  NameProbe probe_;
  const std::string* pattern_;
  PrefixDirSearch deepest_;
};

struct PlacementFilter {
  const PlacementSearch& search;
  bool operator()(const uint8_t* raw) const { return search.may_matter(raw); }
};

}  // namespace

Placement find_placement(OpenImage& img, const std::string& full_name, const DirEntry& start,
                         const std::string* inside_pattern) {
  Placement result;
  std::span<const uint8_t> data = read_chain_span(img, start);  // read only, as in find_entry
  if (!img.status.ok()) return result;
  PlacementSearch search(full_name, inside_pattern);
  walk_from(img, start, data, search, kFindRecurse, PlacementFilter{search});
  result.existing = search.existing;
  result.inside = search.inside;
  result.parent = search.deepest() ? search.deepest()->entry : img.root_dir;
  return result;
}

Placement find_dir_placement(OpenImage& img, const std::string& full_name, const DirEntry& start) {
  std::string inside = full_name + "_*";
  return find_placement(img, full_name, start, &inside);
}

const DirEntry* dir_clash(const Placement& place) {
  if (place.existing) return &place.existing->entry;
  if (place.inside) return &*place.inside;
  return nullptr;
}

namespace {

// Only directories on the wanted name's path: named by the whole name, or by
// a part of it that a '_' ends.
struct OnPathFilter {
  const std::string& name;
  bool operator()(const uint8_t* raw) const {
    if (slot_type(raw) != kTypeDirectory) return false;
    size_t len = slot_name_length(raw);
    if (len == 0 || len > name.size() || (len < name.size() && name[len] != '_')) return false;
    return std::memcmp(slot_name(raw), name.data(), len) == 0;
  }
};

}  // namespace

std::optional<Found> find_dir_on_path(OpenImage& img, const std::string& full_name, const DirEntry& root) {
  const ChainBytes& data = read_chain_view(img, root);
  if (!img.status.ok()) return std::nullopt;
  ExactMatch match(full_name, kTypeDirectory);
  return walk_from(img, root, data, match, kFindRecurse, OnPathFilter{full_name});
}

}  // namespace vaultix
