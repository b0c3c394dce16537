#include "support/image_builder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "image/format.h"
#include "support/image_check.h"

namespace vaultix::test {

SlotDesc blank_slot() { return SlotDesc{.length = 0}; }

void add_slot(std::vector<uint8_t>& dir, const SlotDesc& s) {
  if (dir.empty()) dir.assign(64, 0);
  std::vector<uint8_t> b = slot_bytes(s);
  dir.insert(dir.end(), b.begin(), b.end());
}

std::vector<uint8_t> dir_file(const std::vector<SlotDesc>& slots) {
  std::vector<uint8_t> dir(64, 0);
  for (const SlotDesc& s : slots) add_slot(dir, s);
  return dir;
}

ImageBuilder::ImageBuilder(uint16_t group_bytes, uint16_t total_groups)
    : gb_(group_bytes),
      n_(total_groups),
      h_(static_cast<uint16_t>(header_groups_for(group_bytes, total_groups))),
      bytes_(size_t{group_bytes} * total_groups, 0),
      used_(total_groups, false) {
  std::memcpy(bytes_.data(), "QLWA", 4);
  put16(bytes_, 4, 4);
  std::memcpy(&bytes_[6], "TEST                ", 20);
  put16(bytes_, 34, static_cast<uint16_t>(gb_ / 512));
  put16(bytes_, 42, n_);
  put16(bytes_, 46, static_cast<uint16_t>((n_ + 287) / 256));
  bytes_[48] = 0x01;
  for (uint16_t g = 0; g < h_; ++g) {
    put16(bytes_, 64 + 2 * size_t{g}, g + 1 < h_ ? static_cast<uint16_t>(g + 1) : 0);
    used_[g] = true;
  }
  set_root({h_}, dir_file({}));
}

uint32_t ImageBuilder::header_groups_for(uint32_t group_bytes, uint32_t total_groups) {
  return (group_bytes + 2 * total_groups - 1) / group_bytes + 1;
}

void ImageBuilder::put_chain(const std::vector<uint16_t>& chain, const std::vector<uint8_t>& data, uint8_t fill) {
  if (data.size() > chain.size() * size_t{gb_}) throw std::logic_error("data longer than its chain");
  for (size_t i = 0; i < chain.size(); ++i) {
    uint16_t g = chain[i];
    if (g < h_ || g >= n_) throw std::logic_error("chain group outside the data groups");
    used_[g] = true;
    put16(bytes_, 64 + 2 * size_t{g}, i + 1 < chain.size() ? chain[i + 1] : 0);
    size_t from = i * size_t{gb_};
    for (size_t k = 0; k < gb_; ++k)
      bytes_[size_t{g} * gb_ + k] = from + k < data.size() ? data[from + k] : fill;
  }
}

void ImageBuilder::set_root(const std::vector<uint16_t>& chain, const std::vector<uint8_t>& data) {
  for (uint16_t g : root_chain_) {
    used_[g] = false;
    put16(bytes_, 64 + 2 * size_t{g}, 0);
  }
  root_chain_ = chain;
  put_chain(chain, data);
  put16(bytes_, 52, chain.front());
  put32(bytes_, 54, static_cast<uint32_t>(data.size()));
}

void ImageBuilder::set_free(const std::vector<uint16_t>& groups) {
  free_ = groups;
  free_set_ = true;
}

std::vector<uint8_t> ImageBuilder::build() {
  std::vector<uint16_t> free = free_;
  if (!free_set_)
    for (uint16_t g = h_; g < n_; ++g)
      if (!used_[g]) free.push_back(g);
  for (size_t i = 0; i < free.size(); ++i)
    put16(bytes_, 64 + 2 * size_t{free[i]}, i + 1 < free.size() ? free[i + 1] : 0);
  put16(bytes_, 44, static_cast<uint16_t>(free.size()));
  put16(bytes_, 50, free.empty() ? 0 : free.front());
  return bytes_;
}

void ImageBuilder::save(const std::string& path) { write_file(path, build()); }

namespace {

void format_in(Env& env, const std::string& path, uint16_t group_bytes, uint16_t total_groups,
               const std::string& label) {
  OpenImage img;
  img.env = &env;
  img.open_flags = O_RDWR;
  if (env.open(path, kOpenReadWrite | kOpenCreate, &img.file) != 0) throw std::runtime_error("cannot open " + path);
  img.path = path;
  // The progress figures are of no interest here.
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null >= 0) ::dup2(null, STDOUT_FILENO);
  if (null >= 0) ::close(null);
  format_image(img, label, group_bytes, total_groups);
  end_operation(img);
  std::fflush(stdout);
  if (saved >= 0) {
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
  }
}

}  // namespace

void format_fresh(const std::string& path, uint16_t group_bytes, uint16_t total_groups, const std::string& label) {
  write_file(path, {});
  format_in(*host_env(), path, group_bytes, total_groups, label);
}

void format_fresh(MemoryEnv& env, const std::string& path, uint16_t group_bytes, uint16_t total_groups,
                  const std::string& label) {
  env.put(path, {});
  format_in(env, path, group_bytes, total_groups, label);
}

bool open_rw(OpenImage& img, const std::string& path) {
  img.open_flags = O_RDWR;
  return open_image(img, path) > 0;
}


File stream_of(const std::vector<uint8_t>& bytes) {
  File f(std::tmpfile());
  if (!f) throw std::runtime_error("tmpfile failed");
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
    throw std::runtime_error("cannot fill the temporary stream");
  std::fflush(f.get());
  return f;
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return b;
}

}  // namespace vaultix::test
