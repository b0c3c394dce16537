// The mapped view: it shows the file as it is now, and a file cut shorter
// under it is read the ordinary way (zeros past the end), never a crash.
#include "image/mapped_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "image/chain.h"
#include "image/env.h"
#include "image/image_io.h"
#include "image/open_image.h"
#include "support/image_builder.h"
#include "support/run_vaultix.h"

namespace vaultix::test {
namespace {

struct Fd {
  int fd;
  ~Fd() { ::close(fd); }
};

TEST(MappedView, ShowsLaterWritesAndRefusesWhatIsNoLongerThere) {
  TempDir dir;
  std::string path = dir.file("f");
  Fd f{::open(path.c_str(), O_RDWR | O_CREAT, 0644)};
  std::vector<uint8_t> bytes(3 * 4096 + 100, 0xAB);
  ASSERT_EQ(::pwrite(f.fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  MappedView view;
  view.map(f.fd, bytes.size());

  uint8_t got[8] = {};
  ASSERT_TRUE(view.copy(4096, got, sizeof got));
  EXPECT_EQ(got[0], 0xAB);
  ASSERT_EQ(::pwrite(f.fd, "new", 3, 4096), 3);
  ASSERT_TRUE(view.copy(4096, got, 3));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 3), "new") << "the view holds no copy of its own";
  EXPECT_FALSE(view.copy(bytes.size() - 4, got, 8)) << "past the end of the window";

  ASSERT_EQ(::ftruncate(f.fd, 4096), 0);
  EXPECT_FALSE(view.copy(2 * 4096, got, 8)) << "a page gone from the file";
  EXPECT_TRUE(view.copy(0, got, 8)) << "and the window still works where the file is";
  EXPECT_FALSE(view.copy(2 * 4096, got, 8)) << "a second fault is caught like the first";
}

// Resident pages of this process that map `path`, from the kernel's own
// account: the figure peak-memory reports count.
size_t resident_bytes_of(const std::string& path) {
  std::ifstream smaps("/proc/self/smaps");
  size_t total = 0;
  bool ours = false;
  for (std::string line; std::getline(smaps, line);) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') != std::string::npos &&
        line.find(' ') < line.size() && line.find(':') > line.find(' ')) {
      ours = line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0;
    } else if (ours && line.rfind("Rss:", 0) == 0) {
      total += std::stoul(line.substr(4)) * 1024;
    }
  }
  return total;
}

// Scattered small reads of a file the page cache holds whole, as the
// directory groups of a big tree are read right after the session that
// wrote them.
TEST(MappedView, KeepsResidentOnlyThePagesItCopiedFrom) {
  TempDir dir;
  std::string path = dir.file("cached");
  Fd f{::open(path.c_str(), O_RDWR | O_CREAT, 0644)};
  std::vector<uint8_t> bytes(16u << 20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i / 4096);
  ASSERT_EQ(::pwrite(f.fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  MappedView view;
  view.map(f.fd, bytes.size());

  constexpr size_t kStride = 256 << 10;
  size_t pieces = bytes.size() / kStride;
  for (size_t at = 100; at < bytes.size(); at += kStride) {
    uint8_t got[512];
    ASSERT_TRUE(view.copy(at, got, sizeof got));
    ASSERT_EQ(got[511], bytes[at + 511]);
  }
  EXPECT_EQ(view.mapped_bytes(), pieces * 4096);
  EXPECT_LE(resident_bytes_of(path), pieces * 4096) << "pages around the ones read were mapped too";
}

TEST(MappedView, NeverMapsMoreThanItsLimit) {
  TempDir dir;
  std::string path = dir.file("big");
  Fd f{::open(path.c_str(), O_RDWR | O_CREAT, 0644)};
  size_t size = MappedView::kMaxMappedBytes + (2u << 20);
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i / 4096 * 7);
  ASSERT_EQ(::pwrite(f.fd, bytes.data(), size, 0), static_cast<ssize_t>(size));
  MappedView view;
  view.map(f.fd, size);

  for (int pass = 0; pass < 2; ++pass) {
    for (size_t at = 0; at + 8192 <= size; at += 8192) {
      uint8_t got[8192];
      ASSERT_TRUE(view.copy(at, got, sizeof got)) << at;
      ASSERT_EQ(std::memcmp(got, &bytes[at], sizeof got), 0) << at;
      ASSERT_LE(view.mapped_bytes(), MappedView::kMaxMappedBytes);
    }
  }
  uint8_t got[16];
  EXPECT_TRUE(view.copy(size - 16, got, sizeof got)) << "the last bytes of the file";
  EXPECT_EQ(std::memcmp(got, &bytes[size - 16], 16), 0);
  std::vector<uint8_t> whole(size);
  EXPECT_FALSE(view.copy(0, whole.data(), size)) << "more than the view may map at once is read the ordinary way";
}

TEST(MappedView, StaysEmptyForAFileThatCannotBeMapped) {
  TempDir dir;
  std::string path = dir.file("fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  FilePtr fifo;
  ASSERT_EQ(host_env()->open(path, kOpenRead | kOpenNonBlocking, &fifo), 0);
  fifo->map_view();
  uint8_t got[1];
  EXPECT_FALSE(fifo->view()->copy(0, got, 1));
}

// A one-shot command (lslr, clone) reads most directories once: mapping
// them would cost more than reading them. A session reads them again and
// again: from the second time on they come from the view.
TEST(MappedView, MetadataIsMappedWhenReadASecondTime) {
  TempDir dir;
  ImageBuilder b(512, 64);
  b.save(dir.file("x.win"));
  OpenImage img;
  ASSERT_TRUE(open_rw(img, dir.file("x.win")));
  size_t before = img.file->view()->mapped_bytes();
  uint64_t last_group = 63 * 512;  // nothing has read it yet

  uint8_t first[512], second[512];
  ASSERT_TRUE(read_metadata(img, last_group, first, sizeof first));
  EXPECT_EQ(img.file->view()->mapped_bytes(), before);
  ASSERT_TRUE(read_metadata(img, last_group, second, sizeof second));
  EXPECT_GT(img.file->view()->mapped_bytes(), before);
  EXPECT_EQ(std::memcmp(first, second, sizeof first), 0);
}

TEST(MappedView, DirectoryOfAnImageCutShorterReadsAsZeros) {
  TempDir dir;
  ImageBuilder b(512, 64);
  b.set_root({8, 40}, dir_file(std::vector<SlotDesc>(10, SlotDesc{.name = "f"})));
  b.save(dir.file("x.win"));
  OpenImage img;
  ASSERT_TRUE(open_rw(img, dir.file("x.win")));
  // The root's second group, on a page of its own, is gone.
  ASSERT_EQ(img.file->resize(16 * 512), 0);

  std::vector<uint8_t> root = read_chain(img, img.root_dir);
  ASSERT_EQ(root.size(), 11u * 64);
  EXPECT_EQ(root[64 + 16], 'f') << "the first group is still there";
  EXPECT_EQ(std::vector<uint8_t>(root.begin() + 512, root.end()), std::vector<uint8_t>(11 * 64 - 512, 0));
}

}  // namespace
}  // namespace vaultix::test
