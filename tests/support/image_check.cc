/*
 * Gives every group of an image an owning chain and reports, as lines of text, whatever breaks
 * that scheme. check_image_bytes runs one Checker: it verifies the header, then marks the header
 * chain, the root directory, every entry found while walking the directories, and the free chain.
 * The walk reads directory data through Image but follows links itself. The order matters, since
 * owner is sized from the header before the first marking, and groups count as lost only after the
 * last.
 */
#include "support/image_check.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "support/image_reader.h"

namespace vaultix::test {

// Opens at the end so that tellg() gives the size, then trims to what was really read. A file that
// cannot be opened gives an empty vector, which the check reports as no image.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Recognises problems by their wording, so the phrases here and the messages pushed in run() must
// change together. A wrong free count is tolerated as well, and an image without problems also
// gives true.
bool ImageCheck::only_lost_groups() const {
  if (shared_groups != 0) return false;
  for (const auto& p : problems)
    if (p.find("groups in no chain") == std::string::npos && p.rfind("free chain holds", 0) != 0) return false;
  return true;
}

std::string ImageCheck::summary() const {
  std::ostringstream s;
  for (const auto& p : problems) s << p << "\n";
  return s.str();
}

namespace {

// Chains are followed here rather than by the reader, as the check must see
// loops and groups held twice; the header fields and a directory's data are
// the reader's.
struct Checker {
  explicit Checker(const std::vector<uint8_t>& bytes) : img(bytes) {}
  const std::vector<uint8_t>& img;
  std::optional<Image> reader;  // once the bytes are known to be an image
  uint32_t gb = 0, n = 0;
  std::vector<int> owner;  // chain id per group, -1 none
  ImageCheck result;
  int next_id = 0;

  uint16_t link(uint32_t g) const { return be16(img, 64 + 2 * size_t{g}); }

  // Marks the chain from `first`; returns the number of groups.
  uint32_t mark_chain(uint32_t first, const std::string& what) {
    int id = next_id++;
    uint32_t count = 0;
    // Zero is tested only after a step, so the header chain can start at group 0.
    for (uint32_t g = first;;) {
      if (g >= n) {
        result.problems.push_back(what + ": link to group " + std::to_string(g) + " past the end");
        break;
      }
      if (owner[g] == id) {
        result.problems.push_back(what + ": chain loops at group " + std::to_string(g));
        break;
      }
      if (owner[g] != -1) {
        result.problems.push_back(what + ": group " + std::to_string(g) + " already in another chain");
        ++result.shared_groups;
      }
      // The newer chain takes the group over even when it is shared. Without that, a loop made of
      // another chain's groups would never match id, and the walk would not end.
      owner[g] = id;
      ++count;
      g = link(g);
      if (g == 0) break;
    }
    return count;
  }

  void walk_dir(uint32_t first, uint32_t length, const std::string& name, int depth) {
    if (depth > 64) {
      result.problems.push_back("directory nesting too deep at " + name);
      return;
    }
    std::vector<uint8_t> data = reader->file_data(static_cast<uint16_t>(first), length);
    if (data.size() < length) result.problems.push_back("directory " + name + ": chain shorter than its length");
    // Slots start after the 64-byte header area, and a ragged tail is ignored: length 200 rounds
    // down to 192, giving slots at 64 and 128.
    for (size_t off = 64; off + 64 <= (length & ~63u) && off + 64 <= data.size(); off += 64) {
      uint32_t len = be32(data, off);
      if (len < 64) continue;
      uint16_t type = be16(data, off + 4);
      uint16_t name_len = be16(data, off + 14);
      std::string child(reinterpret_cast<const char*>(&data[off + 16]), name_len > 36 ? 36 : name_len);
      uint16_t fg = be16(data, off + 58);
      // Only a plain file of exactly 64 bytes, all header area, may go without a group.
      if (fg == 0) {
        if (len != 64 || type == kDir) result.problems.push_back("entry " + child + ": no group but data");
        continue;
      }
      uint32_t groups = mark_chain(fg, "entry " + child);
      // Widened to 64 bits because a group count times the group size can exceed 32 bits.
      if (uint64_t{groups} * gb < len) result.problems.push_back("entry " + child + ": chain shorter than length");
      if (type == kDir) walk_dir(fg, len, child, depth + 1);
    }
  }

  void run() {
    if (img.size() < 66 || img[0] != 'Q' || img[1] != 'L' || img[2] != 'W' || img[3] != 'A') {
      result.problems.push_back("not a QXL image");
      return;
    }
    reader.emplace(img);
    gb = reader->group_bytes();
    n = reader->total_groups();
    if (gb == 0 || n == 0) {
      result.problems.push_back("unusable group size or count");
      return;
    }
    owner.assign(n, -1);
    mark_chain(0, "header");
    uint32_t root = reader->root_group(), root_len = reader->root_length();
    uint32_t root_groups = mark_chain(root, "root");
    if (uint64_t{root_groups} * gb < root_len) result.problems.push_back("root: chain shorter than length");
    walk_dir(root, root_len, "(root)", 0);
    uint32_t free_first = reader->first_free(), free_count = reader->free_groups();
    // Only a zero count together with a zero first group means no free chain. Any other pair is
    // followed, so a stale first group shows up as a wrong count or a shared group.
    uint32_t free_len = free_count == 0 && free_first == 0 ? 0 : mark_chain(free_first, "free chain");
    if (free_len != free_count)
      result.problems.push_back("free chain holds " + std::to_string(free_len) + " groups, header says " +
                                std::to_string(free_count));
    for (uint32_t g = 0; g < n; ++g)
      if (owner[g] == -1) ++result.lost_groups;
    if (result.lost_groups != 0)
      result.problems.push_back(std::to_string(result.lost_groups) + " groups in no chain");
  }
};

}  // namespace

ImageCheck check_image_bytes(const std::vector<uint8_t>& bytes) {
  Checker c(bytes);
  c.run();
  return c.result;
}

ImageCheck check_image_file(const std::string& path) { return check_image_bytes(read_file(path)); }

}  // namespace vaultix::test
