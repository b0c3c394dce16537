#include "image/open_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "image/ending.h"
#include "image/map.h"

namespace vaultix {

const DirFile& DirCache::keep(uint16_t first_group, DirFile file) {
  if (held.empty()) held.assign(65536, false);
  for (uint16_t g : file.groups) held[g] = true;
  return files[first_group] = std::move(file);
}

void DirCache::forget_group(uint16_t group) {
  if (held.empty() || !held[group]) return;
  // A damaged image may share a group between directory files: all go.
  std::erase_if(files, [&](const auto& kept) {
    const std::vector<uint16_t>& groups = kept.second.groups;
    return std::find(groups.begin(), groups.end(), group) != groups.end();
  });
}

OpenImage::~OpenImage() {
  if (fd > 0) ::close(fd);
}

namespace {

void trim_label(QxlHeader& h) {
  size_t len = strnlen(h.label, kMaxLabelLen);
  while (len > 0 && static_cast<unsigned char>(h.label[len - 1]) <= 32) h.label[--len] = '\0';
}

}  // namespace

std::string label_text(const QxlHeader& h) { return std::string(h.label, strnlen(h.label, kMaxLabelLen)); }

void adopt_header(OpenImage& img) {
  QxlHeader& h = img.header;
  img.root_dir = DirEntry{};
  img.root_dir.length = h.root_length;
  img.root_dir.first_group = h.root_group;
  img.root_dir.type = kTypeDirectory;
  h.group_bytes = static_cast<uint16_t>(h.sectors_per_group * kSectorBytes);
  trim_label(h);
}

HeaderBlock read_header_block(OpenImage& img) {
  HeaderBlock block;
  read_image(img, 0, &block, sizeof block);
  swap_header(block);
  if (std::memcmp(block.header.id, "QLWA", 4) != 0) {
    std::fputs("Not a QXL file\n", stderr);
    end_program(0);
  }
  return block;
}

int open_image(OpenImage& img, const std::string& path) {
  int fd = ::open(path.c_str(), img.open_flags | O_CLOEXEC);
  if (fd < 0) {
    img.fd = -1;
    return -1;
  }
  img.fd = fd;
  img.path = path;  // transfer errors name the file from here on
  drop_map_cache(img);
  img.dirs.clear();

  HeaderBlock block = read_header_block(img);
  uint16_t spg = block.header.sectors_per_group;
  if (spg == 0 || spg > 127 || block.header.total_groups == 0) {
    std::fprintf(stderr, "Not a usable QXL file (%u sectors per group, %u groups)\n", unsigned{spg},
                 unsigned{block.header.total_groups});
    end_program(0);
  }
  img.header = block.header;
  img.map0 = block.map0;
  adopt_header(img);
  img.cur_dir = img.root_dir;
  img.view.map(fd);
  return fd;
}

void close_image(OpenImage& img) {
  if (img.fd <= 0) return;
  end_command(img);
  img.view.unmap();
  ::close(img.fd);
  img.fd = -1;
  img.path.clear();
}

namespace {

// Header and map0 as they are in memory, without raising the count.
void store_header_block(OpenImage& img) {
  HeaderBlock block{img.header, img.map0};
  block.header.sectors_per_group = static_cast<uint16_t>(img.header.group_bytes / kSectorBytes);
  for (char& c : block.header.label)
    if (c == '\0') c = ' ';
  swap_header(block);
  write_image(img, 0, &block, sizeof block);
}

}  // namespace

void write_header(OpenImage& img) {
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
}

void end_command(OpenImage& img) {
  if (img.fd > 0) flush_map(img);
  drop_map_cache(img);
  img.dirs.clear();
  img.journal.clear();
}

}  // namespace vaultix
