// A short session with -S, its image's writes and syncs recorded through the
// Env seam: every command that changes the image ends with a sync, reads
// sync nothing, and no write makes an entry visible (or takes one away)
// before a sync has put what it depends on on the disk: a new file's data,
// and a removed file's blank slot before the free chain takes its groups.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "commands/command_context.h"
#include "shell/shell.h"
#include "support/image_builder.h"
#include "support/image_check.h"
#include "support/image_reader.h"
#include "support/run_vaultix.h"
#include "support/write_log.h"

namespace vaultix::test {
namespace {

struct Step {
  const char* line;
  const char* entry;  // the entry it makes visible or removes ("" for none)
  bool removes;
  int syncs;          // what the command costs
};

// The host files h1 (3000 bytes) and h2 (700) are copied in.
const Step kSession[] = {
    {"mkdir d", "d", false, 2},
    {"wr h1 d_a", "d_a", false, 2},  // d grows
    {"wr h2 b", "b", false, 2},      // the root grows
    {"rm b", "b", true, 2},
    {"wr h2 c", "c", false, 2},      // b's slot again
    {"wr h1 d_a", "d_a", false, 3},  // a replacement: a removal, then a creation
    {"ls", "", false, 0},
    {"cat d_a", "", false, 0},
    {"info", "", false, 0},
    {"sync", "", false, 1},
};

bool visible(const std::vector<uint8_t>& bytes, const std::string& name) {
  return tree_snapshot(bytes).count(name) != 0;
}

// The last write into the groups of `name` as `bytes` hold it.
ptrdiff_t last_data_write(const std::vector<FileEvent>& events, size_t from, const std::vector<uint8_t>& bytes,
                          const std::string& name) {
  Image image(bytes);
  std::optional<Slot> s = image.find(name);
  ptrdiff_t last = -1;
  if (!s || s->first_group == 0) return last;
  for (uint16_t g : image.chain(s->first_group))
    for (size_t i = from; i < events.size(); ++i)
      if (events[i].overlaps(uint64_t{g} * image.group_bytes(), image.group_bytes()))
        last = std::max(last, static_cast<ptrdiff_t>(i));
  return last;
}

TEST(DurableSession, EveryChangeEndsSyncedAndNamesOnlyWhatIsOnTheDisk) {
  TempDir dir;
  std::string image = dir.file("disk.win");
  format_fresh(image, 512, 2048);
  write_file(dir.file("h1"), pattern(3000));
  write_file(dir.file("h2"), pattern(700, 7));

  std::vector<FileEvent> log;
  RecordingEnv env(host_env(), image, &log);
  OpenImage img;
  img.env = &env;
  img.open_flags = O_RDWR;
  img.durable = true;
  CommandContext ctx(img);
  ASSERT_EQ(open_image(img, image), 1);

  for (const Step& step : kSession) {
    SCOPED_TRACE(step.line);
    std::vector<uint8_t> before = read_file(image);
    size_t from = log.size();
    std::string text = step.line;
    for (const char* host : {"h1", "h2"}) {
      size_t at = text.find(std::string(" ") + host + " ");
      if (at != std::string::npos) text.replace(at + 1, 2, dir.file(host));
    }
    char line[kLineBufferBytes];
    std::snprintf(line, sizeof line, "%s", text.c_str());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(run_command_line(ctx, line).has_value());
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ctx.failed);

    size_t syncs = 0;
    for (size_t i = from; i < log.size(); ++i) syncs += log[i].kind == FileEvent::kSync;
    EXPECT_EQ(syncs, static_cast<size_t>(step.syncs));
    if (step.syncs == 0) {
      EXPECT_EQ(log.size(), from) << "a read wrote or synced";
    }
    if (log.size() > from) {
      EXPECT_EQ(log.back().kind, FileEvent::kSync) << "the change ends unsynced";
    }
    if (*step.entry == '\0') continue;

    // The write after which the entry shows (or is gone) ...
    size_t shown = from;
    while (shown < log.size() && visible(replay(before, log, from, shown + 1), step.entry) == step.removes) ++shown;
    ASSERT_LT(shown, log.size());
    // ... and what must be on the disk before it: the new file's data, or the
    // removed file's blank slot before any header that frees its groups.
    ptrdiff_t needed = step.removes ? static_cast<ptrdiff_t>(shown)
                                    : last_data_write(log, from, read_file(image), step.entry);
    size_t until = step.removes ? log.size() : shown;
    size_t first_after = until;
    if (step.removes) {
      for (size_t i = shown + 1; i < log.size(); ++i)
        if (log[i].kind == FileEvent::kWrite && log[i].offset == 0) {
          first_after = i;
          break;
        }
    }
    bool synced = false;
    for (size_t i = static_cast<size_t>(std::max<ptrdiff_t>(needed, 0)); i < first_after; ++i)
      synced = synced || log[i].kind == FileEvent::kSync;
    EXPECT_TRUE(synced) << "no sync between write " << needed - static_cast<ptrdiff_t>(from) << " and write "
                        << first_after - from;
  }
  close_image(img);
  ImageCheck c = check_image_file(image);
  EXPECT_TRUE(c.problems.empty()) << c.summary();
}

}  // namespace
}  // namespace vaultix::test
