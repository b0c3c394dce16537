// The on-disk encoding of QXL.WIN images as tests write and read it by
// hand: big-endian fields, the QL epoch, the 64 bytes of a directory slot
// and the 8-byte trailer the host side of an executable carries.
//
// Header-only and free of vaultix code, so that every builder, the
// independent reader and the consistency check share one encoding, and
// programs that compile only some of them (the fuzz seed generator) get it
// without further sources. Out-of-range reads give 0 rather than fault, for
// damaged images; writes expect the bytes to be there.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vaultix::test {

// QL dates count seconds from 1961-01-01; Unix time from 1970-01-01.
inline constexpr uint32_t kQlEpoch = 283996800;
// The type of a directory entry.
inline constexpr uint16_t kDir = 0x00FF;

inline uint16_t be16(const std::vector<uint8_t>& b, size_t off) {
  if (off + 2 > b.size()) return 0;
  return static_cast<uint16_t>((b[off] << 8) | b[off + 1]);
}

inline uint32_t be32(const std::vector<uint8_t>& b, size_t off) {
  if (off + 4 > b.size()) return 0;
  return (uint32_t{b[off]} << 24) | (uint32_t{b[off + 1]} << 16) | (uint32_t{b[off + 2]} << 8) | b[off + 3];
}

inline void put16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
  b[off] = static_cast<uint8_t>(v >> 8);
  b[off + 1] = static_cast<uint8_t>(v);
}

inline void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// One slot of a directory file, numbers in host order, date in QL seconds.
struct SlotDesc {
  std::string name;
  uint32_t length = 64;
  uint16_t type = 0;
  uint16_t first_group = 0;
  uint32_t ql_date = 0;
  uint32_t dataspace = 0;
};

// The 64 disk bytes of a slot; names longer than 36 characters are cut.
inline std::vector<uint8_t> slot_bytes(const SlotDesc& s) {
  std::vector<uint8_t> b(64, 0);
  put32(b, 0, s.length);
  put16(b, 4, s.type);
  put32(b, 6, s.dataspace);
  size_t len = std::min<size_t>(s.name.size(), 36);
  put16(b, 14, static_cast<uint16_t>(len));
  std::memcpy(&b[16], s.name.data(), len);
  put32(b, 52, s.ql_date);
  put16(b, 58, s.first_group);
  return b;
}

// "XTcc" and the big-endian dataspace: the host file's trailer of an
// executable.
inline std::string xtcc(uint32_t dataspace) {
  std::string t = "XTcc";
  for (int i = 3; i >= 0; --i) t += static_cast<char>(dataspace >> (8 * i));
  return t;
}

}  // namespace vaultix::test
