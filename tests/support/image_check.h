// The independent consistency check of QXL.WIN images for tests: it tells
// whether an image is sound without sharing any code with vaultix itself.
//
// Consistent means: every group belongs to exactly one chain (the header
// chain from group 0, one file's chain, or the free chain); free_groups is
// the free chain's length; every directory's chain covers its length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/image_bytes.h"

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

}  // namespace vaultix::test
