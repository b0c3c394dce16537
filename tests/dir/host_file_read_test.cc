// Host files read ahead of an import run: what the run is handed, file by
// file, is what it would find opening each file itself, on the host's own
// Env (whose opens may run on several threads) and on one that may not.
#include "dir/host_file_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/memory_env.h"
#include "support/image_builder.h"
#include "support/run_vaultix.h"

namespace vaultix::test {
namespace {

std::vector<uint8_t> contents(size_t n, uint8_t seed) { return pattern(n, seed); }

struct Planned {
  std::vector<ImportItem> items;
  std::vector<std::vector<uint8_t>> now;  // each file's bytes when the run reaches it (files only)
};

// Files of several sizes with folders between them, some changed or gone
// since they were planned; more of them than the read-ahead holds.
Planned plan_files(Env& env, const std::string& dir) {
  Planned p;
  for (int i = 0; i < 300; ++i) {
    ImportItem it;
    it.host_path = dir + "/f" + std::to_string(i);
    it.is_dir = i % 37 == 0;
    size_t size = i % 50 == 7 ? 70000 : static_cast<size_t>(i * 13 % 3000);
    it.bytes = size;
    it.host_id = FileId{1, static_cast<uint64_t>(i) + 1};
    std::vector<uint8_t> bytes = contents(size, static_cast<uint8_t>(i));
    if (i % 23 == 5) bytes.resize(size / 2);         // shrank since the plan
    if (i % 29 == 3) bytes.resize(size + 100, 7);    // grew
    if (!it.is_dir && i % 31 != 11) {                // i % 31 == 11: gone
      FilePtr f;
      EXPECT_EQ(env.open(it.host_path, kOpenWrite | kOpenCreate, &f), 0);
      if (!bytes.empty()) {
        EXPECT_EQ(f->write_at(bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
      }
    }
    p.items.push_back(it);
    p.now.push_back(bytes);
  }
  return p;
}

constexpr FileId kImage{1, 1000};  // the file the run writes: read only when reached

void expect_each_as_found(Env& env, const Planned& p, size_t stop_at) {
  HostReadAhead ahead(env, p.items, kImage);
  for (size_t i = 0; i < stop_at; ++i) {
    const ImportItem& it = p.items[i];
    if (it.is_dir) continue;
    HostFileRead got = ahead.take(i);
    if (i % 31 == 11) {
      EXPECT_EQ(got.open_errno, ENOENT) << it.host_path;
      continue;
    }
    ASSERT_EQ(got.open_errno, 0) << it.host_path;
    EXPECT_EQ(got.read_errno, 0) << it.host_path;
    if (it.bytes >= kWholeReadBytes) {
      EXPECT_FALSE(got.read) << "a large file is left to be read in pieces: " << it.host_path;
      ASSERT_TRUE(got.file);
      continue;
    }
    ASSERT_TRUE(got.read) << it.host_path;
    // One byte more than planned is asked for, to see the end: a file that
    // grew shows that it did.
    std::vector<uint8_t> want = p.now[i];
    if (want.size() > it.bytes + 1) want.resize(it.bytes + 1);
    EXPECT_EQ(got.bytes, want) << it.host_path;
    if (got.bytes.size() != it.bytes) {
      EXPECT_TRUE(got.file) << "a file not as planned stays open for its size to be asked: " << it.host_path;
    }
  }
}

TEST(HostReadAhead, OnTheHostEachFileIsHandedOverAsItIsFound) {
  TempDir dir;
  Planned p = plan_files(*host_env(), dir.path());
  ASSERT_TRUE(host_env()->concurrent_opens());
  expect_each_as_found(*host_env(), p, p.items.size());
}

TEST(HostReadAhead, TheFileTheRunWritesIsOnlyOpenedWhenReached) {
  TempDir dir;
  Planned p = plan_files(*host_env(), dir.path());
  p.items[1].host_id = kImage;
  HostReadAhead ahead(*host_env(), p.items, kImage);
  HostFileRead got = ahead.take(1);
  EXPECT_EQ(got.open_errno, 0);
  EXPECT_FALSE(got.read) << "read as it is when the run copies it";
  EXPECT_TRUE(got.file);
}

TEST(HostReadAhead, ARunThatStopsEarlyLeavesTheRestUnread) {
  TempDir dir;
  Planned p = plan_files(*host_env(), dir.path());
  expect_each_as_found(*host_env(), p, 40);  // the readers are stopped and joined with files still held
}

TEST(HostReadAhead, AnEnvThatCannotOpenFromThreadsHasEachOpenedWhenTaken) {
  MemoryEnv memory;
  memory.make_dir("/h", 0755);
  Planned p = plan_files(memory, "/h");
  ASSERT_FALSE(memory.concurrent_opens());
  EnvWrapper wrapped(host_env());
  EXPECT_FALSE(wrapped.concurrent_opens()) << "a wrapper never claims what it may not keep";
  expect_each_as_found(memory, p, p.items.size());
}

}  // namespace
}  // namespace vaultix::test
