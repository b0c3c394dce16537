// Writes the seed corpus: image inputs (a script, a NUL, a small hand-made
// image, sound or damaged) to <dir>/image and command-line inputs to
// <dir>/shell; with a second folder, also the image inputs of faults found
// outside the fuzz targets, to <regressions>/image. Run by hand after a
// change of the harness's input layout:
//   build/fuzz/fuzz/make_seeds fuzz/corpus fuzz/regressions
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/image_check.h"

using vaultix::test::put16;
using vaultix::test::put32;
using vaultix::test::ImageBuilder;

namespace {

// Builds the tree that the sound and damaged seeds share: 24 groups of 512 bytes, or 16 groups of
// 1024 when `sectors` is 2. The scripts in main spell out these entry names, so a rename here must
// be made there too.
ImageBuilder sample_tree(uint16_t sectors = 1) {
  ImageBuilder t(static_cast<uint16_t>(512 * sectors), sectors == 1 ? 24 : 16);
  // prog ends in XTcc and the bytes 00 00 10 00, which is 4096 in big-endian order, the same value
  // as its last argument. The explicit length 4 keeps the NULs, at which the literal would
  // otherwise end.
  t.file("", "readme", std::string(600, 'r'))
      .dir("", "docs")
      .file("docs", "docs_a", "alpha\n")
      .dir("docs", "docs_sub")
      .file("docs_sub", "docs_sub_f", std::string(900, 'f'))
      .blank("")
      .file("", "prog", std::string(200, 'p') + "XTcc" + std::string("\0\0\x10\0", 4), 1, 4096)
      .file("", "empty", "")
      .dir("", "void");
  if (sectors != 1) t.scattered();
  return t;
}

// The NUL is where run_image_input splits script from image, so a script must hold none itself.
// The folder must exist already, since ofstream makes none.
void save(const std::string& path, const std::string& script, const std::vector<uint8_t>& image) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << script;
  out.put('\0');
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

void save_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Faults the damaged-image tests found, as image inputs.
void save_regressions(const std::string& dir) {
  const std::string script = "lslr\ncat missing\nmkdir fresh\nwr1 x\nrm x\n";
  // Directories holding their only subdirectory twice, level after level:
  // a walk guarding only its descent path visits 2^40 directories.
  {
    ImageBuilder t(512, 64);
    std::string parent;
    for (int i = 0; i < 40; ++i) {
      std::string name = "n" + std::to_string(i);
      t.dir(parent, name).blank(parent);
      parent = name;
    }
    std::vector<uint8_t> b = t.build();
    // The blank added after each directory is the slot 64 bytes on; copying over it gives the
    // subdirectory a second entry, so the paths double at each level: 2, 4, 8 and so on.
    for (int i = 0; i < 40; ++i) {
      uint64_t slot = t.entry("n" + std::to_string(i)).slot_offset;
      std::copy_n(b.begin() + static_cast<long>(slot), 64, b.begin() + static_cast<long>(slot + 64));
    }
    save(dir + "/image/shared-subdirectories", script, b);
  }
  // Sixty nested directories whose slots claim 16 MB each: a walk that
  // holds each level's claimed length needs a gigabyte.
  {
    ImageBuilder t(512, 80);
    std::string parent;
    for (int i = 0; i < 60; ++i) {
      std::string name = "n" + std::to_string(i);
      t.dir(parent, name);
      parent = name;
    }
    std::vector<uint8_t> b = t.build();
    // 0x00FFFFC0 is 16,777,152, a whole number of 64-byte slots (262,143); sixty of them come to
    // about 1.007 billion bytes.
    for (int i = 0; i < 60; ++i) put32(b, t.entry("n" + std::to_string(i)).slot_offset, 0x00FFFFC0);
    save(dir + "/image/deep-claimed-lengths", script, b);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: make_seeds <corpus dir> [<regressions dir>]\n");
    return 2;
  }
  std::string dir = argv[1];

  // The code below picks scripts 0, 1 and 2 by position, so new ones belong at the end. The
  // harness takes at most 16 lines of an input.
  const std::vector<std::pair<std::string, std::string>> scripts = {
      {"read", "ls\nlslr\ncd docs\npwd\nls\ncd ..\ncat readme > x\ncp prog > y\ncat docs_sub_f\ninfo\ndump\n"},
      {"write", "wr0 new\nwr1 docs_big\nwr2 docs_sub_exe\nwr3 blank\nls\nrm readme\nrm docs\nrmdir void\nrmdir docs\n"},
      {"mkdir", "mkdir fresh\ncd docs\nmkdir inner\nmkdir inner_\ncd ..\nmkdir docs_sub_more\nmkdir _\nlslr\n"},
      {"clone", "clone docs x;backup\nclone1 x;_ copied\nclone x;docs _\nclone _ x;_\nlslr\n"},
      {"init", "init New Label\nls\ninfo\nwr1 a\nmkdir b\n"},
      {"modes", "RO\nwr0 x\nrm readme\nRW\nmkdir y\nclose\nls\nopen\nls\n"},
  };

  ImageBuilder sound = sample_tree();
  std::vector<uint8_t> base = sound.build();
  for (const auto& [name, script] : scripts) save(dir + "/image/sound-" + name, script, base);
  save(dir + "/image/groups1024-read", scripts[0].second, sample_tree(2).build());
  save(dir + "/image/groups1024-write", scripts[1].second, sample_tree(2).build());

  // Damaged variants of the sample tree.
  const uint32_t gb = sound.group_bytes();
  // The damage functions capture these and `sound` by reference, so all must stay alive until the
  // loop over them has run.
  const auto& readme = sound.entry("readme");
  const auto& docs = sound.entry("docs");
  const auto& sub = sound.entry("docs_sub");
  auto map_at = [](uint16_t g) { return static_cast<size_t>(ImageBuilder::map_offset(g)); };
  // The image has 24 groups, so 500 and 9999 point outside it, while 1 passes a bare range check.
  // dir-holds-itself gives docs_sub the first group of docs, where docs_sub is listed again, so a
  // descent comes round to itself. file-loop needs a file of several groups: readme's 600 bytes do
  // not fit in one of 512.
  const std::vector<std::pair<std::string, std::function<void(std::vector<uint8_t>&)>>> damage = {
      {"file-loop", [&](auto& b) { put16(b, map_at(readme.groups.back()), readme.groups.front()); }},
      {"link-past-end", [&](auto& b) { put16(b, map_at(readme.groups.front()), 9999); }},
      {"dir-holds-itself", [&](auto& b) { put16(b, sub.slot_offset + 58, docs.groups.front()); }},
      {"name-len-200", [&](auto& b) { put16(b, docs.slot_offset + 14, 200); }},
      {"free-count-high", [&](auto& b) { put16(b, 44, static_cast<uint16_t>(vaultix::test::be16(b, 44) + 3)); }},
      {"free-loop", [&](auto& b) { put16(b, map_at(sound.total_groups() - 1), vaultix::test::be16(b, 50)); }},
      {"root-out-of-range", [&](auto& b) { put16(b, 52, 500); }},
      {"first-free-out-of-range", [&](auto& b) { put16(b, 50, 500); }},
      {"dir-length-huge", [&](auto& b) { put32(b, docs.slot_offset, 0x7FFFFFC0); }},
      {"truncated", [&](auto& b) { b.resize(b.size() / 2); }},
      {"map-into-header", [&](auto& b) { put16(b, 50, 1); }},
  };
  for (const auto& [name, hurt] : damage) {
    // A fresh copy each time, so that one damage does not add to another.
    std::vector<uint8_t> b = base;
    hurt(b);
    save(dir + "/image/" + name + "-read", scripts[0].second, b);
    save(dir + "/image/" + name + "-write", scripts[1].second + scripts[2].second, b);
  }
  (void)gb;

  // split_lines cuts at 255 characters: the 303-character ls line becomes pieces of 255 and 48,
  // while the 253-character cd line stays whole. Files such as host0 and other.win are named
  // without a folder because run_shell_input works inside the workspace, and shell_line_allowed
  // drops wr and clone lines holding a '/'. quit comes last in its script because it ends the run.
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"listing", "ls\nlslr > out\nls >> out\nls | more\ndump >x\ncd docs\npwd\nls\ncd ..\n"},
      {"builtins", "help > f\nversion > f\nshell echo hi\nshell\n# comment\n   \n  # note\nLS\nlsfoo\nls>out\n"},
      {"export", "cat readme > full1\ncat readme >?x\ncp prog > out\ncp prog | cat\ncat prog >> out\ncat\n"},
      {"change", "wr host0 x\nwr host2\nwr image.win copy\nmkdir d\nrmdir d\nrm x\nclone docs other.win;b\n"
                 "clone other.win;_ c\nclone image.win;_ z\n"},
      {"modes", "RO\nRW\nclose\nls\nopen\ninfo > out\ninit L\nquit\n"},
      {"cd", "cd docs_sub_\npwd\ncd ..\ncd _\ncd /\ncd .\ncd ...\ncd a__\ncd readme\n"},
      {"long", "ls " + std::string(300, 'x') + "\n" + "cd " + std::string(250, '_') + "\n"},
  };
  for (const auto& [name, text] : lines) save_text(dir + "/shell/" + name, text);
  if (argc == 3) save_regressions(argv[2]);
  return 0;
}
