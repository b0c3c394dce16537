/*
 * Supplies one sample tree and a table of named edits, each of which overwrites a single field in
 * the built bytes or cuts them short. Most edits find their target through entry() or the word at
 * offset 50, where build() puts the head of the free chain. So sample() returns an unbuilt
 * ImageBuilder: build() or save() has to run on it before an edit that calls entry(), which throws
 * until then.
 */
#include "support/damaged_images.h"

#include "support/image_check.h"

namespace vaultix::test::damaged {

const std::string kReadme(700, 'r');
const std::string kSubFile = [] {
  std::string s;
  for (int i = 0; i < 1200; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}();
const std::string kProg = std::string(200, 'p');

ImageBuilder sample() {
  ImageBuilder t(512, 48);
  t.file("", "readme", kReadme)
      .dir("", "docs")
      .file("docs", "docs_a", "alpha\n")
      .dir("docs", "docs_sub")
      .file("docs_sub", "docs_sub_f", kSubFile)
      .blank("")
      .file("", "prog", kProg, 1, 4096)
      .file("", "empty", "")
      .dir("", "void")
      .dir("", kLongName);
  return t;
}

size_t map_at(uint16_t g) { return static_cast<size_t>(ImageBuilder::map_offset(g)); }

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

const std::vector<Damage>& damages() {
  // With 48 groups of 512 bytes, header_groups_for gives (512 + 96 - 1) / 512 + 1 = 2, so groups 0
  // and 1 hold the header and map. That is why 1 lands in the map, 60 is too large a count, and
  // 500 and 9999 lie past the last group, 47.
  static const std::vector<Damage> all = {
      {"FileChainLoops",
       [](auto& b, const ImageBuilder& t) {
         // readme takes 64 + 700 = 764 bytes, hence two groups; the second one's closing 0 becomes
         // a link back to the first.
         const auto& g = t.entry("readme").groups;
         put16(b, map_at(g.back()), g.front());
       },
       false},
      {"FileLinkPastTheEnd", [](auto& b, const ImageBuilder& t) { put16(b, map_at(t.entry("readme").groups[0]), 9999); },
       false},
      {"DirectoryHoldsItself",
       [](auto& b, const ImageBuilder& t) { put16(b, t.entry("docs_sub").slot_offset + 58, t.entry("docs").groups[0]); },
       false},
      {"NameLength200", [](auto& b, const ImageBuilder& t) { put16(b, t.entry(kLongName).slot_offset + 14, 200); },
       false},
      {"DirectoryLengthBeyondItsChain",
       [](auto& b, const ImageBuilder& t) { put32(b, t.entry("docs").slot_offset, 0x7FFFFFC0); }, false},
      {"FileLengthBelow64", [](auto& b, const ImageBuilder& t) { put32(b, t.entry("readme").slot_offset, 10); },
       false},
      {"FreeChainLoops",
       [](auto& b, const ImageBuilder& t) { put16(b, map_at(static_cast<uint16_t>(t.total_groups() - 1)), be16(b, 50)); },
       true},
      {"FreeChainLinkPastTheEnd",
       [](auto& b, const ImageBuilder&) { put16(b, map_at(be16(b, 50)), 9999); }, true},
      {"FreeChainRunsIntoTheMap", [](auto& b, const ImageBuilder&) { put16(b, map_at(be16(b, 50)), 1); }, true},
      {"FreeCountAboveFreeChain", [](auto& b, const ImageBuilder&) { put16(b, 44, be16(b, 44) + 3); }, true},
      {"FreeCountAboveTotal", [](auto& b, const ImageBuilder&) { put16(b, 44, 60); }, true},
      {"RootGroupOutOfRange", [](auto& b, const ImageBuilder&) { put16(b, 52, 500); }, true},
      {"FirstFreeOutOfRange", [](auto& b, const ImageBuilder&) { put16(b, 50, 500); }, true},
      {"FirstFreeInTheMap", [](auto& b, const ImageBuilder&) { put16(b, 50, 1); }, true},
      // A count of groups whose map runs far past the end of the file.
      {"MapBeyondTheFile", [](auto& b, const ImageBuilder&) { put16(b, 42, 60000); }, true},
      // Cut inside the last group of docs_sub_f: what follows reads as zeros.
      {"TruncatedFile",
       [](auto& b, const ImageBuilder& t) {
         // docs_sub_f takes 64 + 1200 = 1264 bytes, so its third group holds 240 of them and 100
         // survive.
         b.resize(size_t{t.entry("docs_sub_f").groups.back()} * t.group_bytes() + 100);
       },
       true},
  };
  return all;
}

}  // namespace vaultix::test::damaged
