/*
 * Turns the ranges of a repair into one checksummed block of bytes and back, and moves such blocks
 * to and from files. Saving encodes everything in memory before the file is created. For reading,
 * read_whole_file fills the buffer and decode_undo checks it from the outside in: magic, checksum,
 * version, sizes, then each range. left_by_repair works on the decoded ranges and compares them
 * with bytes the caller has read from the image.
 */
#include "check/undo_file.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "image/disk_format.h"

namespace vaultix::check {

namespace {

constexpr char kMagic[] = "VXCHKUNDO\n";
// Leaves out the literal's closing zero, which is not stored.
constexpr size_t kMagicBytes = 10;
constexpr uint16_t kVersion = 3;
constexpr uint16_t kVersionWithoutWritten = 2;
constexpr uint16_t kVersionWithoutOriginalSize = 1;

const std::array<uint32_t, 256>& crc_table() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // Works from the lowest bit up: for i = 128 seven plain shifts leave 1, and the eighth gives
      // 0xEDB88320.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

void put_be(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Reads big-endian numbers from a buffer, never past its end.
struct Reader {
  const std::vector<uint8_t>& b;
  size_t pos = 0;
  bool take(uint64_t& v, int bytes) {
    // Compares with what is left, so nothing can overflow; on false neither v nor pos has moved.
    // The limit is the buffer's end, checksum included, so decode_undo also tests pos against its
    // body.
    if (b.size() - pos < static_cast<size_t>(bytes)) return false;
    v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | b[pos++];
    return true;
  }
};

}  // namespace

uint32_t crc32(const uint8_t* data, size_t n) {
  const auto& t = crc_table();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = t[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::vector<uint8_t> encode_undo(const UndoFile& undo) {
  std::vector<uint8_t> out(kMagic, kMagic + kMagicBytes);
  put_be(out, kVersion, 2);
  put_be(out, undo.image_size, 8);
  put_be(out, undo.original_size, 8);
  put_be(out, undo.ranges.size(), 4);
  for (const UndoRange& r : undo.ranges) {
    put_be(out, r.offset, 8);
    put_be(out, r.bytes.size(), 4);
    out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    // No second length is stored: the reader takes as many bytes as for the old ones, so a
    // `written` of another length would shift all that follows.
    out.insert(out.end(), r.written.begin(), r.written.end());
  }
  put_be(out, crc32(out.data(), out.size()), 4);
  return out;
}

bool decode_undo(const std::vector<uint8_t>& bytes, UndoFile& undo, std::string& why) {
  why = "not an undo file";
  // The least size, 28 bytes, is a version 1 file without ranges. It also guarantees that the
  // version and image size below can be taken without a test.
  if (bytes.size() < kMagicBytes + 2 + 8 + 4 + 4 || std::memcmp(bytes.data(), kMagic, kMagicBytes) != 0) return false;
  size_t body = bytes.size() - 4;
  // Checked before any number is used, so another version is reported only for a file whose
  // checksum agrees.
  if (crc32(bytes.data(), body) != load_be32(&bytes[body])) {
    why = "undo file damaged (checksum)";
    return false;
  }
  Reader r{bytes, kMagicBytes};
  uint64_t version = 0, size = 0, original = 0, count = 0;
  r.take(version, 2);
  if (version != kVersion && version != kVersionWithoutWritten && version != kVersionWithoutOriginalSize) {
    why = "undo file of another version";
    return false;
  }
  r.take(size, 8);
  original = size;
  if (version != kVersionWithoutOriginalSize && !r.take(original, 8)) {
    why = "undo file damaged (ranges)";
    return false;
  }
  // The count may have been read out of the checksum: a version 3 file of 32 bytes has a body of
  // 28, yet its count ends at 32.
  if (!r.take(count, 4) || r.pos > body) {
    why = "undo file damaged (ranges)";
    return false;
  }
  if (original > size) {  // a repair only ever extends the file
    why = "undo file damaged (sizes)";
    return false;
  }
  undo.image_size = size;
  undo.original_size = original;
  undo.known_written = version == kVersion;
  undo.ranges.clear();
  size_t copies = undo.known_written ? 2 : 1;  // the old bytes, and what was written
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t offset = 0, length = 0;
    // The order matters: each subtraction follows the test that keeps it from wrapping. Room is
    // divided instead of length multiplied: with 100 bytes left and two copies, a length of 51 is
    // refused.
    if (!r.take(offset, 8) || !r.take(length, 4) || r.pos > body || (body - r.pos) / copies < length ||
        offset > size || length > size - offset) {
      why = "undo file damaged (ranges)";
      return false;
    }
    UndoRange range;
    range.offset = offset;
    auto at = [&](size_t pos) { return bytes.begin() + static_cast<ptrdiff_t>(pos); };
    range.bytes.assign(at(r.pos), at(r.pos + length));
    r.pos += length;
    if (undo.known_written) {
      range.written.assign(at(r.pos), at(r.pos + length));
      r.pos += length;
    }
    undo.ranges.push_back(std::move(range));
  }
  // Bytes between the last range and the checksum are refused as well.
  if (r.pos != body) {
    why = "undo file damaged (ranges)";
    return false;
  }
  return true;
}

bool left_by_repair(const UndoFile& undo, size_t index, const std::vector<uint8_t>& now) {
  const UndoRange& r = undo.ranges[index];
  auto byte_of_repair = [&](uint64_t at, uint8_t value) {
    // Ranges may overlap. If one changed a byte from 1 to 2 and a later one from 2 to 3, a repair
    // stopped before both leaves 1, which only the earlier range explains.
    for (const UndoRange& o : undo.ranges) {
      if (at < o.offset || at - o.offset >= o.bytes.size()) continue;
      size_t i = static_cast<size_t>(at - o.offset);
      if (value == o.bytes[i] || value == o.written[i]) return true;
    }
    return false;
  };
  for (size_t i = 0; i < now.size() && i < r.bytes.size(); ++i) {
    if (now[i] == r.written[i] || now[i] == r.bytes[i]) continue;  // the usual case, at once
    if (!byte_of_repair(r.offset + i, now[i])) return false;
  }
  return true;
}

int save_undo(Env& env, const std::string& path, const UndoFile& undo) {
  std::vector<uint8_t> bytes = encode_undo(undo);
  FilePtr file;
  // Returns before the removal below, so a file that already stood at this path is left alone.
  if (int err = env.open(path, kOpenWrite | kOpenCreate | kOpenExclusive, &file, 0644); err != 0) return err;
  int err = 0;
  size_t done = 0;
  while (done < bytes.size() && err == 0) {
    ssize_t put = file->write_at(bytes.data() + done, bytes.size() - done, done);
    if (put < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as a full disk; otherwise the loop would never end.
    if (put <= 0)
      err = put < 0 ? errno : ENOSPC;
    else
      done += static_cast<size_t>(put);
  }
  if (err == 0) err = file->sync();
  // Closed before a failed file is removed by its path.
  file.reset();
  if (err != 0) env.remove(path);
  return err;
}

int read_whole_file(File& file, std::vector<uint8_t>& bytes) {
  uint64_t size = 0;
  if (int err = file.size(&size); err != 0) return err;
  bytes.resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t got = file.read_at(bytes.data() + done, bytes.size() - done, done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    // The file ended before the size it gave; the buffer is cut to what was read.
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  return 0;
}

}  // namespace vaultix::check
