// What went wrong in an operation, as a value: the one status type of the
// library and of every program on it.
//
// Library code never ends the program. When a transfer fails, an image is
// not a QXL.WIN file, or the disk is full, the operation records the first
// such fault in its OpenImage (`img.status`) and returns; from then on no
// write reaches the image and reads give zeros, so an operation that goes
// on to its next check cannot change the image on the strength of a failed
// read. The caller decides what the fault means to its user (the shell's
// message and ending, the checker's exit code, the mount's errno) and
// clears the status before the next operation (clear_fault, open_image.h).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace vaultix {

enum class StatusCode : uint8_t {
  kNone,
  kHostIo,      // a transfer failed or stopped short: host_errno says why
  kNotQxl,      // the file does not begin with "QLWA"
  kUnusable,    // a header whose group size or group count cannot be used
  kDiskFull,    // the free chain ran out; every group taken went back
  kFormatFill,  // format could not fill the new image: host_errno says why
  // Answers that stop one operation but leave the image usable: they are
  // returned, never kept in img.status. The commands say them in their
  // words, the mount answers EROFS or EIO.
  kReadOnly,  // the image is open read-only
  kDamaged,   // the image must not be changed: detail says why
  kNotFound,  // no entry of that name: detail is the name
};

struct Status {
  StatusCode code = StatusCode::kNone;
  int host_errno = 0;
  // What the message needs beyond the code: kDamaged's reason, kNotFound's
  // name.
  std::string detail;
  // For kUnusable: the figures that made the header unusable.
  uint16_t sectors_per_group = 0;
  uint16_t total_groups = 0;
  // The image's path as it was given. A command that works on two images
  // (clone) hands the other image's fault on to its caller with it.
  std::string path;

  bool ok() const { return code == StatusCode::kNone; }

  static Status answer(StatusCode code, std::string detail = {}) {
    Status s;
    s.code = code;
    s.detail = std::move(detail);
    return s;
  }
};

}  // namespace vaultix
