// The check before a change: a free chain is trusted only when it holds
// exactly the free count of groups, all of them data groups. Long chains are
// checked a block of links at a time, so runs that break just before, at
// and after block edges, and faults far down a long run, are the cases.
#include "image/integrity.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/image_check.h"
#include "support/run_vaultix.h"

namespace vaultix::test {
namespace {

// Builds an image whose free chain visits the groups in a chosen order, changes at most one word
// of the finished bytes, opens the file and compares damage_reason with the expected text. Each
// ChainCase supplies both steps: free lists the chain for the builder, and hurt edits the bytes
// afterwards, so a fault sits in an otherwise consistent image.
constexpr uint16_t kGroups = 4000;

// from must not exceed to: the difference is an int, and a negative one would turn into a huge
// vector size.
std::vector<uint16_t> run(uint16_t from, uint16_t to) {  // from..to-1
  std::vector<uint16_t> r(to - from);
  std::iota(r.begin(), r.end(), from);
  return r;
}

std::vector<uint16_t> joined(std::initializer_list<std::vector<uint16_t>> parts) {
  std::vector<uint16_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The members are plain function pointers, so the lambdas in the table can't capture anything.
struct ChainCase {
  std::string name;
  std::vector<uint16_t> (*free)(uint16_t first);  // first: the first group after the root
  void (*hurt)(std::vector<uint8_t>& image);
  const char* reason;  // null: sound
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

void nothing(std::vector<uint8_t>&) {}

class FreeChainCheck : public testing::TestWithParam<ChainCase> {};

TEST_P(FreeChainCheck, TrustsExactlyTheSoundChains) {
  const ChainCase& c = GetParam();
  TempDir dir;
  ImageBuilder b(512, kGroups);
  uint16_t root = b.header_groups();
  b.set_root({root}, dir_file({}));
  // The root takes the first group after the header groups, so the free chain may start only at
  // the next one.
  b.set_free(c.free(static_cast<uint16_t>(root + 1)));
  std::vector<uint8_t> image = b.build();
  c.hurt(image);
  write_file(dir.file("x.win"), image);

  OpenImage img;
  ASSERT_TRUE(open_rw(img, dir.file("x.win")));
  const char* reason = damage_reason(img);
  // A sound chain gives a null pointer. The other cases need EXPECT_STREQ, which compares the text
  // and not the addresses.
  if (c.reason == nullptr)
    EXPECT_EQ(reason, nullptr) << reason;
  else
    EXPECT_STREQ(reason, c.reason);
}

// The map starts behind the 64-byte header with one big-endian word per group, holding the next
// group of the chain: the word of group 3000 is at 64 + 6000 = 6064.
uint16_t map_word_at(const std::vector<uint8_t>& image, uint16_t g) { return be16(image, 64 + 2 * size_t{g}); }
void link(std::vector<uint8_t>& image, uint16_t g, uint16_t to) { put16(image, 64 + 2 * size_t{g}, to); }

// A link from 3500 back to 2000 circles without an end, so the walk outlasts the count. Group 1
// belongs to the map and 9999 is past 4000 groups, so both break the chain. The free count is the
// word at byte 44: one too low leaves a group over, one too high makes the chain end before the
// count is used up.
INSTANTIATE_TEST_SUITE_P(
    Chains, FreeChainCheck,
    testing::Values(
        ChainCase{"OneAscendingRun", [](uint16_t f) { return run(f, kGroups); }, nothing, nullptr},
        ChainCase{"RunsBrokenAroundBlockEdges",
                  [](uint16_t f) {
                    // The cuts lie one below, exactly at and one above a multiple of 512 groups
                    // from f.
                    uint16_t a = static_cast<uint16_t>(f + 511), b2 = static_cast<uint16_t>(f + 1024),
                             c = static_cast<uint16_t>(f + 1537);
                    // The chain jumps from f+510 up to f+1537, runs to the last group, then falls
                    // back to f+1024 and finally to f+511.
                    return joined({run(f, a), run(c, kGroups), run(b2, c), run(a, b2)});
                  },
                  nothing, nullptr},
        ChainCase{"DescendingOrder",
                  [](uint16_t f) {
                    std::vector<uint16_t> r = run(f, kGroups);
                    return std::vector<uint16_t>(r.rbegin(), r.rend());
                  },
                  nothing, nullptr},
        ChainCase{"LoopFarDownALongRun", [](uint16_t f) { return run(f, kGroups); },
                  [](std::vector<uint8_t>& i) { link(i, 3500, 2000); }, "free chain longer than the free count"},
        ChainCase{"IntoTheMapFarDown", [](uint16_t f) { return run(f, kGroups); },
                  [](std::vector<uint8_t>& i) { link(i, 3001, 1); }, "free chain broken"},
        ChainCase{"PastTheEndFarDown", [](uint16_t f) { return run(f, kGroups); },
                  [](std::vector<uint8_t>& i) { link(i, 2048, 9999); }, "free chain broken"},
        ChainCase{"CountOneShort", [](uint16_t f) { return run(f, kGroups); },
                  [](std::vector<uint8_t>& i) { put16(i, 44, static_cast<uint16_t>(be16(i, 44) - 1)); },
                  "free chain longer than the free count"},
        ChainCase{"CountOneOver", [](uint16_t f) { return run(f, kGroups); },
                  [](std::vector<uint8_t>& i) { put16(i, 44, static_cast<uint16_t>(be16(i, 44) + 1)); },
                  "free chain broken"},
        ChainCase{"EndsEarlyInsideARun", [](uint16_t f) { return run(f, kGroups); },
                  [](std::vector<uint8_t>& i) {
                    // Zero ends the chain. Without the expected link nothing is changed, and the
                    // case then fails because the chain is still sound.
                    if (map_word_at(i, 1800) == 1801) link(i, 1800, 0);
                  },
                  "free chain broken"}),
    [](const testing::TestParamInfo<ChainCase>& i) { return i.param.name; });

}  // namespace
}  // namespace vaultix::test
