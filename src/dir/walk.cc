#include "dir/walk.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstring>

#include "dir/slots.h"
#include "image/chain.h"

namespace vaultix {

namespace {

// The directories a walk is in (its depth) and has entered, by first group.
// In a sound image every directory is entered once; a damaged one may hold
// a directory inside itself, or share one directory among many, and a walk
// must neither loop nor revisit it level after level.
struct DescentPath {
  explicit DescentPath(uint16_t start_group) { entered[start_group] = true; }
  size_t depth = 1;
  std::vector<bool> entered = std::vector<bool>(65536, false);
};

// Every slot goes to the matcher. A matcher that can tell from a slot's raw
// bytes that the slot cannot matter to it (nor need a descent) walks with a
// filter of its own instead, which skips such slots unconverted.
struct EverySlot {
  bool operator()(const uint8_t*, void*) const { return true; }
};

// Only a directory can be the match of a search for a directory, and only
// directories are walked into: file slots, most of a big tree, are passed
// over unconverted.
struct DirectoriesOnly {
  bool operator()(const uint8_t* raw, void*) const { return slot_type(raw) == kTypeDirectory; }
};

bool may_descend(DescentPath& path, const DirEntry& sub) {
  if (path.depth >= kMaxWalkDepth || path.entered[sub.first_group]) return false;
  path.entered[sub.first_group] = true;
  return true;
}

template <typename SlotFilter>
std::unique_ptr<DirEntry> walk_level(OpenImage& img, const DirEntry& dir, std::span<const uint8_t> data,
                                     EntryMatcher matcher, void* context, void* extra, uint16_t flags,
                                     DescentPath& path, SlotFilter may_matter) {
  // Every slot, live or not, goes to the matcher: a lookup finds a name
  // wherever it is stored.
  for (size_t off : slot_offsets(data.size(), dir.length)) {
    if (!may_matter(&data[off], context)) continue;
    DirEntry slot = read_slot(&data[off]);

    if (auto hit = matcher(img, slot, context, extra, flags)) {
      img.found = dir;
      return hit;
    }
    if (!img.status.ok()) return nullptr;
    if (slot.type != kTypeDirectory || !(flags & kFindRecurse) || !may_descend(path, slot)) continue;

    const ChainBytes& sub = read_chain_view(img, slot);
    if (!img.status.ok()) return nullptr;
    img.scan_dir = slot;
    ++path.depth;
    auto hit = walk_level(img, slot, sub, matcher, context, extra, flags, path, may_matter);
    --path.depth;
    img.scan_dir = dir;
    if (hit || !img.status.ok()) return hit;
  }
  return nullptr;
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

// Whether the slot has exactly the wanted name and passes the type filter.
bool is_exact(const DirEntry& slot, const std::string& name, uint16_t type) {
  if (type != 0 && type != slot.type) return false;
  size_t len = name_length(slot);
  return len == name.size() && same_name(slot.name, name.data(), len);
}

const std::string& wanted(void* context) { return *static_cast<const std::string*>(context); }
uint16_t filter(void* extra) { return *static_cast<const uint16_t*>(extra); }

}  // namespace

std::string entry_name(const DirEntry& e) { return std::string(e.name, name_length(e)); }

std::unique_ptr<DirEntry> walk_dir(OpenImage& img, const DirEntry& dir, std::span<const uint8_t> data,
                                   EntryMatcher matcher, void* context, void* extra, uint16_t flags) {
  DescentPath path(dir.first_group);
  return walk_level(img, dir, data, matcher, context, extra, flags, path, EverySlot{});
}

std::unique_ptr<DirEntry> walk_start_dir(OpenImage& img, const DirEntry& start, const DirEntry& as_dir,
                                         EntryMatcher matcher, void* context, void* extra, uint16_t flags) {
  // A copy: the matcher may write to the image (never this one's files in
  // a sound image, but a damaged one can share groups), which would end the
  // cached view's life in the middle of the walk.
  std::vector<uint8_t> data = read_chain(img, start);
  if (!img.status.ok()) return nullptr;
  img.scan_dir = as_dir;
  return walk_dir(img, as_dir, data, matcher, context, extra, flags);
}

std::unique_ptr<DirEntry> find_entry(OpenImage& img, const std::string& rel_name, uint16_t type_filter,
                                     const DirEntry& start, uint16_t flags) {
  std::string name = start.name_len != 0 ? entry_name(start) + "_" + rel_name : rel_name;
  EntryMatcher matcher = match_exact;
  if (flags & kFindPrefixDir)
    matcher = match_prefix_dir;
  else if (flags & kFindWildcard)
    matcher = match_wildcard;
  DirEntry dir = start;  // the walk overwrites found and scan_dir, never its own copy
  // These matchers only read, so the walk goes over the kept bytes
  // themselves, as it does over every directory below: a walk never enters
  // the directory it started from again, and keeping another directory's
  // bytes leaves these where they are.
  std::span<const uint8_t> data = read_chain_span(img, dir);
  if (!img.status.ok()) return nullptr;
  img.scan_dir = dir;
  if (matcher == match_exact && type_filter == kTypeDirectory) {
    DescentPath path(dir.first_group);
    return walk_level(img, dir, data, matcher, &name, &type_filter, flags, path, DirectoriesOnly{});
  }
  return walk_dir(img, dir, data, matcher, &name, &type_filter, flags);
}

std::unique_ptr<DirEntry> match_exact(OpenImage&, const DirEntry& slot, void* context, void* extra, uint16_t) {
  if (!is_exact(slot, wanted(context), filter(extra))) return nullptr;
  return std::make_unique<DirEntry>(slot);
}

std::unique_ptr<DirEntry> match_wildcard(OpenImage&, const DirEntry& slot, void* context, void* extra,
                                         uint16_t) {
  uint16_t type = filter(extra);
  if (type != 0 && type != slot.type) return nullptr;
  if (fnmatch(wanted(context).c_str(), entry_name(slot).c_str(), 0) != 0) return nullptr;
  return std::make_unique<DirEntry>(slot);
}

std::unique_ptr<DirEntry> match_prefix_dir(OpenImage& img, const DirEntry& slot, void* context, void* extra,
                                           uint16_t) {
  if (filter(extra) != slot.type) return nullptr;
  const std::string& name = wanted(context);
  size_t len = name_length(slot);
  if (len <= name_length(img.found) || len > name.size()) return nullptr;
  if (std::memcmp(name.data(), slot.name, len) != 0 || name.c_str()[len] != '_') return nullptr;
  img.found = slot;
  return nullptr;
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

struct PlacementSearch {
  const std::string* name;
  const NameProbe* probe;
  const std::string* pattern;
  Placement* result;
};

std::unique_ptr<DirEntry> match_placement(OpenImage& img, const DirEntry& slot, void* context, void*,
                                          uint16_t flags) {
  auto& search = *static_cast<PlacementSearch*>(context);
  Placement& r = *search.result;
  uint16_t any = 0, dirs = kTypeDirectory;
  if (!r.existing && is_exact(slot, *search.name, 0)) {
    r.existing = std::make_unique<DirEntry>(slot);
    r.existing_parent = img.scan_dir;
  }
  if (search.pattern != nullptr && !r.existing && !r.inside)
    r.inside = match_wildcard(img, slot, const_cast<std::string*>(search.pattern), &any, flags);
  if (slot.type != kTypeDirectory) return nullptr;  // only directories can be the parent
  return match_prefix_dir(img, slot, const_cast<std::string*>(search.name), &dirs, flags);
}

// Only directories (parents, and walked into) and slots that can still be
// the exact or the inside match matter; a file slot of another name is
// passed over without being converted.
struct PlacementFilter {
  bool operator()(const uint8_t* raw, void* context) const {
    const auto& search = *static_cast<const PlacementSearch*>(context);
    if (slot_type(raw) == kTypeDirectory) return true;
    if (search.pattern != nullptr && !search.result->existing && !search.result->inside) return true;
    return !search.result->existing && search.probe->matches(raw);
  }
};

}  // namespace

Placement find_placement(OpenImage& img, const std::string& full_name, const DirEntry& start,
                         const std::string* inside_pattern) {
  Placement result;
  NameProbe probe(full_name);
  PlacementSearch search{&full_name, &probe, inside_pattern, &result};
  img.found = img.root_dir;
  DirEntry dir = start;
  std::span<const uint8_t> data = read_chain_span(img, dir);  // read only, as in find_entry
  img.scan_dir = dir;
  if (!img.status.ok()) return result;
  DescentPath path(dir.first_group);
  walk_level(img, dir, data, match_placement, &search, nullptr, kFindRecurse, path, PlacementFilter{});
  result.parent = img.found;
  return result;
}

Placement find_dir_placement(OpenImage& img, const std::string& full_name, const DirEntry& start) {
  std::string inside = full_name + "_*";
  return find_placement(img, full_name, start, &inside);
}

const DirEntry* dir_clash(const Placement& place) {
  if (place.existing) return place.existing.get();
  return place.inside.get();
}

namespace {

// Only directories on the wanted name's path: named by the whole name, or by
// a part of it that a '_' ends.
struct OnPathFilter {
  bool operator()(const uint8_t* raw, void* context) const {
    const std::string& name = wanted(context);
    if (slot_type(raw) != kTypeDirectory) return false;
    size_t len = slot_name_length(raw);
    if (len == 0 || len > name.size() || (len < name.size() && name[len] != '_')) return false;
    return std::memcmp(slot_name(raw), name.data(), len) == 0;
  }
};

}  // namespace

std::unique_ptr<DirEntry> find_dir_on_path(OpenImage& img, const std::string& full_name, const DirEntry& root) {
  DirEntry dir = root;
  const ChainBytes& data = read_chain_view(img, dir);
  if (!img.status.ok()) return nullptr;
  img.scan_dir = dir;
  uint16_t dirs = kTypeDirectory;
  std::string name = full_name;
  DescentPath path(dir.first_group);
  return walk_level(img, dir, data, match_exact, &name, &dirs, kFindRecurse, path, OnPathFilter{});
}

}  // namespace vaultix
