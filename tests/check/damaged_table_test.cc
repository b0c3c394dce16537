// vaultix-check on a table of damaged images: the problem lines it reports
// without touching the image, a repair that leaves a clean image on which
// vaultix works as usual, every sound file intact, and an undo file that
// gives the damaged image back.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "check/check_fixture.h"
#include "support/damaged_images.h"
#include "support/image_builder.h"
#include "support/image_reader.h"

namespace vaultix::test::check {
namespace {

using damaged::map_at;
using damaged::sample;

struct CheckCase {
  std::string name;
  // Damage of the sample's bytes: a row of the shared table by name, or one
  // of this file's.
  std::function<void(std::vector<uint8_t>&, const ImageBuilder&)> hurt;
  std::string problems;              // the lines before the summary
  std::set<std::string> hurt_files;  // files whose chain the damage touched
  bool repairable = true;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

std::function<void(std::vector<uint8_t>&, const ImageBuilder&)> shared_damage(const std::string& name) {
  for (const auto& d : damaged::damages())
    if (d.name == name) return d.hurt;
  throw std::runtime_error("no damage " + name);
}

const std::string kLong = damaged::kLongName;

const std::vector<std::string> kSampleEntries = {"readme",     "docs", "docs_a", "docs_sub", "docs_sub_f",
                                                 "prog",       "empty", "void"};

uint16_t last_entry_group(const ImageBuilder& t) {
  uint16_t last = 0;
  for (const std::string& name : kSampleEntries)
    for (uint16_t g : t.entry(name).groups) last = std::max(last, g);
  for (uint16_t g : t.entry(damaged::kLongName).groups) last = std::max(last, g);
  return last;
}

// The sample's files and what they hold.
const std::map<std::string, std::string>& sample_files() {
  static const std::map<std::string, std::string> files = {
      {"readme", damaged::kReadme}, {"docs_a", "alpha\n"}, {"docs_sub_f", damaged::kSubFile},
      {"prog", damaged::kProg},     {"empty", ""},
  };
  return files;
}

std::vector<CheckCase> tree_cases();

std::vector<CheckCase> cases() {
  std::vector<CheckCase> all = {
      {"FileChainLoops", shared_damage("FileChainLoops"), "readme: chain loops: group 4 links back to 3\n", {"readme"}},
      {"FileLinkPastTheEnd",
       shared_damage("FileLinkPastTheEnd"),
       "map: group 3 links to 9999, outside the image\n"
       "readme: length 764, chain holds 1 group (512 bytes)\n"
       "lost chain at group 4: 1 group reached by no entry\n",
       {"readme"}},
      {"DirectoryHoldsItself",
       shared_damage("DirectoryHoldsItself"),
       "docs_sub: directory at group 5 already reached as docs\n"
       "lost chain at group 7: directory docs_sub of 1 group reached by no entry\n",
       {}},
      {"NameLength200",
       shared_damage("NameLength200"),
       "abcdefghijklmnopqrstuvwxyz0123456789: name length 200 above 36\n",
       {}},
      {"DirectoryLengthBeyondItsChain",
       shared_damage("DirectoryLengthBeyondItsChain"),
       "docs: length 2147483584, chain holds 1 group (512 bytes)\n",
       {}},
      {"FreeChainLoops", shared_damage("FreeChainLoops"), "free chain: loops: group 47 links back to 14\n", {}},
      {"FreeChainLinkPastTheEnd",
       shared_damage("FreeChainLinkPastTheEnd"),
       "map: group 14 links to 9999, outside the image\n"
       "header: free count 34, free chain holds 1 group\n"
       "lost chain at group 15: 33 groups reached by no entry\n",
       {}},
      {"FreeChainRunsIntoTheMap",
       shared_damage("FreeChainRunsIntoTheMap"),
       "free chain: runs into group 1 of header and map\n"
       "header: free count 34, free chain holds 1 group\n"
       "lost chain at group 15: 33 groups reached by no entry\n",
       {}},
      {"FreeCountAboveFreeChain",
       shared_damage("FreeCountAboveFreeChain"),
       "header: free count 37, free chain holds 34 groups\n",
       {}},
      {"FreeCountAboveTotal",
       shared_damage("FreeCountAboveTotal"),
       "header: free count 60, free chain holds 34 groups\n",
       {}},
      {"FirstFreeOutOfRange",
       shared_damage("FirstFreeOutOfRange"),
       "header: first free group 500 outside the data groups\n"
       "header: free count 34, free chain holds 0 groups\n"
       "lost chain at group 14: 34 groups reached by no entry\n",
       {}},
      {"FirstFreeInTheMap",
       shared_damage("FirstFreeInTheMap"),
       "header: first free group 1 outside the data groups\n"
       "header: free count 34, free chain holds 0 groups\n"
       "lost chain at group 14: 34 groups reached by no entry\n",
       {}},
      {"FreeCountBelowFreeChain",
       [](auto& b, const ImageBuilder&) { put16(b, 44, be16(b, 44) - 2); },
       "header: free count 32, free chain holds 34 groups\n",
       {}},
      {"LabelLengthAbove20",
       [](auto& b, const ImageBuilder&) { put16(b, 4, 300); },
       "header: label length 300 above 20\n",
       {}},
      {"FreeChainIntoAFile",
       [](auto& b, const ImageBuilder& t) { put16(b, map_at(be16(b, 50)), t.entry("docs_sub_f").groups[1]); },
       "free chain: runs into group 9 of docs_sub_f\n"
       "header: free count 34, free chain holds 1 group\n"
       "lost chain at group 15: 33 groups reached by no entry\n",
       {}},
      // readme's chain ends after its first group: the second is reached by nothing.
      {"ChainCutShort",
       [](auto& b, const ImageBuilder& t) { put16(b, map_at(t.entry("readme").groups[0]), 0); },
       "readme: length 764, chain holds 1 group (512 bytes)\n"
       "lost chain at group 4: 1 group reached by no entry\n",
       {"readme"}},
      // docs_sub_f's slot blanked: its chain is reached by no entry.
      {"LostChain",
       [](auto& b, const ImageBuilder& t) {
         std::fill_n(b.begin() + static_cast<ptrdiff_t>(t.entry("docs_sub_f").slot_offset), 64, 0);
       },
       "lost chain at group 8: 3 groups reached by no entry\n",
       {"docs_sub_f"}},
      // prog's first group is also readme's second.
      {"GroupInTwoFiles",
       [](auto& b, const ImageBuilder& t) { put16(b, t.entry("prog").slot_offset + 58, t.entry("readme").groups[1]); },
       "prog: group 4 also in readme\n"
       "lost chain at group 11: 1 group reached by no entry\n",
       {"prog"}},
      {"RootLengthBeyondItsChain",
       [](auto& b, const ImageBuilder&) { put32(b, 54, 64 * 40); },
       "root directory: length 2560, chain holds 1 group (512 bytes)\n",
       {}},
      {"HeaderChainBroken",
       [](auto& b, const ImageBuilder&) { put16(b, map_at(1), 7); },
       "map: header group 1 links to 7, not 0\n",
       {}},
      {"DirectoryInTwoParents",
       [](auto& b, const ImageBuilder& t) { put16(b, t.entry("void").slot_offset + 58, t.entry("docs_sub").groups[0]); },
       "void: directory at group 7 already reached as docs_sub\n"
       "lost chain at group 12: 1 group reached by no entry\n",
       {}},
      // Cut 100 bytes into prog's group: the two empty directories after
      // it are zeros too, and read as empty still.
      {"FileCutShortThroughAFile",
       [](auto& b, const ImageBuilder& t) { b.resize(size_t{t.entry("prog").groups[0]} * 512 + 100); },
       "header: file of 5732 bytes ends before its 48 groups (24576 bytes)\n"
       "prog: group 11 past the end of the file (zeros)\n"
       "void: group 12 past the end of the file (zeros)\n" +
           kLong + ": group 13 past the end of the file (zeros)\n",
       {"prog"}},
      // Cut after the last group any entry holds: only free groups are gone.
      {"FileCutShortAfterItsEntries",
       [](auto& b, const ImageBuilder& t) { b.resize((size_t{last_entry_group(t)} + 1) * 512); },
       "header: file of 7168 bytes ends before its 48 groups (24576 bytes)\n",
       {}},
      // The header claims more groups than the file holds: the map words
      // of the new groups are zero, so each is a lost chain of zeros.
      {"TotalGroupsRaised", [](auto& b, const ImageBuilder&) { put16(b, 42, 52); },
       "header: total groups 52 does not fit the image; 48 fit\n",
       {}},

      // Header figures that contradict the image: the header is repaired
      // to the geometry the file's size, the header chain, the links and
      // the root's slots agree on, and no file is moved or extended.
      {"GroupSizeRaisedTo127", [](auto& b, const ImageBuilder&) { put16(b, 34, 127); },
       "header: group size 127 sectors does not fit the image; 1 sector fits\n", {}},
      {"GroupSizeDoubled", [](auto& b, const ImageBuilder&) { put16(b, 34, 2); },
       "header: group size 2 sectors does not fit the image; 1 sector fits\n", {}},
      {"GroupSizeZero", [](auto& b, const ImageBuilder&) { put16(b, 34, 0); },
       "header: group size 0 sectors does not fit the image; 1 sector fits\n", {}},
      {"TotalGroupsLowered", [](auto& b, const ImageBuilder&) { put16(b, 42, 25); },
       "header: total groups 25 does not fit the image; 48 fit\n", {}},
      {"TotalGroupsFarBeyondTheFile", shared_damage("MapBeyondTheFile"),
       "header: total groups 60000 does not fit the image; 48 fit\n", {}},
      {"TotalGroupsAndMapSizeAsFormatGivesThem",
       [](auto& b, const ImageBuilder&) {
         put16(b, 42, 60000);
         put16(b, 46, 235);
       },
       "header: total groups 60000 does not fit the image; 48 fit\n"
       "header: map size 235 sectors does not fit the image; 1 sector fits\n",
       {}},
      {"GroupSizeAndTotalGroupsAtTheirLargest",
       [](auto& b, const ImageBuilder&) {
         put16(b, 34, 127);
         put16(b, 42, 65535);
       },
       "header: group size 127 sectors does not fit the image; 1 sector fits\n"
       "header: total groups 65535 does not fit the image; 48 fit\n",
       {}},

      // Chains that run on past the groups their lengths need: each is cut
      // at its length, and what follows is its holder's, or free.
      {"FileChainRunsIntoTheFreeChain",
       [](auto& b, const ImageBuilder& t) { put16(b, map_at(t.entry("readme").groups.back()), be16(b, 50)); },
       "readme: chain runs on past its length: group 4 links to 14\n",
       {}},
      {"FileChainRunsIntoALaterFile",
       [](auto& b, const ImageBuilder& t) {
         put16(b, map_at(t.entry("readme").groups.back()), t.entry("docs_sub_f").groups[0]);
       },
       "readme: chain runs on past its length: group 4 links to 8\n",
       {}},
      {"FileChainRunsIntoAnEarlierFile",
       [](auto& b, const ImageBuilder& t) { put16(b, map_at(t.entry("prog").groups.back()), t.entry("readme").groups[0]); },
       "prog: chain runs on past its length: group 11 links to 3\n",
       {}},
      {"EmptyFileWithAGroupRunsOn",
       [](auto& b, const ImageBuilder& t) {
         put16(b, t.entry("empty").slot_offset + 58, be16(b, 50));
         put16(b, 50, be16(b, map_at(be16(b, 50))));
         put16(b, 44, be16(b, 44) - 1);
       },
       "empty: chain runs on past its length: group 14 links to 15\n",
       {"empty"}},
      {"DirectoryChainRunsOn",
       [](auto& b, const ImageBuilder& t) { put16(b, map_at(t.entry("docs_sub").groups[0]), t.entry("prog").groups[0]); },
       "docs_sub: chain runs on past its length: group 7 links to 11\n",
       {}},
      {"RootChainRunsOn",
       [](auto& b, const ImageBuilder& t) { put16(b, map_at(t.header_groups()), be16(b, 50)); },
       "root directory: chain runs on past its length: group 2 links to 14\n",
       {}},
      // A directory of two groups whose link was overwritten with its own
      // file's first group: a file's first group is never a directory's.
      {"DirectoryChainRunsIntoItsOwnFile",
       [](auto& b, const ImageBuilder& t) {
         put32(b, t.entry("docs").slot_offset, 1024);
         put16(b, map_at(t.entry("docs").groups[0]), t.entry("docs_a").groups[0]);
       },
       "docs: chain runs into group 6, the first group of docs_a\n",
       {}},
      // Every data group's link overwritten with the next group's number.
      {"MapOverwrittenAscending",
       [](auto& b, const ImageBuilder& t) {
         for (uint16_t g = t.header_groups(); g + 1 < t.total_groups(); ++g) put16(b, map_at(g), g + 1);
         put16(b, map_at(static_cast<uint16_t>(t.total_groups() - 1)), 0);
       },
       "root directory: chain runs on past its length: group 2 links to 3\n"
       "readme: chain runs on past its length: group 4 links to 5\n"
       "docs: chain runs on past its length: group 5 links to 6\n"
       "docs_a: chain runs on past its length: group 6 links to 7\n"
       "docs_sub: chain runs on past its length: group 7 links to 8\n"
       "docs_sub_f: chain runs on past its length: group 10 links to 11\n"
       "prog: chain runs on past its length: group 11 links to 12\n"
       "void: chain runs on past its length: group 12 links to 13\n" +
           kLong + ": chain runs on past its length: group 13 links to 14\n",
       {}},
  };
  std::vector<CheckCase> tree = tree_cases();
  all.insert(all.end(), tree.begin(), tree.end());
  return all;
}

// The blank slot of the sample's root, between docs and prog.
uint64_t blank_root_slot(const ImageBuilder& t) { return t.entry("readme").slot_offset + 2 * 64; }

void put_slot(std::vector<uint8_t>& b, uint64_t at, const SlotDesc& s) {
  std::vector<uint8_t> raw = slot_bytes(s);
  std::copy(raw.begin(), raw.end(), b.begin() + static_cast<ptrdiff_t>(at));
}

// Damage to the tree itself: slots that vaultix still finds by name, whole
// directories cut off from it, type words and lengths that hide what a
// chain holds, a directory reached by two paths. Besides what every row
// holds, these rows hold that the repair keeps every file that was intact
// under its own full name, leaves free exactly the groups no entry needs,
// and leaves an image that a session of wr, rm, rmdir and mkdir keeps clean.
std::vector<CheckCase> tree_cases() {
  return {
      // Found by name yet free to the placement rule: its chain is its own,
      // so it is an entry again, keeping every byte its chain holds.
      {"DeadSlotOwnsItsChain", shared_damage("FileLengthBelow64"), "readme: slot of length 10 still names group 3\n", {"readme"}},
      // A name in a dead slot that leads into readme's chain: rm of it
      // would free readme's groups.
      {"DeadSlotNamesAnotherChain",
       [](auto& b, const ImageBuilder& t) {
         put_slot(b, blank_root_slot(t), {"ghost", 10, 0, t.entry("readme").groups[0]});
       },
       "ghost: slot of length 10 still names group 3\n", {}},
      {"DeadDirectorySlot", [](auto& b, const ImageBuilder& t) { put32(b, t.entry("docs").slot_offset, 0); }, "docs: slot of length 0 still names group 5\n", {}},
      // docs's slot gone: its chain is a directory of docs_a and docs_sub.
      {"DirectorySlotBlanked",
       [](auto& b, const ImageBuilder& t) {
         std::fill_n(b.begin() + static_cast<ptrdiff_t>(t.entry("docs").slot_offset), 64, 0);
       },
       "lost chain at group 5: directory docs of 1 group reached by no entry\n", {}},
      {"DirectoryTypeLost", [](auto& b, const ImageBuilder& t) { put16(b, t.entry("docs").slot_offset + 4, 0); }, "docs: type 0, its chain holds a directory file\n",
       {}},
      {"DirectoryLengthShrunk",
       [](auto& b, const ImageBuilder& t) { put32(b, t.entry("docs").slot_offset, 128); }, "docs: length 128 leaves out 1 slot its chain still holds\n", {}},
      {"RootLengthCutTo64", [](auto& b, const ImageBuilder&) { put32(b, 54, 64); }, "root directory: length 64 leaves out 7 slots its chain still holds\n", {}},
      // An executable whose type word says directory: its bytes are no
      // directory file, so it stays a file and gets its type back.
      {"FileTypedDirectory", [](auto& b, const ImageBuilder& t) { put16(b, t.entry("prog").slot_offset + 4, 0xFF); },
       "prog: type 255, its contents are no directory file\n", {}},
      // void's slot points into readme's second group.
      {"DirectoryIntoAFile",
       [](auto& b, const ImageBuilder& t) { put16(b, t.entry("void").slot_offset + 58, t.entry("readme").groups[1]); },
       "void: directory at group 4 lies in the groups of readme\n"
       "lost chain at group 12: 1 group reached by no entry\n", {}},
      // readme's slot became a directory a_bad at docs's group, met before
      // docs in the walk: docs keeps its path, the names agree with it.
      {"DirectoryReachedFirstByAWrongName",
       [](auto& b, const ImageBuilder& t) {
         put_slot(b, t.entry("readme").slot_offset, {"a_bad", 576, 0xFF, t.entry("docs").groups[0]});
       },
       "a_bad: directory at group 5 already reached as docs\n"
       "lost chain at group 3: 2 groups reached by no entry\n", {"readme"}},
      // A root directory lostfound without a group, and a lost chain to keep.
      {"LostfoundWithoutAGroup",
       [](auto& b, const ImageBuilder& t) {
         put_slot(b, blank_root_slot(t), {"lostfound", 64, 0xFF, 0});
         std::fill_n(b.begin() + static_cast<ptrdiff_t>(t.entry("docs_sub_f").slot_offset), 64, 0);
       },
       "lostfound: directory has no group\n"
       "lost chain at group 8: 3 groups reached by no entry\n", {"docs_sub_f"}},
  };
}

class DamagedCheck : public testing::TestWithParam<CheckCase> {
 protected:
  void SetUp() override {
    ImageBuilder t = sample();
    sound_ = t.build();
    damaged_ = sound_;
    GetParam().hurt(damaged_, t);
    write_file(image_, damaged_);
  }

  RunResult check(const std::vector<std::string>& args) {
    std::vector<std::string> all = args;
    all.push_back("disk.win");
    return run_check(all, dir_.path());
  }

  // Every file whose slot (but for its type word), data and links the
  // damage left as built reads back through vaultix byte for byte under its
  // full name, wherever the damage hit the directories above it. Judged on the bytes with the sound image's
  // layout, so a damaged header does not hide files still whole on the disk.
  void expect_intact_files_read_back(const std::string& path) {
    Image sound(sound_);
    for (const Slot& s : sound.tree()) {
      if (s.type == 0x00FF) continue;
      bool intact = intact_before(sound, s);
      if (GetParam().hurt_files.count(s.name) == 0) {
        EXPECT_TRUE(intact) << s.name << ": the row's damage touched it";
      }
      if (!intact) continue;
      RunResult r = core::session(path, "cat " + s.name + "\n", false);
      EXPECT_EQ(r.out, sound.content(s) + kEom) << s.name;
      EXPECT_EQ(r.err, "") << s.name;
    }
  }

  bool intact_before(const Image& sound, const Slot& s) const {
    auto same = [&](size_t offset, size_t n) {
      return offset + n <= damaged_.size() &&
             std::equal(sound_.begin() + static_cast<ptrdiff_t>(offset),
                        sound_.begin() + static_cast<ptrdiff_t>(offset + n),
                        damaged_.begin() + static_cast<ptrdiff_t>(offset));
    };
    // Its own slot whole but for the type word, which a repair sets back
    // when the contents show it damaged.
    if (!same(s.offset, 4) || !same(s.offset + 6, 58)) return false;
    if (s.first_group == 0) return true;
    std::vector<uint16_t> chain = sound.chain(s.first_group);
    size_t need = (s.length + sound.group_bytes() - 1) / sound.group_bytes();
    for (size_t i = 0; i < need && i < chain.size(); ++i) {
      if (!same(size_t{chain[i]} * sound.group_bytes(), sound.group_bytes())) return false;
      if (i + 1 < need && !same(map_at(chain[i]), 2)) return false;
    }
    return true;
  }

  // The free chain holds every group that neither the header and map nor
  // an entry's length needs: a repair neither loses groups nor leaves
  // tails on chains.
  static void expect_free_groups_are_the_unneeded(const std::string& path) {
    Image img = Image::load(path);
    uint32_t gb = img.group_bytes();
    std::vector<uint8_t> map = img.map();
    uint32_t header = 1;
    while (header < img.total_groups() && be16(map, 2 * size_t{header - 1}) == header) ++header;
    uint32_t needed = header + (img.root_length() + gb - 1) / gb;
    for (const Slot& s : img.tree()) {
      if (s.first_group != 0) needed += (s.length + gb - 1) / gb;
    }
    EXPECT_EQ(img.free_groups() + needed, img.total_groups()) << "free " << img.free_groups() << ", needed " << needed;
    EXPECT_EQ(img.free_chain().size(), img.free_groups());
  }

  TempDir dir_;
  std::string image_ = dir_.file("disk.win");
  std::vector<uint8_t> sound_, damaged_;
};

TEST_P(DamagedCheck, ReportsWithoutWriting) {
  int64_t mtime = mtime_ns(image_);
  RunResult r = check({});
  EXPECT_EQ(r.status, 4) << r.err;
  std::string out = r.out.substr(0, r.out.rfind("disk.win: "));
  EXPECT_EQ(out, GetParam().problems);
  EXPECT_EQ(read_file(image_), damaged_);
  EXPECT_EQ(mtime_ns(image_), mtime);
  EXPECT_FALSE(std::filesystem::exists(image_ + ".undo"));
}

TEST_P(DamagedCheck, RepairLeavesACleanImageThatVaultixChanges) {
  RunResult r = check({"-y"});
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  expect_clean_check(dir_.path(), "disk.win");
  expect_intact_files_read_back(image_);
  expect_free_groups_are_the_unneeded(image_);

  // Commands that take and give back groups and slots: whatever the repair
  // kept, none of them may damage the image.
  std::string host = dir_.file("host.txt");
  write_file(host, core::bytes_of("from the host\n"));
  RunResult s = core::session(image_, "wr " + host + " added\nwr " + host + " readme\nrm prog\nrm docs_a\n"
                                          "rmdir void\nmkdir newdir\nwr " + host + " newdir_x\nmkdir gone\n"
                                          "rmdir gone\ncat added\ncat newdir_x\n");
  std::vector<std::string> said = core::split_eom(s.out);
  ASSERT_GE(said.size(), 2u) << s.out;
  EXPECT_EQ(said[said.size() - 2], "from the host\n") << s.out;
  EXPECT_EQ(said[said.size() - 1], "from the host\n") << s.out;
  expect_clean_check(dir_.path(), "disk.win");
  expect_free_groups_are_the_unneeded(image_);
}

TEST_P(DamagedCheck, UndoGivesTheDamagedImageBack) {
  ASSERT_EQ(check({"-y", "--undo", "saved.undo"}).status, 1);
  EXPECT_NE(read_file(image_), damaged_);
  RunResult r = run_check({"--apply-undo", "saved.undo", "disk.win"}, dir_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(image_), damaged_);
}

// The groups every live entry needs for its length, the root's and the
// header's included: what a repair may not leave free, and all it may keep.
uint32_t groups_needed(const Image& img) {
  auto need = [&](uint32_t length, uint16_t first) -> uint32_t {
    if (first == 0) return 0;
    return std::max<uint32_t>(1, (length + img.group_bytes() - 1) / img.group_bytes());
  };
  uint32_t n = img.root_group() + need(img.root_length(), img.root_group());
  for (const Slot& s : img.tree()) n += need(s.length, s.first_group);
  return n;
}

// The tree's rows, again on their own: see tree_cases.
class TreeRepair : public DamagedCheck {};

TEST_P(TreeRepair, KeepsEveryFileAndFreesWhatNoEntryNeeds) {
  RunResult r = check({"-y"});
  SCOPED_TRACE(r.out);
  ASSERT_EQ(r.status, 1) << r.err;
  expect_clean_check(dir_.path(), "disk.win");
  expect_intact_files_read_back(image_);
  Image img(read_file(image_));
  EXPECT_EQ(img.free_groups(), img.total_groups() - groups_needed(img));

  // Every command that finds a name, on names the repair kept and on new
  // ones: a name restored with wr over a file kept, a directory made,
  // filled, emptied and removed.
  std::string host = dir_.file("host.txt");
  write_file(host, core::bytes_of(std::string(900, 'h')));
  RunResult s = core::session(image_, "wr " + host + " readme\nmkdir nd\nwr " + host + " nd_f\nrm nd_f\nrmdir nd\n"
                                      "wr " + host + " docs_a\nrm docs_a\nmkdir docs_new\nrmdir docs_new\n");
  EXPECT_EQ(s.err, "");
  expect_clean_check(dir_.path(), "disk.win");
  for (const auto& [name, content] : sample_files()) {
    if (GetParam().hurt_files.count(name) != 0 || name == "readme" || name == "docs_a") continue;
    RunResult c = core::session(image_, "cat " + name + "\n", false);
    EXPECT_EQ(c.out, content + kEom) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedCheck, testing::ValuesIn(cases()),
                         [](const auto& param_info) { return param_info.param.name; });
INSTANTIATE_TEST_SUITE_P(Table, TreeRepair, testing::ValuesIn(tree_cases()),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace vaultix::test::check
