// An independent reader of QXL.WIN images for tests: it checks that an
// image is consistent without sharing any code with vaultix itself.
//
// Consistent means: every group belongs to exactly one chain (the header
// chain from group 0, one file's chain, or the free chain); free_groups is
// the free chain's length; every directory's chain covers its length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vaultix::test {

struct ImageCheck {
  std::vector<std::string> problems;  // empty when consistent
  uint32_t lost_groups = 0;           // in no chain at all
  uint32_t shared_groups = 0;         // in more than one chain
  bool only_lost_groups() const;      // problems are all lost groups
  std::string summary() const;
};

ImageCheck check_image_file(const std::string& path);
ImageCheck check_image_bytes(const std::vector<uint8_t>& bytes);

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// Big-endian helpers for building and inspecting images by hand.
uint16_t be16(const std::vector<uint8_t>& b, size_t off);
uint32_t be32(const std::vector<uint8_t>& b, size_t off);
void put16(std::vector<uint8_t>& b, size_t off, uint16_t v);
void put32(std::vector<uint8_t>& b, size_t off, uint32_t v);

}  // namespace vaultix::test
