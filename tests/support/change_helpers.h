// Helpers for end-to-end cases of the commands that change images (wr,
// mkdir, rm, rmdir, clone): sessions of the built binary, host files with
// chosen dates, the listing lines they print, and an independent reader
// that finds every slot of an image with the directory that holds it.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "support/image_check.h"
#include "support/run_vaultix.h"

namespace vaultix::test::change {

inline constexpr uint32_t kQlEpochOffset = 283996800;

// The whole of a file, read in large blocks (quick also in sanitizer
// builds, where a byte-by-byte stream read of a big image takes seconds).
std::vector<uint8_t> load_bytes(const std::string& path);
// The independent consistency check of an image file.
ImageCheck check_image(const std::string& path);

// Formats `path` as a new image through the binary's start-up format.
void make_image(const std::string& path, int megabytes, const std::string& label = "Test");

// One session on `image` with `input` on standard input; read-write unless
// `rw` is false. `cwd` empty: the test's own.
RunResult run_session(const std::string& image, const std::string& input, bool rw = true,
                      const std::string& cwd = "", const std::string& shell_prefix = "");

// Each response followed by the end-of-message marker.
std::string responses(const std::vector<std::string>& each);
// `n` lines that print nothing.
std::string quiet_lines(size_t n);

// Writes a host file and sets its modification (and access) time.
void write_host(const std::string& path, const std::string& bytes, time_t mtime);
std::string read_host(const std::string& path);

// "%d-%m-%y %H:%M:%S " in UTC (the binary runs with TZ=UTC).
std::string date_text(time_t unix_date);
std::string dir_line(const std::string& shown, int32_t data_length);
std::string file_line(const std::string& shown, int32_t data_length, time_t unix_date);
std::string exe_line(const std::string& shown, int32_t data_length, time_t unix_date, int32_t dataspace);
std::string trailer(uint32_t dataspace);  // "XTcc" + big-endian dataspace

// The 64 bytes of a new entry: every field not named is zero.
std::vector<uint8_t> new_slot(const std::string& name, uint32_t length, uint16_t type, uint32_t dataspace,
                              uint32_t ql_date, uint16_t first_group);

// One slot as stored, with where it lies.
struct Slot {
  std::string name;
  std::string parent;  // full name of the directory holding it, "" for the root
  uint32_t length = 0;
  uint16_t type = 0;
  uint32_t dataspace = 0;
  uint32_t date = 0;  // QL seconds
  uint16_t first_group = 0;
  size_t offset = 0;  // image offset of the slot's first byte
  std::vector<uint8_t> raw;  // its 64 bytes
};

// An image read without any vaultix code.
class Image {
 public:
  explicit Image(std::vector<uint8_t> bytes);
  static Image load(const std::string& path);

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  uint32_t group_bytes() const;
  uint16_t total_groups() const;
  uint16_t free_groups() const;
  uint16_t first_free() const;
  uint16_t root_group() const;
  uint32_t root_length() const;
  uint16_t access_count() const;

  // Groups of the chain from `first` (bounded by total_groups).
  std::vector<uint16_t> chain(uint16_t first) const;
  std::vector<uint16_t> free_chain() const;
  // `length` bytes of a file laid along its chain.
  std::vector<uint8_t> file_data(uint16_t first, uint32_t length) const;
  // The 2 × total_groups bytes of the map.
  std::vector<uint8_t> map() const;

  // Every slot of a directory, free ones included.
  std::vector<Slot> dir_slots(uint16_t first, uint32_t length, const std::string& dir_name) const;
  // Every live entry (length of 64 or more), depth-first in slot order.
  std::vector<Slot> tree() const;
  // The first live entry of that full name.
  std::optional<Slot> find(const std::string& name) const;
  // The content of a file (bytes 64 to length-1).
  std::string content(const Slot& s) const;
  std::string content(const std::string& name) const;

 private:
  void walk(uint16_t first, uint32_t length, const std::string& dir_name, int depth, std::vector<Slot>& out) const;
  std::vector<uint8_t> bytes_;
};

// One line per live entry: parent, name, length, type, dataspace, date and
// a digest of the content; equal texts mean equal trees.
std::string tree_text(const Image& img);

}  // namespace vaultix::test::change
