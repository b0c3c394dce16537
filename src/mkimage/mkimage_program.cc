// vaultix-mkimage's command line, the image's size, and the run.
#include "mkimage/mkimage_program.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "dir/tree_import.h"
#include "image/command_line.h"
#include "image/format.h"
#include "image/geometry.h"
#include "image/host_error.h"
#include "image/open_image.h"
#include "image/utf8_arguments.h"
#include "image/write_back_file.h"
#include "vaultix_version.h"

namespace vaultix::mkimage {

namespace {

constexpr char kUsage[] = "usage: vaultix-mkimage [-s SIZE_MB] [-L LABEL] [-Q] [-f] DIR IMAGE\n";

constexpr char kOptionHelp[] =
    "  -s SIZE_MB   the image's size, 1 to 256 (default: the smallest that holds\n"
    "               DIR's tree with a tenth more free, and at least 64 KB)\n"
    "  -L LABEL     the image's label (default: QXL)\n"
    "  -Q           dots in host names become '_', as wr makes them\n"
    "  -f           write over IMAGE when it exists\n"
    "Dates are the files' modification times, clamped to SOURCE_DATE_EPOCH when\n"
    "it is set; the same tree gives the same image, byte for byte.\n"
    "Exit status: 0 done, 1 names skipped, 2 no image made or a usage error.\n"
    "See man vaultix-mkimage.\n";

constexpr unsigned kMaxMegabytes = 256;
// The image's bytes held back before they go out in one ordered pass: the
// new image is this program's alone until it is done, so its small writes
// (a file's data, the header, the map, the slots, file after file) are
// gathered; a bound keeps a full-sized image's build within a few MB.
constexpr size_t kHeldImageBytes = size_t{4} << 20;

struct Options {
  std::optional<unsigned> megabytes;
  std::string label = "QXL";
  bool force = false;
  std::string dir, image;
  ImportOptions import;
};

int usage() {
  std::fputs(kUsage, stderr);
  return kExitFailed;
}

int failed(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "vaultix-mkimage: %s: %s\n", what.c_str(), why.c_str());
  return kExitFailed;
}

// A whole number, all of `text`, within [lo, hi].
std::optional<long long> whole_number(const char* text, long long lo, long long hi) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long long n = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || n < lo || n > hi) return std::nullopt;
  return n;
}

// 0 with *o filled, or the exit status of a usage error or an answer.
int parse(int argc, char** argv, Options* o, bool* answered) {
  enum { kHelp = 256, kVersion };
  static const option long_options[] = {
      {"help", no_argument, nullptr, kHelp}, {"version", no_argument, nullptr, kVersion}, {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = next_option(argc, argv, "+s:L:Qfh", long_options)) != -1) {
    switch (c) {
      case 's': {
        auto mb = whole_number(optarg, 1, kMaxMegabytes);
        if (!mb) return failed("-s", "a whole number of MB from 1 to 256");
        o->megabytes = static_cast<unsigned>(*mb);
        break;
      }
      case 'L':
        o->label = optarg;
        break;
      case 'Q':
        o->import.ql_dots = true;
        break;
      case 'f':
        o->force = true;
        break;
      case 'h':
      case kHelp:
        *answered = true;
        std::fputs(kUsage, stdout);
        std::fputs(kOptionHelp, stdout);
        return kExitDone;
      case kVersion:
        *answered = true;
        std::fputs("vaultix-mkimage " VAULTIX_VERSION "\n", stdout);
        return kExitDone;
      default:
        return usage();
    }
  }
  if (optind + 2 != argc) return usage();
  o->dir = argv[optind];
  o->image = argv[optind + 1];
  o->import.recursive = true;
  // As reproducible builds say: a value that is not a whole number of
  // seconds is an error, never ignored.
  if (std::optional<std::string> epoch = environment_variable("SOURCE_DATE_EPOCH")) {
    auto n = whole_number(epoch->c_str(), 0, INT64_MAX);
    if (!n) return failed("SOURCE_DATE_EPOCH", "not a whole number of seconds: " + *epoch);
    o->import.latest_date = *n;
  }
  return kExitDone;
}

Geometry geometry_of(unsigned megabytes) {
  Layout layout = layout_for_size(megabytes);
  Geometry geo;
  geo.group_bytes = layout.group_bytes;
  geo.total_groups = layout.total_groups;
  geo.header_groups = header_groups(layout.group_bytes, layout.total_groups);
  geo.file_size = uint64_t{megabytes} * 1048576;
  return geo;
}

// Free groups of a new image: all but header, map and the root's group.
uint32_t free_groups(const Geometry& geo) { return geo.total_groups - geo.header_groups - 1; }

// Whether the plan fits an image of `megabytes` with `slack` more free
// (one group is always left, as wr leaves it).
bool fits(const ImportPlan& plan, unsigned megabytes, bool slack) {
  Geometry geo = geometry_of(megabytes);
  uint64_t need = groups_needed(geo, plan);
  if (slack) need += std::max<uint64_t>(need / 10, (kMinSlackBytes + geo.group_bytes - 1) / geo.group_bytes);
  return need + 1 <= free_groups(geo);
}

std::optional<unsigned> chosen_size(const ImportPlan& plan, const Options& o) {
  if (o.megabytes) return fits(plan, *o.megabytes, false) ? o.megabytes : std::nullopt;
  for (unsigned mb = 1; mb <= kMaxMegabytes; ++mb)
    if (fits(plan, mb, true)) return mb;
  return std::nullopt;
}

int no_room(const ImportPlan& plan, unsigned megabytes) {
  Geometry geo = geometry_of(megabytes);
  std::fprintf(stderr, "vaultix-mkimage: no room: %u groups needed, %u free in %u MB\n", groups_needed(geo, plan),
               free_groups(geo), megabytes);
  return kExitFailed;
}

// The header's random number, from what the image is made of, so that the
// same tree gives the same header.
uint16_t random_of(const ImportPlan& plan, const std::string& label, unsigned megabytes) {
  uint32_t h = 2166136261u;
  auto mix = [&h](const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(p)[i]) * 16777619u;
  };
  mix(label.data(), label.size() + 0);
  mix(&megabytes, sizeof megabytes);
  for (const ImportItem& it : plan.items) {
    mix(it.full_name.data(), it.full_name.size());
    uint64_t figures[3] = {it.is_dir ? 1u : 0u, it.bytes, static_cast<uint64_t>(it.unix_date)};
    mix(figures, sizeof figures);
  }
  return static_cast<uint16_t>(h ^ (h >> 16));
}

std::string build_fault_text(const Status& s) {
  if (s.code == StatusCode::kDiskFull) return "the image is full";
  return image_fault_text(s);
}

// Says each host file the run could not open (the rest goes in).
class NotOpenedReport : public ImportObserver {
 public:
  void not_opened(const ImportItem& it, int host_errno) override {
    std::fprintf(stderr, "vaultix-mkimage: %s: %s, skipped\n", it.host_path.c_str(), host_error_text(host_errno).c_str());
    any = true;
  }
  bool any = false;
};

// Formats the image and fills it. ok, or the fault (kHostIo with a host
// path as detail for a host file).
Status build(OpenImage& img, const Options& o, const ImportPlan& plan, unsigned megabytes,
             ImportObserver* observer) {
  Layout layout = layout_for_size(megabytes);
  // The file is as long as its size says, whatever lay there before, so
  // that nothing of an old file survives into the new image's bytes.
  if (img.file->resize(0) != 0 || img.file->resize(uint64_t{megabytes} * 1048576) != 0) {
    // Not fatal: the zero-fill finds a host that cannot take the file.
  }
  Status made = format_image(img, o.label, layout.group_bytes, layout.total_groups, nullptr,
                             random_of(plan, o.label, megabytes));
  if (!made.ok()) return made;
  img.cur_dir = img.root_dir;
  return run_import(img, plan, o.import, observer);
}

int report_skipped(const ImportPlan& plan) {
  for (const Skipped& s : plan.skipped)
    std::fprintf(stderr, "vaultix-mkimage: %s: %s, skipped\n", s.host_path.c_str(), s.reason.c_str());
  return plan.skipped.empty() ? kExitDone : kExitSkipped;
}

void leave_out(ImportPlan& plan, FileId image) {
  auto is_image = [&](const ImportItem& it) { return !it.is_dir && it.host_id == image; };
  for (const ImportItem& it : plan.items)
    if (is_image(it)) plan.skipped.push_back({it.host_path, "the image being made"});
  std::erase_if(plan.items, is_image);
}

int make_image(const Options& o) {
  Env& env = *default_env();
  PathStat st;
  if (int err = env.stat(o.dir, &st); err != 0) return failed(o.dir, host_error_text(err));
  if (!st.directory) return failed(o.dir, host_error_text(ENOTDIR));
  if (!o.force && env.stat(o.image, &st) == 0) return failed(o.image, "exists (-f writes over it)");

  ImportPlan plan;
  plan_new_image(env, o.dir, o.import, &plan);
  // An old image inside the tree, written over with -f, is not read into
  // the new one while it is being made.
  if (env.stat(o.image, &st) == 0) leave_out(plan, st.id);
  std::optional<unsigned> megabytes = chosen_size(plan, o);
  if (!megabytes) return no_room(plan, o.megabytes.value_or(kMaxMegabytes));

  OpenImage img;
  img.open_flags = O_RDWR;
  img.path = o.image;
  unsigned flags = kOpenReadWrite | kOpenCreate | (o.force ? 0u : unsigned{kOpenExclusive});
  if (int err = env.open(o.image, flags, &img.file); err != 0) return failed(o.image, host_error_text(err));
  img.file = std::make_unique<WriteBackFile>(std::move(img.file), kHeldImageBytes);
  img.lock.acquire(*img.file, LockMode::kExclusive, nullptr, &img);
  NotOpenedReport not_opened;
  Status result = build(img, o, plan, *megabytes, &not_opened);
  close_image(img);
  if (result.ok() && !img.status.ok()) result = img.status;
  if (!result.ok()) {
    // A half-filled image is no build of the tree: it goes.
    env.remove(o.image);
    if (result.code == StatusCode::kHostIo && !result.detail.empty())
      return failed(result.detail, host_error_text(result.host_errno));
    return failed(o.image, build_fault_text(result));
  }
  int status = report_skipped(plan);
  return not_opened.any ? kExitSkipped : status;
}

}  // namespace

int run_mkimage(int argc, char** argv) {
  Options o;
  bool answered = false;
  if (int status = parse(argc, argv, &o, &answered); status != kExitDone || answered) return status;
  return make_image(o);
}

}  // namespace vaultix::mkimage
