// Locks on a host image file: which locks another open of the file lets
// through, the notice before a wait, and letting go.
#include "image/image_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>

#include "image/env.h"
#include "support/run_vaultix.h"

namespace vaultix::test {
namespace {

using namespace std::chrono_literals;

FilePtr open_file(const std::string& path) {
  FilePtr f;
  if (host_env()->open(path, kOpenRead | kOpenCreate, &f) != 0) ADD_FAILURE() << "cannot open " << path;
  return f;
}

struct ConflictCase {
  LockMode held;
  LockMode wanted;
  bool conflicts;
};

class LockConflicts : public testing::TestWithParam<ConflictCase> {};

TEST_P(LockConflicts, TryTakesOnlyWhatDoesNotConflict) {
  TempDir dir;
  std::string path = dir.file("x.win");
  FilePtr a = open_file(path), b = open_file(path);
  ImageLock first, second;
  ASSERT_EQ(first.acquire(*a, GetParam().held), 0);
  EXPECT_EQ(second.try_acquire(*b, GetParam().wanted), !GetParam().conflicts);
  EXPECT_EQ(second.held(), !GetParam().conflicts);
  first.release();
  EXPECT_TRUE(second.try_acquire(*b, GetParam().wanted)) << "free once the other lets go";
}

INSTANTIATE_TEST_SUITE_P(Modes, LockConflicts,
                         testing::Values(ConflictCase{LockMode::kShared, LockMode::kShared, false},
                                         ConflictCase{LockMode::kShared, LockMode::kExclusive, true},
                                         ConflictCase{LockMode::kExclusive, LockMode::kShared, true},
                                         ConflictCase{LockMode::kExclusive, LockMode::kExclusive, true}),
                         [](const testing::TestParamInfo<ConflictCase>& i) {
                           auto mode = [](LockMode m) { return m == LockMode::kShared ? "Shared" : "Exclusive"; };
                           return std::string(mode(i.param.wanted)) + "BesideHeld" + mode(i.param.held);
                         });

TEST(ImageLock, WaitsAfterOneNoticeAndGetsTheLockWhenReleased) {
  TempDir dir;
  std::string path = dir.file("x.win");
  FilePtr a = open_file(path), b = open_file(path);
  ImageLock held;
  ASSERT_EQ(held.acquire(*a, LockMode::kShared), 0);
  // The notice is the waiter's word that it found the lock taken; only then
  // is it let go, so the wait is seen whatever the machine's speed.
  struct Notices {
    std::atomic<int> count{0};
    std::promise<void> first;
  } notices;
  std::future<void> noticed = notices.first.get_future();
  ImageLock waiting;
  auto take = std::async(std::launch::async, [&] {
    return waiting.acquire(
        *b, LockMode::kExclusive,
        [](void* p) {
          auto* n = static_cast<Notices*>(p);
          if (n->count++ == 0) n->first.set_value();
        },
        &notices);
  });
  bool told = noticed.wait_for(10s) == std::future_status::ready;
  if (!told) held.release();  // lets the waiter end rather than hang the suite
  ASSERT_TRUE(told) << "no notice before the wait";
  EXPECT_EQ(take.wait_for(0s), std::future_status::timeout) << "took a lock that is held";
  EXPECT_EQ(notices.count, 1);
  held.release();
  EXPECT_EQ(take.get(), 0);
  EXPECT_EQ(notices.count, 1);
  EXPECT_TRUE(waiting.held());
  EXPECT_EQ(a->lock(LockMode::kShared, false), EWOULDBLOCK) << "the exclusive lock keeps others out";
  waiting.release();
  EXPECT_EQ(a->lock(LockMode::kShared, false), 0) << "and is gone once released";
}

}  // namespace
}  // namespace vaultix::test
