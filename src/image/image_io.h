// Every byte read from or written to an image goes through these
// positioned transfers on the image's File (env.h), so that the rest of the
// code never seeks by hand and tests can count or fail transfers in one
// place (memory_env.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace vaultix {

struct OpenImage;

// Image transfers. Reads past the end of the file give zero bytes. A host
// error, or a transfer that stops short inside the file, is recorded in
// img.status as kHostIo with the host's errno; the transfer then returns
// false. While img.status holds a fault, reads give zeros and writes do
// nothing, both returning false.
bool read_image(OpenImage& img, uint64_t offset, void* buf, size_t n);
bool write_image(OpenImage& img, uint64_t offset, const void* buf, size_t n);
// read_image for metadata (the map, directory files), read through the
// image file's mapped view when it has one (a host file, not one a test
// fails transfers of) and the bytes were read before in this session: what a session reads once is
// cheaper to read than to map.
bool read_metadata(OpenImage& img, uint64_t offset, void* buf, size_t n);
// Makes n bytes from `offset` read as zeros, with the host space of the
// file up to there reserved, without writing them: 0, or the host's errno
// when it cannot (the caller then writes the zeros itself). Nothing is
// recorded; EIO while img.status holds a fault.
int reserve_zeros(OpenImage& img, uint64_t offset, uint64_t n);
// One plain write, its result returned as the host gave it; nothing is
// recorded. -1 (errno untouched) while img.status holds a fault.
ssize_t write_image_once(OpenImage& img, uint64_t offset, const void* buf, size_t n);

}  // namespace vaultix
