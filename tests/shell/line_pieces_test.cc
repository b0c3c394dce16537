// A typed line becomes the command lines a piped line of the same text
// would: pieces of at most 255 characters.
#include <gtest/gtest.h>

#include "shell/line_editor.h"

namespace vaultix::test {
namespace {

TEST(LinePieces, CutsAsThePlainReaderDoes) {
  struct Case {
    size_t length;
    std::vector<size_t> pieces;
  } cases[] = {{0, {0}}, {1, {1}}, {255, {255}}, {256, {255, 1}}, {300, {255, 45}}, {510, {255, 255}}};
  for (const Case& c : cases) {
    std::string line;
    for (size_t i = 0; i < c.length; ++i) line += static_cast<char>('a' + i % 26);
    std::vector<std::string> pieces = line_pieces(line);
    std::vector<size_t> sizes;
    std::string joined;
    for (const std::string& p : pieces) {
      sizes.push_back(p.size());
      joined += p;
    }
    EXPECT_EQ(sizes, c.pieces) << c.length;
    EXPECT_EQ(joined, line);
  }
}

}  // namespace
}  // namespace vaultix::test
