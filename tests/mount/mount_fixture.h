// A fresh folder per case holding an image made by vaultix, a mount point
// and host trees, with the checks the mount cases share: a file's bytes as
// vaultix copies it out, the listing, and the image's consistency.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mount/mounted.h"
#include "support/e2e_session.h"
#include "support/image_builder.h"
#include "support/image_check.h"
#include "support/image_reader.h"
#include "support/run_vaultix.h"

namespace vaultix::test::mnt {

namespace fs = std::filesystem;

inline std::vector<uint8_t> with_trailer(std::vector<uint8_t> bytes, uint32_t dataspace) {
  std::string t = xtcc(dataspace);
  bytes.insert(bytes.end(), t.begin(), t.end());
  return bytes;
}

class MountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image = dir.file("disk.win");
    mnt = fs::canonical(dir.path()).string() + "/mnt";
    host = dir.file("host");
    fs::create_directory(mnt);
    core::format_with_binary(image, 2);
  }

  // A host tree with nested folders, an empty file, an executable with its
  // trailer, and the real QL files.
  void make_host_tree() {
    put("notes.txt", core::bytes_of("hello\n"));
    put("empty", {});
    put("src/deep/more/x.bas", pattern(2000, 3));
    put("bin/prog", with_trailer(pattern(3000, 9), 8192));
    fs::copy(realdata_dir() + "/ql-software", host + "/ql", fs::copy_options::recursive);
  }

  void put(const std::string& rel, const std::vector<uint8_t>& bytes) {
    fs::path p = fs::path(host) / rel;
    fs::create_directories(p.parent_path());
    write_file(p.string(), bytes);
  }

  // Every regular file of a host tree by its QL full name.
  std::map<std::string, std::vector<uint8_t>> host_files(const std::string& root) const {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      std::string name = fs::relative(e.path(), root).string();
      for (char& c : name)
        if (c == '/') c = '_';
      files[name] = read_file(e.path().string());
    }
    return files;
  }

  // A file as `cp NAME > FILE` writes it (with its trailer).
  std::vector<uint8_t> ql_file(const std::string& name) {
    std::string out = dir.file("out.bin");
    std::remove(out.c_str());
    RunResult r = run_vaultix({.args = {"-c", "cp " + name + " > " + out, image}});
    EXPECT_EQ(r.err, "") << name;
    return read_file(out);
  }

  std::string listing() { return run_vaultix({.args = {"-c", "lslr", image}}).out; }

  // The test's own reader and vaultix-check both find nothing wrong.
  void expect_consistent() {
    ImageCheck check = check_image_file(image);
    EXPECT_TRUE(check.problems.empty()) << check.summary();
    RunResult r = run_vaultix({.args = {image}, .program = check_binary()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }

  TempDir dir;
  std::string image, mnt, host;
};

}  // namespace vaultix::test::mnt

namespace vaultix::test::mnt {

// The content of every file of the image (the bytes after its header
// area), by full name, as an independent reader sees them.
inline std::map<std::string, std::vector<uint8_t>> image_files(const std::string& image) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& [name, entry] : tree_snapshot(read_file(image))) {
    if (entry.is_dir) continue;
    files[name] = entry.data.size() > 64 ? std::vector<uint8_t>(entry.data.begin() + 64, entry.data.end())
                                          : std::vector<uint8_t>{};
  }
  return files;
}

}  // namespace vaultix::test::mnt
