// The mapped view: it shows the file as it is now, and a file cut shorter
// under it is read the ordinary way (zeros past the end), never a crash.
#include "image/mapped_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "image/chain.h"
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
  view.map(f.fd);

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

TEST(MappedView, StaysEmptyForAFileThatCannotBeMapped) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  Fd r{p[0]}, w{p[1]};
  MappedView view;
  view.map(r.fd);
  uint8_t got[1];
  EXPECT_FALSE(view.copy(0, got, 0));
}

TEST(MappedView, DirectoryOfAnImageCutShorterReadsAsZeros) {
  TempDir dir;
  ImageBuilder b(512, 64);
  b.set_root({8, 40}, dir_file(std::vector<SlotDesc>(10, SlotDesc{.name = "f"})));
  b.save(dir.file("x.win"));
  OpenImage img;
  ASSERT_TRUE(open_rw(img, dir.file("x.win")));
  // The root's second group, on a page of its own, is gone.
  ASSERT_EQ(::ftruncate(img.fd, 16 * 512), 0);

  std::vector<uint8_t> root = read_chain(img, img.root_dir);
  ASSERT_EQ(root.size(), 11u * 64);
  EXPECT_EQ(root[64 + 16], 'f') << "the first group is still there";
  EXPECT_EQ(std::vector<uint8_t>(root.begin() + 512, root.end()), std::vector<uint8_t>(11 * 64 - 512, 0));
}

}  // namespace
}  // namespace vaultix::test
