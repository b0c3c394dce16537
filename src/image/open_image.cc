#include "image/open_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "image/geometry.h"
#include "image/host_error.h"
#include "image/map.h"

namespace vaultix {

const DirFile& DirCache::keep(GroupNo first, DirFile file) {
  if (held.empty()) {
    held.assign(65536, false);
    owner.assign(65536, kSharedGroup);
  }
  for (GroupNo g : file.groups) {
    uint16_t word = group_word(g);
    if (held[word]) {
      if (owner[word] != group_word(first)) owner[word] = kSharedGroup;
      continue;
    }
    held[word] = true;
    owner[word] = group_word(first);
    marked.push_back(g);
  }
  return files[first] = std::move(file);
}

void DirCache::forget_group(GroupNo group) {
  uint16_t word = group_word(group);
  if (held.empty() || !held[word]) return;
  if (owner[word] != kSharedGroup) {
    files.erase(group_no(owner[word]));
    return;
  }
  // A damaged image may share a group between directory files: all go.
  std::erase_if(files, [&](const auto& kept) {
    const std::vector<GroupNo>& groups = kept.second.groups;
    return std::find(groups.begin(), groups.end(), group) != groups.end();
  });
}

OpenImage::~OpenImage() { lock.release(); }

bool record_fault(OpenImage& img, StatusCode fault, int host_errno) {
  if (!img.status.ok()) return false;
  img.status.code = fault;
  img.status.host_errno = host_errno;
  img.status.path = img.path;
  return false;
}

void clear_fault(OpenImage& img) {
  img.status = Status{};
  drop_map_cache(img);
  img.dirs.clear();
  img.journal.clear();
}

namespace {

void trim_label(QxlHeader& h) {
  size_t len = strnlen(h.label, kMaxLabelLen);
  while (len > 0 && static_cast<unsigned char>(h.label[len - 1]) <= 32) h.label[--len] = '\0';
}

// Rebuilds root_dir from the header and turns the disk form of the header
// into its in-memory form (group bytes, trimmed label).
void adopt_header(OpenImage& img, const HeaderBlock& block) {
  img.header = block.header;
  img.map0 = block.map0;
  QxlHeader& h = img.header;
  img.root_dir = DirEntry{};
  img.root_dir.length = h.root_length;
  set_first_group(img.root_dir, root_group(h));
  img.root_dir.type = kTypeDirectory;
  h.group_bytes = static_cast<uint16_t>(h.sectors_per_group * kSectorBytes);
  trim_label(h);
}

}  // namespace

std::string label_text(const QxlHeader& h) { return std::string(h.label, strnlen(h.label, kMaxLabelLen)); }

bool load_header(OpenImage& img) {
  HeaderBlock block;
  if (!read_metadata(img, 0, &block, sizeof block)) return false;
  swap_header(block);
  if (std::memcmp(block.header.id, "QLWA", 4) != 0) return record_fault(img, StatusCode::kNotQxl);
  uint16_t spg = block.header.sectors_per_group;
  if (!usable_header(spg, block.header.total_groups)) {
    record_fault(img, StatusCode::kUnusable);
    img.status.sectors_per_group = spg;
    img.status.total_groups = block.header.total_groups;
    return false;
  }
  adopt_header(img, block);
  return true;
}

int open_image(OpenImage& img, const std::string& path) {
  // Not blocking at the open: a FIFO without a writer would wait there for
  // ever; read, it then ends at once and is no image.
  unsigned flags = (is_writable(img) ? kOpenReadWrite : kOpenRead) | kOpenNonBlocking;
  FilePtr file;
  if (int err = img.env->open(path, flags, &file); err != 0) {
    errno = err;  // for a caller that says why
    img.file.reset();
    return -1;
  }
  img.file = std::move(file);
  img.unsynced = false;
  img.path = path;  // faults name the file from here on
  drop_map_cache(img);
  img.dirs.clear();

  img.file->map_view();
  img.lock.acquire(*img.file, LockMode::kShared, img.lock_notice, &img);
  bool usable = load_header(img);
  img.lock.release();
  if (!usable) {
    img.file.reset();
    return -1;
  }
  img.cur_dir = img.root_dir;
  return 1;
}

void close_image(OpenImage& img) {
  if (!is_open(img)) return;
  end_operation(img);
  if (img.unsynced) sync_image(img);
  img.file.reset();
  img.path.clear();
}

bool sync_image(OpenImage& img) {
  if (!is_open(img)) return img.status.ok();
  if (int err = img.file->sync(); err != 0) return record_fault(img, StatusCode::kHostIo, err);
  img.unsynced = false;
  return img.status.ok();
}

bool sync_point(OpenImage& img) {
  if (!img.durable || !img.unsynced || !img.status.ok()) return img.status.ok();
  return sync_image(img);
}

bool lock_image(OpenImage& img, LockMode mode) {
  img.lock.acquire(*img.file, mode, img.lock_notice, &img);
  return reload_image(img);
}

bool reload_image(OpenImage& img) {
  drop_map_cache(img);
  img.dirs.clear();
  return load_header(img);
}

namespace {

// Header and map0 as they are in memory, without raising the count.
bool store_header_block(OpenImage& img) {
  HeaderBlock block = disk_header_block(img);
  return write_image(img, 0, &block, sizeof block);
}

}  // namespace

HeaderBlock disk_header_block(const OpenImage& img) {
  HeaderBlock block{img.header, img.map0};
  block.header.sectors_per_group = static_cast<uint16_t>(img.header.group_bytes / kSectorBytes);
  for (char& c : block.header.label)
    if (c == '\0') c = ' ';
  swap_header(block);
  return block;
}

bool write_header(OpenImage& img) {
  img.header.access_count = static_cast<uint16_t>(img.header.access_count + 1);
  // Groups that left the free chain must be off it on disk before a map word
  // links them anywhere; freed groups must be linked before the header names
  // them. Either way a stop in between loses groups at worst.
  if (img.cache.allocs_pending) {
    img.cache.allocs_pending = false;
    store_header_block(img);
    flush_map(img);
  } else {
    flush_map(img);
    store_header_block(img);
  }
  return img.status.ok();
}

void end_operation_keeping_dirs(OpenImage& img) {
  if (is_open(img)) {
    // Groups taken and never named by a header write still stand on the free
    // chain on disk: their links must not go out before the header.
    if (img.cache.allocs_pending)
      write_header(img);
    else
      flush_map(img);
    sync_point(img);
  }
  drop_map_cache(img);
  img.journal.clear();
  img.lock.release();
}

void end_operation(OpenImage& img) {
  end_operation_keeping_dirs(img);
  img.dirs.clear();
}

std::string image_fault_text(const Status& status) {
  switch (status.code) {
    case StatusCode::kNotQxl:
      return "not a QXL.WIN image";
    case StatusCode::kUnusable:
      return "not a usable QXL.WIN image (" + std::to_string(status.sectors_per_group) + " sectors per group, " +
             std::to_string(status.total_groups) + " groups)";
    default:
      return host_error_text(status.host_errno != 0 ? status.host_errno : EIO);
  }
}

}  // namespace vaultix
