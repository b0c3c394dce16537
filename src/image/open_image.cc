#include "image/open_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "image/ending.h"
#include "image/map.h"

namespace vaultix {

void DirCache::forget_file(uint16_t first_group) {
  auto it = files.find(first_group);
  if (it == files.end()) return;
  for (uint16_t g : it->second.groups) {
    auto h = holders.find(g);
    if (h == holders.end()) continue;
    std::erase(h->second, first_group);
    if (h->second.empty()) holders.erase(h);
  }
  files.erase(it);
}

void DirCache::forget_group(uint16_t group) {
  auto h = holders.find(group);
  if (h == holders.end()) return;
  std::vector<uint16_t> firsts = h->second;  // forget_file edits the list
  for (uint16_t first : firsts) forget_file(first);
}

OpenImage::~OpenImage() {
  if (fd > 0) ::close(fd);
}

namespace {

ssize_t host_pread(OpenImage& img, void* buf, size_t n, off_t offset) {
  if (img.io != nullptr) return img.io->pread(img.fd, buf, n, offset);
  return ::pread(img.fd, buf, n, offset);
}

ssize_t host_pwrite(OpenImage& img, const void* buf, size_t n, off_t offset) {
  if (img.io != nullptr) return img.io->pwrite(img.fd, buf, n, offset);
  return ::pwrite(img.fd, buf, n, offset);
}

[[noreturn]] void fail_transfer(OpenImage& img, int err) {
  std::fflush(stdout);
  errno = err;
  std::perror(img.path.c_str());
  end_program(1);
}

void trim_label(QxlHeader& h) {
  size_t len = strnlen(h.label, kMaxLabelLen);
  while (len > 0 && static_cast<unsigned char>(h.label[len - 1]) <= 32) h.label[--len] = '\0';
}

}  // namespace

void read_image(OpenImage& img, uint64_t offset, void* buf, size_t n) {
  auto* p = static_cast<uint8_t*>(buf);
  while (n > 0) {
    ssize_t got = host_pread(img, p, n, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      fail_transfer(img, errno);
    }
    if (got == 0) {
      // Past the end of the file the image reads as zeros; a transfer that
      // stops short before the end is a failure like any other.
      struct stat st;
      if (fstat(img.fd, &st) != 0) fail_transfer(img, errno);
      if (offset < static_cast<uint64_t>(st.st_size)) fail_transfer(img, EIO);
      std::memset(p, 0, n);
      return;
    }
    p += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
}

namespace {

void forget_groups(OpenImage& img, uint64_t offset, size_t n) {
  if (img.dirs.files.empty() || n == 0 || img.header.group_bytes == 0) return;
  uint64_t gb = img.header.group_bytes;
  for (uint64_t g = offset / gb; g <= (offset + n - 1) / gb && g <= 0xFFFF; ++g)
    img.dirs.forget_group(static_cast<uint16_t>(g));
}

}  // namespace

void write_image(OpenImage& img, uint64_t offset, const void* buf, size_t n) {
  forget_groups(img, offset, n);
  const auto* p = static_cast<const uint8_t*>(buf);
  while (n > 0) {
    ssize_t put = host_pwrite(img, p, n, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      fail_transfer(img, errno);
    }
    if (put == 0) fail_transfer(img, ENOSPC);
    p += put;
    n -= static_cast<size_t>(put);
    offset += static_cast<uint64_t>(put);
  }
}

ssize_t write_image_once(OpenImage& img, uint64_t offset, const void* buf, size_t n) {
  forget_groups(img, offset, n);
  ssize_t put;
  do {
    put = host_pwrite(img, buf, n, static_cast<off_t>(offset));
  } while (put < 0 && errno == EINTR);
  return put;
}

void write_out(OpenImage& img, const void* data, size_t n) {
  if (n == 0) return;
  if (std::fwrite(data, 1, n, img.out) != n && img.out_errno == 0) img.out_errno = errno != 0 ? errno : EIO;
}

void write_out_direct(OpenImage& img, const void* data, size_t n) {
  if (img.out_errno != 0 || n == 0) return;  // the rest of the output is lost anyway
  if (std::fflush(img.out) != 0) {
    img.out_errno = errno != 0 ? errno : EIO;
    return;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  int fd = fileno(img.out);
  while (n > 0) {
    ssize_t put = ::write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      img.out_errno = put < 0 ? errno : EIO;
      return;
    }
    p += put;
    n -= static_cast<size_t>(put);
  }
}

void sync_out_position(OpenImage& img) {
  if (img.out_kind == OUT_FILE) std::fseek(img.out, ::lseek(fileno(img.out), 0, SEEK_CUR), SEEK_SET);
}

void print_out(OpenImage& img, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char small[256];
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    write_out(img, small, static_cast<size_t>(n));
  } else {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, again);
    write_out(img, big.data(), static_cast<size_t>(n));
  }
  va_end(again);
}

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
  return fd;
}

void close_image(OpenImage& img) {
  if (img.fd <= 0) return;
  end_command(img);
  ::close(img.fd);
  img.fd = -1;
  img.path.clear();
}

void store_header_block(OpenImage& img) {
  HeaderBlock block{img.header, img.map0};
  block.header.sectors_per_group = static_cast<uint16_t>(img.header.group_bytes / kSectorBytes);
  for (char& c : block.header.label)
    if (c == '\0') c = ' ';
  swap_header(block);
  write_image(img, 0, &block, sizeof block);
}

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
