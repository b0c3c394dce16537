// Undo files: the bytes a repair is about to overwrite, saved before its
// first write, so that the image can be given back exactly as it was.
//
// Layout (all numbers big-endian):
//   "VXCHKUNDO\n" (10 bytes), format version (u16, 3), image size (u64),
//   original size (u64), range count (u32), then per range: offset (u64),
//   length (u32), the bytes before the repair, and the bytes the repair
//   wrote (as many); and last a CRC-32 (u32) of everything before it.
// The image size is the file's size after the repair; the original size is
// what it was before (smaller when the repair extended a file cut short),
// and the file is cut back to it after the ranges are written back. What
// the repair wrote tells the image it was made for from any other: an
// undo file is written back only where the image still holds it.
// Versions 1 and 2 have no written bytes (`known_written` false), and
// version 1, made before files were extended, no original size: it is the
// image size. A file that is cut short, has another magic, an unknown
// version or a wrong checksum, or whose ranges run past the image size it
// names, is not an undo file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "check/repair_plan.h"
#include "image/env.h"

namespace vaultix::check {

// One write of the repair: the bytes the range held before it, and the
// bytes it wrote there.
struct UndoRange {
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;    // before the repair
  std::vector<uint8_t> written;  // as long as `bytes`; empty in old versions
};

struct UndoFile {
  uint64_t image_size = 0;     // the size of the image it applies to
  uint64_t original_size = 0;  // the size to cut the image back to
  std::vector<UndoRange> ranges;  // in the order of the repair's writes
  bool known_written = true;      // false: an old version, without `written`
};

uint32_t crc32(const uint8_t* data, size_t n);

std::vector<uint8_t> encode_undo(const UndoFile& undo);
// False (with `why` set) when the bytes are not an undo file.
bool decode_undo(const std::vector<uint8_t>& bytes, UndoFile& undo, std::string& why);

// Whether `now`, the bytes the image holds at range `index` (fewer where
// the file ends sooner), is what the repair left there: each byte what one
// of the ranges over it held before or wrote, so that a repair stopped
// before a write or inside it is told from another image or a later change.
// Only for files with `known_written`.
bool left_by_repair(const UndoFile& undo, size_t index, const std::vector<uint8_t>& now);

// Writes the undo file at `path`, which must not exist yet, and syncs it.
// Returns 0 or the errno of the failure (the partial file is removed).
int save_undo(Env& env, const std::string& path, const UndoFile& undo);
// Reads the open file whole; 0 or the errno.
int read_whole_file(File& file, std::vector<uint8_t>& bytes);

}  // namespace vaultix::check
