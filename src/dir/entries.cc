#include "dir/entries.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>
#include <cstring>
#include <vector>

#include "dir/slots.h"
#include "dir/walk.h"
#include "image/chain.h"
#include "image/env.h"

namespace vaultix {

namespace {

constexpr size_t kCopyChunkBytes = 1u << 20;

// Offset of the first free slot at `from` or after (the slots before it
// known to be taken), or 0 when there is none.
size_t find_free_slot(const ChainBytes& buf, uint32_t length, size_t from = 0) {
  for (size_t off : slot_offsets(buf.size(), length).from(from))
    if (slot_is_free(&buf[off])) return off;
  return 0;
}

// A new file's data read from its first byte. A regular file is read by
// position through a File (no seeks, no stream buffer, its size known), and
// bytes read before are read the same way; any other stream goes through
// stdio. A read error ends the data like the end of the stream.
class StreamSource {
 public:
  StreamSource(Env& env, const FileData& data)
      : stream_(data.stream), file_(data.file), read_error_(data.read_error), bytes_(data.bytes) {
    if (data.in_memory) {
      size_ = bytes_.size();
      positional_ = true;
      return;
    }
    if (file_ != nullptr) {
      if (file_->size(&size_) != 0) size_ = 0;  // read to its end all the same
    } else if (env.stream_file(stream_, &owned_) == 0 && owned_->is_regular() && owned_->size(&size_) == 0) {
      file_ = owned_.get();
    }
    positional_ = file_ != nullptr;
  }

  // The dataspace of an XTcc trailer in the last 8 bytes, or 0. A file
  // read by position is asked after its copy: when the copy ended at the
  // file's size, its last bytes are the trailer and need no read of their
  // own.
  uint32_t trailer_dataspace() {
    uint8_t tail[kTrailerBytes];
    bool got;
    if (positional_ && size_ >= kTrailerBytes && offset_ == size_) {
      std::memcpy(tail, last_bytes_, sizeof tail);
      got = true;
    } else if (positional_) {
      got = size_ >= kTrailerBytes &&
            read_at(tail, sizeof tail, size_ - kTrailerBytes) == static_cast<ssize_t>(sizeof tail);
    } else {
      got = std::fseek(stream_, -static_cast<long>(kTrailerBytes), SEEK_END) == 0 &&
            std::fread(tail, 1, sizeof tail, stream_) == sizeof tail;
      std::rewind(stream_);
    }
    return got ? vaultix::trailer_dataspace(tail) : 0;
  }

  // Fills `n` bytes unless the stream ends first; returns the bytes read.
  size_t read(uint8_t* dst, size_t n) {
    if (!positional_) return std::fread(dst, 1, n, stream_);
    size_t done = 0;
    while (done < n) {
      ssize_t got = read_at(dst + done, n - done, offset_);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && read_error_ != nullptr) *read_error_ = errno;
      if (got <= 0) break;
      done += static_cast<size_t>(got);
      offset_ += static_cast<uint64_t>(got);
      // A short read that reaches the size the file had is its end; asking
      // again would only hear so. (A file of no size, such as those of
      // /proc, is read until it says it has ended.)
      if (size_ != 0 && offset_ >= size_ && done < n) break;
    }
    keep_last_bytes(dst, done);
    return done;
  }

  bool positional() const { return positional_; }

  // Bytes a copy needs room for at most, when known.
  uint64_t size_hint() const { return positional_ ? size_ : UINT64_MAX; }

 private:
  ssize_t read_at(uint8_t* dst, size_t n, uint64_t at) {
    if (file_ != nullptr) return file_->read_at(dst, n, at);
    size_t take = at < bytes_.size() ? std::min(n, bytes_.size() - static_cast<size_t>(at)) : 0;
    if (take > 0) std::memcpy(dst, bytes_.data() + at, take);
    return static_cast<ssize_t>(take);
  }

  void keep_last_bytes(const uint8_t* dst, size_t n) {
    if (n >= kTrailerBytes) {
      std::memcpy(last_bytes_, dst + n - kTrailerBytes, kTrailerBytes);
    } else if (n > 0) {
      std::memmove(last_bytes_, last_bytes_ + n, kTrailerBytes - n);
      std::memcpy(last_bytes_ + kTrailerBytes - n, dst, n);
    }
  }

  FILE* stream_;
  File* file_;
  int* read_error_;
  std::span<const uint8_t> bytes_;  // when the data was read before
  FilePtr owned_;  // the stream's file, when this source opened it
  bool positional_ = false;
  uint64_t size_ = 0;
  uint64_t offset_ = 0;
  uint8_t last_bytes_[kTrailerBytes] = {};  // the last bytes read, for the trailer
};

// Copies the stream into newly allocated groups: 64 zero bytes, then the
// stream's bytes, laid along the chain. Returns the bytes copied; stops at
// a fault.
uint32_t copy_stream(OpenImage& img, StreamSource& source, DirEntry& slot) {
  size_t gb = img.header.group_bytes;
  size_t chunk_groups = std::max<size_t>(1, kCopyChunkBytes / gb);
  // Sized for the stream when it is small; only the header area needs zeros.
  uint64_t size = source.size_hint();
  if (size != UINT64_MAX) chunk_groups = std::min<uint64_t>(chunk_groups, (size + kEntryBytes) / gb + 1);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[chunk_groups * gb]);
  std::span<uint8_t> chunk(buffer.get(), chunk_groups * gb);
  std::vector<GroupNo> groups;
  GroupNo prev = kNoGroup;
  uint32_t total = 0;
  for (bool first = true;; first = false) {
    size_t base = first ? kEntryBytes : 0;
    std::memset(chunk.data(), 0, base);
    size_t want = chunk.size() - base;
    size_t got = source.read(chunk.data() + base, want);
    if (got == 0) break;
    size_t filled = base + got;
    groups.clear();
    for (size_t n = (filled + gb - 1) / gb; n > 0; --n) {
      prev = allocate_group(img, prev);
      if (prev == kNoGroup) return total;
      if (first_group(slot) == kNoGroup) set_first_group(slot, prev);
      groups.push_back(prev);
    }
    if (!write_groups(img, groups, 0, chunk.data(), filled)) return total;
    total += static_cast<uint32_t>(got);
    if (got < want) break;
  }
  return total;
}

void store_name(DirEntry& slot, const DirEntry& parent, const OpenImage& img, const std::string& new_name) {
  std::string name;
  if (first_group(parent) == first_group(img.cur_dir) && parent.name_len != 0) name = entry_name(parent) + "_";
  name += new_name;
  set_slot_name(slot, name);
}

// Records a grown directory's new length in its own slot in the directory
// that holds it.
bool record_growth(OpenImage& img, const DirEntry& parent) {
  DirEntry root = img.root_dir;
  // Along the directories whose names begin the full name, as it is filed:
  // a search of the whole tree would cost every append a walk of it.
  auto self = find_dir_on_path(img, entry_name(parent), root);
  if (!self && img.status.ok()) self = find_entry(img, entry_name(parent), kTypeDirectory, root, kFindRecurse);
  if (!self) return img.status.ok();
  const DirEntry& holder = self->parent;
  size_t free_from = 0;
  ChainBytes buf = take_chain(img, holder, &free_from);
  if (!img.status.ok()) return false;
  for (size_t off : slot_offsets(buf.size(), holder.length)) {
    if (slot_first_group(&buf[off]) != first_group(self->entry)) continue;
    store_be32(&buf[off], parent.length);
    std::vector<GroupNo> chain;
    if (!write_chain(img, holder, buf, off, off + 4, &chain)) return false;
    keep_chain(img, holder, std::move(buf), free_from, std::move(chain));  // a directory's slot is never free
    return true;
  }
  return true;
}

}  // namespace

namespace {

// The offset of the first free slot in `buf`, the parent's file (the
// search begins at `free_from`, before which none is free), growing the
// directory by one slot when none is free.
struct SlotPlace {
  size_t offset;
  bool grew;
};
SlotPlace place_slot(ChainBytes& buf, DirEntry& parent, size_t free_from) {
  size_t off = find_free_slot(buf, parent.length, free_from);
  if (off != 0) return {off, false};
  off = buf.size() & ~size_t{63};
  buf.resize(buf.size() + kEntryBytes, 0);
  parent.length += kEntryBytes;
  return {off, true};
}

// Writes `slot` (disk order) into the parent's file at `at`, with the
// header writes and growth records a new entry needs.
bool store_slot(OpenImage& img, DirEntry& parent, ChainBytes& buf, SlotPlace at, const DirEntry& slot) {
  std::memcpy(&buf[at.offset], &slot, sizeof slot);
  // The header goes out before any link to the new groups and before the
  // write that lets a reader see the new entry: a reused slot is seen at
  // once, a slot past the end of the directory only once the directory's
  // length says so. A stop anywhere can then lose the new groups, never
  // leave them both free and in use. The sync point between the data and
  // that write keeps the order through a power loss (with -S).
  std::vector<GroupNo> chain;
  if (!at.grew) {
    if (!write_header(img) || !sync_point(img)) return false;
    if (!write_chain(img, parent, buf, at.offset, at.offset + kEntryBytes, &chain)) return false;
  } else if (!write_chain(img, parent, buf, at.offset, at.offset + kEntryBytes, &chain) || !sync_point(img)) {
    return false;
  }
  // The slots up to this one are taken now: a directory filled entry after
  // entry is searched once, not once per entry.
  keep_chain(img, parent, std::move(buf), at.offset + kEntryBytes, std::move(chain));
  if (first_group(parent) == first_group(img.cur_dir)) img.cur_dir = parent;
  if (!at.grew) return true;
  if (parent.name_len == 0) {
    img.root_dir.length += kEntryBytes;
    img.header.root_length = img.root_dir.length;
    return write_header(img);
  }
  return record_growth(img, parent);  // the header went out with the groups, in write_chain
}

// The offset of the slot of `entry` (a converted copy) in `holder`'s file,
// or 0. An empty file has no group, so the name must match too.
size_t slot_of(const ChainBytes& buf, const DirEntry& holder, const DirEntry& entry) {
  size_t len = name_length(entry);
  for (size_t off : slot_offsets(buf.size(), holder.length)) {
    const uint8_t* s = &buf[off];
    if (slot_first_group(s) == first_group(entry) && slot_name_length(s) == len &&
        std::memcmp(slot_name(s), entry.name, len) == 0)
      return off;
  }
  return 0;
}

}  // namespace

bool create_entry(OpenImage& img, const std::string& new_name, DirEntry& parent, FileData data, uint32_t ql_date,
                  DirEntry* made) {
  img.journal.clear();
  size_t free_from = 0;
  ChainBytes buf = take_chain(img, parent, &free_from);
  if (!img.status.ok()) return false;
  SlotPlace at = place_slot(buf, parent, free_from);

  DirEntry slot{};
  uint32_t total = 0;
  if (!data.none()) {
    StreamSource source(*img.env, data);
    if (!source.positional()) slot.dataspace = source.trailer_dataspace();  // before the stream moves on
    total = copy_stream(img, source, slot);
    if (!img.status.ok()) return false;
    if (source.positional()) slot.dataspace = source.trailer_dataspace();
    slot.type = slot.dataspace != 0 ? kTypeExecutable : 0;
  } else {
    std::vector<uint8_t> zeros(img.header.group_bytes, 0);
    GroupNo group = allocate_group(img, kNoGroup);
    set_first_group(slot, group);
    if (group == kNoGroup || !write_image(img, group_offset(group, img.header.group_bytes), zeros.data(), zeros.size()))
      return false;
    slot.type = kTypeDirectory;
  }
  slot.date = ql_date;
  slot.length = total + kEntryBytes;
  store_name(slot, parent, img, new_name);
  if (made != nullptr) {
    *made = slot;
    made->date -= kQlEpochOffset;
  }

  swap_entry(slot);
  bool done = store_slot(img, parent, buf, at, slot);
  img.journal.clear();
  return done;
}

bool add_slot(OpenImage& img, DirEntry& parent, const DirEntry& entry) {
  img.journal.clear();
  size_t free_from = 0;
  ChainBytes buf = take_chain(img, parent, &free_from);
  if (!img.status.ok()) return false;
  SlotPlace at = place_slot(buf, parent, free_from);
  bool done = store_slot(img, parent, buf, at, slot_disk_form(entry));
  img.journal.clear();
  return done;
}

bool rewrite_slot(OpenImage& img, const DirEntry& holder, const DirEntry& entry, const DirEntry* replacement) {
  size_t free_from = 0;
  ChainBytes buf = take_chain(img, holder, &free_from);
  if (!img.status.ok()) return false;
  size_t off = slot_of(buf, holder, entry);
  if (off == 0) return false;
  if (replacement != nullptr) {
    DirEntry slot = slot_disk_form(*replacement);
    std::memcpy(&buf[off], &slot, sizeof slot);
  } else {
    std::memset(&buf[off], 0, kEntryBytes);
  }
  if (slot_is_free(&buf[off])) free_from = std::min(free_from, off);
  std::vector<GroupNo> chain;
  if (!write_chain(img, holder, buf, off, off + kEntryBytes, &chain)) return false;
  keep_chain(img, holder, std::move(buf), free_from, std::move(chain));
  return true;
}

uint32_t slot_groups_needed(OpenImage& img, const DirEntry& parent) {
  const ChainBytes& buf = read_chain_view(img, parent);
  if (find_free_slot(buf, parent.length) != 0) return 0;
  uint64_t held = uint64_t{chain_groups(img, first_group(parent)).size()} * img.header.group_bytes;
  return (parent.length & ~uint32_t{63}) + kEntryBytes <= held ? 0 : 1;
}

int count_entries(OpenImage& img, const DirEntry& dir) {
  std::vector<uint8_t> data = read_chain(img, dir);
  int count = 0;
  for (size_t off : slot_offsets(data.size(), dir.length))
    if (slot_is_live(&data[off])) ++count;
  return count;
}

bool remove_entry(OpenImage& img, const DirEntry& entry, const DirEntry& parent) {
  // The slot goes first: a stop before the chain is freed loses groups
  // but never leaves an entry pointing into the free chain (nor, past the
  // sync point, a power loss). A slot not found is no fault: the groups go
  // back all the same.
  rewrite_slot(img, parent, entry, nullptr);
  if (!img.status.ok() || !sync_point(img)) return false;
  return free_chain(img, entry);
}

}  // namespace vaultix
