// Host errors on the image while vaultix-check reads or repairs it: every
// failed transfer ends the run as an operational error (8) with the host's
// message; a check never writes, and a repair stopped by a failed write
// leaves an undo file that gives the damaged image back.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "check/check_run.h"
#include "support/damaged_images.h"
#include "support/failing_io.h"
#include "support/image_check.h"
#include "support/run_vaultix.h"

namespace vaultix::test::check {
namespace {

class HostFault : public testing::Test {
 protected:
  void SetUp() override {
    ImageBuilder t = damaged::sample();
    damaged_ = t.build();
    for (const auto& d : damaged::damages())
      if (d.name == "FileChainLoops") d.hurt(damaged_, t);
    put16(damaged_, 44, 3);  // and a wrong free count
    write_file(image_, damaged_);
    out_ = stream_of({}).release();
  }
  void TearDown() override { std::fclose(out_); }

  int run(vaultix::check::CheckOptions o, std::string* err = nullptr) {
    o.image = image_;
    testing::internal::CaptureStderr();
    int status = vaultix::check::run_check(o, out_);
    std::string text = testing::internal::GetCapturedStderr();
    if (err != nullptr) *err = text;
    return status;
  }

  TempDir dir_;
  std::string image_ = dir_.file("disk.win");
  std::string undo_ = dir_.file("disk.undo");
  std::vector<uint8_t> damaged_;
  FILE* out_ = nullptr;
};

// A read that fails before the repair's first write leaves the image as it
// was; one after it (the check that follows a repair) leaves the undo file.
TEST_F(HostFault, EveryFailedReadEndsTheRunAsAnOperationalError) {
  for (bool repair : {false, true}) {
    int n = 1;
    for (;; ++n) {
      std::filesystem::remove(undo_);
      write_file(image_, damaged_);
      FailingIo io = FailingIo::failing_read(n, EIO);
      FaultyEnv env(host_env(), image_, &io);
      std::string err;
      int status = run({.repair = repair, .undo_path = undo_, .env = &env}, &err);
      if (!io.failed) {
        EXPECT_EQ(status, repair ? 1 : 4);
        break;
      }
      EXPECT_EQ(status, 8) << "read " << n;
      EXPECT_EQ(err.rfind("vaultix-check: " + image_ + ": Input/output error", 0), 0u) << err;
      EXPECT_EQ(io.late_transfers, 0) << "read " << n;
      if (io.writes != 0) {
        ASSERT_EQ(run({.apply_undo = undo_}), 0) << "read " << n;
      }
      EXPECT_EQ(read_file(image_), damaged_) << "read " << n;
    }
    EXPECT_GT(n, 2);
  }
}

TEST_F(HostFault, AFailedRepairWriteLeavesAnUndoFileThatMendsIt) {
  for (int n = 1;; ++n) {
    std::filesystem::remove(undo_);
    write_file(image_, damaged_);
    FailingIo io(n, ENOSPC, n % 2 == 0);
    FaultyEnv env(host_env(), image_, &io);
    std::string err;
    int status = run({.repair = true, .undo_path = undo_, .env = &env}, &err);
    if (!io.failed) {
      EXPECT_EQ(status, 1);
      EXPECT_GT(n, 2);
      break;
    }
    EXPECT_EQ(status, 8) << "write " << n;
    EXPECT_NE(err.find("No space left on device (vaultix-check --apply-undo " + undo_), std::string::npos) << err;
    ASSERT_EQ(run({.apply_undo = undo_}), 0) << "write " << n;
    EXPECT_EQ(read_file(image_), damaged_) << "write " << n;
  }
}

}  // namespace
}  // namespace vaultix::test::check
