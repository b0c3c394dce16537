// flock locks on an image file: which locks another open of the file lets
// through, the notice before a wait, and letting go.
#include "image/image_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>

#include "support/run_vaultix.h"

namespace vaultix::test {
namespace {

using namespace std::chrono_literals;

struct Open {
  explicit Open(const std::string& path) : fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Open() { close(fd); }
  int fd;
};

struct ConflictCase {
  LockMode held;
  LockMode wanted;
  bool conflicts;
};

class LockConflicts : public testing::TestWithParam<ConflictCase> {};

TEST_P(LockConflicts, TryTakesOnlyWhatDoesNotConflict) {
  TempDir dir;
  std::string path = dir.file("x.win");
  close(open(path.c_str(), O_CREAT | O_WRONLY, 0644));
  Open a(path), b(path);
  ImageLock first, second;
  ASSERT_EQ(first.acquire(a.fd, GetParam().held), 0);
  EXPECT_EQ(second.try_acquire(b.fd, GetParam().wanted), !GetParam().conflicts);
  EXPECT_EQ(second.held(), !GetParam().conflicts);
  first.release();
  EXPECT_TRUE(second.try_acquire(b.fd, GetParam().wanted)) << "free once the other lets go";
}

INSTANTIATE_TEST_SUITE_P(Modes, LockConflicts,
                         testing::Values(ConflictCase{LockMode::kShared, LockMode::kShared, false},
                                         ConflictCase{LockMode::kShared, LockMode::kExclusive, true},
                                         ConflictCase{LockMode::kExclusive, LockMode::kShared, true},
                                         ConflictCase{LockMode::kExclusive, LockMode::kExclusive, true}));

TEST(ImageLock, WaitsAfterOneNoticeAndGetsTheLockWhenReleased) {
  TempDir dir;
  std::string path = dir.file("x.win");
  close(open(path.c_str(), O_CREAT | O_WRONLY, 0644));
  Open a(path), b(path);
  ImageLock held;
  ASSERT_EQ(held.acquire(a.fd, LockMode::kShared), 0);
  std::atomic<int> notices{0};
  ImageLock waiting;
  auto take = std::async(std::launch::async, [&] {
    return waiting.acquire(b.fd, LockMode::kExclusive, [](void* n) { ++*static_cast<std::atomic<int>*>(n); },
                           &notices);
  });
  ASSERT_EQ(take.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(notices, 1);
  held.release();
  EXPECT_EQ(take.get(), 0);
  EXPECT_EQ(notices, 1);
  EXPECT_TRUE(waiting.held());
  EXPECT_EQ(flock(a.fd, LOCK_SH | LOCK_NB), -1) << "the exclusive lock keeps others out";
  waiting.release();
  EXPECT_EQ(flock(a.fd, LOCK_SH | LOCK_NB), 0) << "and is gone once released";
}

}  // namespace
}  // namespace vaultix::test
