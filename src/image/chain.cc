#include "image/chain.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "image/geometry.h"
#include "image/map.h"

namespace vaultix {

namespace {

// A file whose length runs past its chain reads as zeros there, but only so
// far: a damaged length must not make every level of a walk hold megabytes.
constexpr size_t kShortChainSlack = 64u << 10;

size_t group_bytes(const OpenImage& img) { return img.header.group_bytes; }

// Calls fn(first_index, run_length) for each run of consecutive group numbers.
template <typename Fn>
void for_each_run(const std::vector<GroupNo>& groups, size_t from, size_t count, Fn fn) {
  size_t i = from, end = from + count;
  while (i < end) {
    size_t j = i + 1;
    while (j < end && is_next_on_disk(groups[j - 1], groups[j])) ++j;
    fn(i, j - i);
    i = j;
  }
}

}  // namespace

namespace {

// True when `group` has a link of its own: not 0 and inside the map.
bool has_link(const OpenImage& img, GroupNo group) {
  return group != kNoGroup && group_word(group) < img.header.total_groups;
}

}  // namespace

bool is_data_group(const OpenImage& img, GroupNo group) {
  return is_data_group(img.header.group_bytes, img.header.total_groups, group);
}

namespace {

// The chain, each group checked against those before it: for a chain that
// comes back to a group (it loops).
std::vector<GroupNo> chain_groups_checked(OpenImage& img, GroupNo first, bool* ended) {
  std::vector<GroupNo> groups;
  std::vector<bool> seen(img.header.total_groups, false);
  GroupNo g = first;
  bool clean = (g == kNoGroup);
  while (has_link(img, g) && !seen[group_word(g)]) {
    seen[group_word(g)] = true;
    groups.push_back(g);
    g = map_word(img, g);
    clean = (g == kNoGroup);
  }
  if (ended != nullptr) *ended = clean;
  return groups;
}

}  // namespace

std::vector<GroupNo> chain_groups(OpenImage& img, GroupNo first, bool* ended) {
  // A chain that comes back to a group goes round for ever, so one that ends
  // within total_groups steps has visited no group twice: only a chain that
  // has not ended by then needs each group checked. Directory files are
  // followed several times per entry made, so the common case must not cost
  // a sweep of the whole map.
  std::vector<GroupNo> groups;
  GroupNo g = first;
  while (has_link(img, g)) {
    if (groups.size() == img.header.total_groups) return chain_groups_checked(img, first, ended);
    groups.push_back(g);
    g = map_word(img, g);
  }
  if (ended != nullptr) *ended = (g == kNoGroup);
  return groups;
}

GroupNo next_group(OpenImage& img, GroupNo group, bool allocate) {
  if (!has_link(img, group)) return kNoGroup;
  GroupNo link = map_word(img, group);
  if (link != kNoGroup || !allocate) return link;
  return allocate_group(img, group);
}

void set_map(OpenImage& img, GroupNo group, GroupNo link) {
  if (!has_link(img, group)) return;
  map_store(img, group, link);
}

namespace {

// Gives back every group the journal holds and writes the header once, so
// the free chain is as it was before the operation began.
bool disk_full(OpenImage& img) {
  QxlHeader& h = img.header;
  // Undo in reverse, so the free chain is the same groups in the same order.
  for (auto it = img.journal.rbegin(); it != img.journal.rend(); ++it) {
    if (it->predecessor != kNoGroup) set_map(img, it->predecessor, kNoGroup);
    set_map(img, it->group, first_free(h));
    set_first_free(h, it->group);
    h.free_groups = static_cast<uint16_t>(h.free_groups + 1);
  }
  img.journal.clear();
  img.cache.allocs_pending = false;
  write_header(img);
  return record_fault(img, StatusCode::kDiskFull);
}

}  // namespace

GroupNo allocate_group(OpenImage& img, GroupNo predecessor) {
  if (!img.status.ok()) return kNoGroup;
  QxlHeader& h = img.header;
  GroupNo head = first_free(h);
  if (h.free_groups == 0 || !is_data_group(img, head)) {
    disk_full(img);
    return kNoGroup;
  }
  GroupNo next = map_word(img, head);
  if (!img.status.ok()) return kNoGroup;
  h.free_groups = static_cast<uint16_t>(h.free_groups - 1);
  if (group_word(next) >= h.total_groups) next = kNoGroup;  // a broken free chain ends here
  if (predecessor != kNoGroup) set_map(img, predecessor, head);
  set_map(img, head, kNoGroup);
  set_first_free(h, next);
  img.cache.allocs_pending = true;
  img.journal.push_back({head, predecessor});
  return head;
}

void read_groups(OpenImage& img, const std::vector<GroupNo>& groups, size_t from, size_t count, uint8_t* buf,
                 size_t bytes) {
  size_t gb = group_bytes(img);
  for_each_run(groups, from, count, [&](size_t i, size_t run) {
    size_t pos = (i - from) * gb;
    if (pos >= bytes) return;
    size_t n = std::min(run * gb, bytes - pos);
    read_metadata(img, group_offset(groups[i], gb), buf + pos, n);
  });
}

std::vector<ByteRun> chain_byte_runs(const OpenImage& img, const std::vector<GroupNo>& groups, size_t bytes) {
  size_t gb = group_bytes(img);
  size_t count = std::min(groups.size(), (bytes + gb - 1) / gb);
  std::vector<ByteRun> runs;
  for_each_run(groups, 0, count, [&](size_t i, size_t run) {
    size_t pos = i * gb;
    runs.push_back({group_offset(groups[i], gb), std::min(run * gb, bytes - pos)});
  });
  return runs;
}

std::vector<ByteRun> file_data_runs(OpenImage& img, const DirEntry& entry) {
  std::vector<ByteRun> runs;
  if (entry.length <= kEntryBytes || !has_link(img, first_group(entry))) return runs;
  std::vector<GroupNo> groups = chain_groups(img, first_group(entry));
  uint64_t skip = kEntryBytes;
  for (ByteRun run : chain_byte_runs(img, groups, entry.length)) {
    uint64_t cut = std::min<uint64_t>(skip, run.length);
    run.offset += cut;
    run.length -= cut;
    skip -= cut;
    if (run.length > 0) runs.push_back(run);
  }
  return runs;
}

bool write_groups(OpenImage& img, const std::vector<GroupNo>& groups, size_t from, const uint8_t* buf,
                  size_t bytes) {
  size_t gb = group_bytes(img);
  size_t count = std::min(groups.size() - from, (bytes + gb - 1) / gb);
  bool written = true;
  for_each_run(groups, from, count, [&](size_t i, size_t run) {
    size_t pos = (i - from) * gb;
    size_t n = std::min(run * gb, bytes - pos);
    written = written && write_image(img, group_offset(groups[i], gb), buf + pos, n);
  });
  return written;
}

namespace {

size_t readable_length(uint32_t length, size_t held) { return length > held + kShortChainSlack ? held : length; }

const DirFile& read_dir_file(OpenImage& img, const DirEntry& entry) {
  DirCache& cache = img.dirs;
  GroupNo first = first_group(entry);
  auto it = cache.files.find(first);
  if (it != cache.files.end()) {
    if (it->second.bytes.size() >= readable_length(entry.length, it->second.held)) return it->second;
    cache.forget_file(first);  // read again, further this time
  }
  size_t gb = group_bytes(img);
  DirFile file;
  file.groups = chain_groups(img, first);
  file.held = file.groups.size() * gb;
  size_t length = readable_length(entry.length, file.held);
  file.bytes.reserve(length + kEntryBytes);  // room for the slot a creation may add
  file.bytes.resize(length);
  size_t count = std::min(file.groups.size(), (length + gb - 1) / gb);
  read_groups(img, file.groups, 0, count, file.bytes.data(), length);
  size_t read = std::min(length, count * gb);
  std::fill(file.bytes.begin() + static_cast<ptrdiff_t>(read), file.bytes.end(), 0);  // past the chain's end
  return cache.keep(first, std::move(file));
}

}  // namespace

const ChainBytes& read_chain_view(OpenImage& img, const DirEntry& entry) {
  return read_dir_file(img, entry).bytes;
}

std::span<const uint8_t> read_chain_span(OpenImage& img, const DirEntry& entry) {
  const DirFile& file = read_dir_file(img, entry);
  return {file.bytes.data(), std::min(file.bytes.size(), readable_length(entry.length, file.held))};
}

ChainBytes take_chain(OpenImage& img, const DirEntry& entry, size_t* free_search_from) {
  const DirFile& file = read_dir_file(img, entry);
  size_t length = readable_length(entry.length, file.held);
  if (free_search_from != nullptr) *free_search_from = file.free_search_from;
  ChainBytes bytes = std::move(img.dirs.files[first_group(entry)].bytes);
  img.dirs.forget_file(first_group(entry));
  bytes.resize(length);
  return bytes;
}

void keep_chain(OpenImage& img, const DirEntry& entry, ChainBytes bytes, size_t free_search_from,
                std::vector<GroupNo> chain) {
  if (!img.status.ok() || !is_data_group(img, first_group(entry))) return;
  DirFile file;
  file.groups = chain.empty() ? chain_groups(img, first_group(entry)) : std::move(chain);
  file.held = file.groups.size() * group_bytes(img);
  size_t length = readable_length(entry.length, file.held);
  if (!img.status.ok() || bytes.size() < length || length > file.held) return;  // not all of it is on the image
  bytes.resize(length);
  file.bytes = std::move(bytes);
  file.free_search_from = free_search_from;
  img.dirs.keep(first_group(entry), std::move(file));
}

std::vector<uint8_t> read_chain(OpenImage& img, const DirEntry& entry) {
  const DirFile& file = read_dir_file(img, entry);
  size_t length = readable_length(entry.length, file.held);
  return std::vector<uint8_t>(file.bytes.begin(), file.bytes.begin() + static_cast<ptrdiff_t>(length));
}

bool write_chain(OpenImage& img, const DirEntry& entry, std::span<const uint8_t> buf, size_t changed_lo,
                 size_t changed_hi, std::vector<GroupNo>* whole_chain) {
  size_t gb = group_bytes(img);
  size_t length = std::min<size_t>(entry.length, buf.size());
  if (whole_chain != nullptr) whole_chain->clear();
  if (length == 0 || !is_data_group(img, first_group(entry))) return img.status.ok();

  bool ended = false;
  std::vector<GroupNo> groups = chain_groups(img, first_group(entry), &ended);
  if (whole_chain != nullptr) *whole_chain = groups;
  // Never write into the header or map, whatever a damaged chain says.
  auto bad = std::find_if(groups.begin(), groups.end(), [&](GroupNo g) { return !is_data_group(img, g); });
  if (bad != groups.end()) {
    groups.erase(bad, groups.end());
    ended = false;
  }
  size_t needed = (length + gb - 1) / gb;
  size_t existing = std::min(groups.size(), needed);
  groups.resize(existing);
  while (ended && groups.size() < needed) {
    GroupNo added = allocate_group(img, groups.back());
    if (added == kNoGroup) return false;
    groups.push_back(added);
    if (whole_chain != nullptr) whole_chain->push_back(added);  // only a chain that ended grows: it is all here
  }
  // The header (off the free chain) and the links go before the data, so a
  // stop in between can lose the new groups but never share them. Groups
  // the caller took before (a new file's, whose directory grows here) count
  // too: their links are among the words flushed.
  if (img.cache.allocs_pending) write_header(img);
  flush_map(img);
  if (!img.status.ok()) return false;

  size_t writable = std::min(length, groups.size() * gb);
  std::vector<uint8_t> want(groups.size(), 0);
  for (size_t i = 0; i < groups.size(); ++i) {
    size_t lo = i * gb, hi = std::min(writable, lo + gb);
    want[i] = i >= existing || (lo < changed_hi && hi > changed_lo);
  }
  for (size_t i = 0; i < groups.size();) {
    if (!want[i]) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < groups.size() && want[j] && is_next_on_disk(groups[j - 1], groups[j])) ++j;
    // Within a group that holds the file already, the bytes before the
    // change are on disk as they are in buf; from the change on, they may
    // be new (a slot appended past the old length), so they all go.
    size_t lo = i < existing ? std::max(i * gb, changed_lo) : i * gb;
    size_t hi = std::min(writable, j * gb);
    if (!write_image(img, group_offset(groups[i], gb) + (lo - i * gb), buf.data() + lo, hi - lo)) return false;
    i = j;
  }
  return true;
}

bool extend_chain(OpenImage& img, std::vector<GroupNo>& groups, size_t count) {
  if (groups.size() >= count) return img.status.ok();
  img.journal.clear();
  size_t held = groups.size();
  while (groups.size() < count) {
    GroupNo added = allocate_group(img, groups.back());
    if (added == kNoGroup) {
      groups.resize(held);  // every group taken has gone back
      return false;
    }
    groups.push_back(added);
  }
  img.journal.clear();
  return write_header(img);
}

bool write_chain_bytes(OpenImage& img, const std::vector<GroupNo>& groups, uint64_t offset, const uint8_t* buf,
                       size_t n) {
  size_t gb = group_bytes(img);
  if (n == 0) return img.status.ok();
  size_t from = static_cast<size_t>(offset / gb);
  size_t last = static_cast<size_t>((offset + n - 1) / gb);
  if (last >= groups.size()) return record_fault(img, StatusCode::kHostIo, EIO);
  size_t done = 0;
  bool written = true;
  for_each_run(groups, from, last - from + 1, [&](size_t i, size_t run) {
    uint64_t at = offset + done;
    size_t within = static_cast<size_t>(at - uint64_t{i} * gb);
    size_t take = std::min(run * gb - within, n - done);
    written = written && write_image(img, group_offset(groups[i], gb) + within, buf + done, take);
    done += take;
  });
  return written;
}

bool cut_chain(OpenImage& img, std::vector<GroupNo>& groups, size_t keep) {
  if (keep == 0 || groups.size() <= keep) return img.status.ok();
  QxlHeader& h = img.header;
  set_map(img, groups[keep - 1], kNoGroup);
  for (size_t i = keep; i < groups.size(); ++i) {
    set_map(img, groups[i], first_free(h));
    set_first_free(h, groups[i]);
    h.free_groups = static_cast<uint16_t>(h.free_groups + 1);
  }
  groups.resize(keep);
  return write_header(img);
}

bool free_chain(OpenImage& img, const DirEntry& entry) {
  QxlHeader& h = img.header;
  std::vector<uint8_t> seen(h.total_groups, 0);
  GroupNo g = first_group(entry);
  // A damaged chain may loop or run into the header; stop there rather than
  // put a group on the free chain twice or hand out the map.
  while (is_data_group(img, g) && !seen[group_word(g)]) {
    seen[group_word(g)] = 1;
    GroupNo link = map_word(img, g);
    if (!img.status.ok()) return false;
    set_map(img, g, first_free(h));
    set_first_free(h, g);
    h.free_groups = static_cast<uint16_t>(h.free_groups + 1);
    g = link;
  }
  return write_header(img);
}

}  // namespace vaultix
