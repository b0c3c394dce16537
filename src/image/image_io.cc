/*
 * Moves bytes between callers and the image file, going on after short transfers and interrupted
 * calls. The image's status gates every transfer: once it holds a fault, reads give zeros and
 * fail, and writes do nothing. The writing calls share a prologue that first forgets the directory
 * state kept for the groups they touch and marks the image unsynced.
 */
#include "image/image_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "image/mapped_view.h"
#include "image/open_image.h"

namespace vaultix {

namespace {

// Records the failure; what the read did not fill reads as zeros.
bool fail_read(OpenImage& img, int err, uint8_t* rest, size_t n) {
  record_fault(img, StatusCode::kHostIo, err);
  std::memset(rest, 0, n);
  return false;
}

}  // namespace

bool read_image(OpenImage& img, uint64_t offset, void* buf, size_t n) {
  auto* p = static_cast<uint8_t*>(buf);
  // The buffer is zeroed here too, so a caller that goes on regardless finds no stale bytes.
  if (!img.status.ok()) return fail_read(img, 0, p, n);
  while (n > 0) {
    ssize_t got = img.file->read_at(p, n, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail_read(img, errno, p, n);
    }
    if (got == 0) {
      // Past the end of the file the image reads as zeros; a transfer that
      // stops short before the end is a failure like any other.
      uint64_t size = 0;
      if (int err = img.file->size(&size); err != 0) return fail_read(img, err, p, n);
      // A zero count below the file's size is an error; at or past the size it is the end, and the
      // rest becomes zeros.
      if (offset < size) return fail_read(img, EIO, p, n);
      std::memset(p, 0, n);
      return true;
    }
    p += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

bool read_metadata(OpenImage& img, uint64_t offset, void* buf, size_t n) {
  MappedView* view = img.file ? img.file->view() : nullptr;
  // The view is tried only while the status is good, so an earlier fault still reaches read_image
  // and fails there.
  if (img.status.ok() && view != nullptr && view->copy_if_asked_before(offset, buf, n)) return true;
  return read_image(img, offset, buf, n);
}

namespace {

void forget_groups(OpenImage& img, uint64_t offset, size_t n) {
  // An n of 0 would make offset + n - 1 fall before the range, and a group size of 0 would divide
  // by zero.
  if (img.dirs.files.empty() || n == 0 || img.header.group_bytes == 0) return;
  uint64_t gb = img.header.group_bytes;
  // Both ends count: with 512-byte groups, 100 bytes at offset 1000 touch groups 1 and 2. The cap
  // keeps the cast to 16 bits from wrapping.
  for (uint64_t g = offset / gb; g <= (offset + n - 1) / gb && g <= 0xFFFF; ++g)
    img.dirs.forget_group(group_no(static_cast<uint16_t>(g)));
}

}  // namespace

bool write_image(OpenImage& img, uint64_t offset, const void* buf, size_t n) {
  if (!img.status.ok()) return false;
  forget_groups(img, offset, n);
  // Set before the first transfer, since a write that fails halfway may already have changed the
  // file.
  img.unsynced = true;
  const auto* p = static_cast<const uint8_t*>(buf);
  while (n > 0) {
    ssize_t put = img.file->write_at(p, n, offset);
    if (put < 0) {
      if (errno == EINTR) continue;
      return record_fault(img, StatusCode::kHostIo, errno);
    }
    // A write that takes nothing would otherwise repeat forever.
    if (put == 0) return record_fault(img, StatusCode::kHostIo, ENOSPC);
    p += put;
    n -= static_cast<size_t>(put);
    offset += static_cast<uint64_t>(put);
  }
  return true;
}

int reserve_zeros(OpenImage& img, uint64_t offset, uint64_t n) {
  if (!img.status.ok()) return EIO;
  forget_groups(img, offset, static_cast<size_t>(n));
  img.unsynced = true;
  // The error is returned and not recorded, so the status stays good and clear_groups can fall
  // back on writing the zeros.
  return img.file->reserve_zeros(offset, n);
}

ssize_t write_image_once(OpenImage& img, uint64_t offset, const void* buf, size_t n) {
  if (!img.status.ok()) return -1;
  forget_groups(img, offset, n);
  img.unsynced = true;
  ssize_t put;
  // Only an interruption is retried; short counts and errors go back to zero_fill, which advances
  // by the count or records its own fault code.
  do {
    put = img.file->write_at(buf, n, offset);
  } while (put < 0 && errno == EINTR);
  return put;
}

}  // namespace vaultix
