// vaultix-copy's command line and run: which way the copy goes, the one
// open of the image under its lock, the copies themselves (tree_export.h
// out, tree_import.h in), and what the user is told.
#include "copy/copy_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "copy/progress.h"
#include "dir/file_import.h"
#include "dir/host_names.h"
#include "dir/slots.h"
#include "dir/tree_export.h"
#include "dir/tree_import.h"
#include "dir/walk.h"
#include "image/command_line.h"
#include "image/host_error.h"
#include "image/host_path.h"
#include "image/integrity.h"
#include "image/ql_date.h"
#include "image/standard_streams.h"
#include "vaultix_version.h"

namespace vaultix::copy {

namespace {

// Goes to standard error after a usage error and to standard output, followed by kOptionHelp, when
// help is asked for. The option letters here, in kOptionHelp and in parse's option string have to
// be changed together.
constexpr char kUsage[] =
    "usage: vaultix-copy [-r] [-n | -u] [-Q] [-v] [--progress] [--dry-run] [-o notrailer] -i IMAGE SOURCE... "
    "TARGET\n";

constexpr char kOptionHelp[] =
    "Paths in the image begin with :: (:: is its root, ::/games/x_bas a file);\n"
    "other paths are host paths; - as the one source or the target is standard\n"
    "input or output.\n"
    "  -i IMAGE        the QXL.WIN image\n"
    "  -r              copy folders whole\n"
    "  -n              never replace an existing file\n"
    "  -u              replace an existing file only when the source is newer\n"
    "  -Q              dots of host names become _, as wr makes them\n"
    "  -v              name each file copied\n"
    "  --progress      files, bytes, rate and time left on a terminal\n"
    "  --dry-run       say what would be copied, write nothing\n"
    "  -o notrailer    executables without the XTcc trailer, trailers as plain bytes\n"
    "Exit status: 0 all copied, 1 something skipped or a copy stopped,\n"
    "             2 a usage error or an image that cannot be used.\n"
    "See man vaultix-copy.\n";

// parse fills this from the command line. After that the run reads it, save that run_copy turns
// progress off when standard error is no terminal.
struct Request {
  bool recursive = false;
  // kReplace also stands for "neither -n nor -u seen yet"; parse relies on that to notice when
  // both are given.
  ExistingFiles existing = ExistingFiles::kReplace;
  bool ql_dots = false;
  bool verbose = false;
  bool progress = false;
  bool dry_run = false;
  bool trailers = true;
  std::string image;
  std::vector<std::string> sources;
  std::string target;
};

// rfind with start 0 can match at the very beginning alone, so "::/games" is in the image while
// "a::b" is a host path.
bool in_image(const std::string& path) { return path.rfind("::", 0) == 0; }
// Call this for paths that passed in_image: substr(2) throws on a text shorter than two
// characters. "::/games/x_bas" gives "/games/x_bas", and "::" gives the empty path of the root.
std::string image_part(const std::string& path) { return path.substr(2); }

int usage() {
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

int answer(const char* text, const char* more = "") {
  std::fputs(text, stdout);
  std::fputs(more, stdout);
  return std::fflush(stdout) == 0 ? kExitCopied : kExitSkipped;
}

// 1 when parsed, else the status to end with.
int parse(int argc, char** argv, Request* r) {
  // Codes for the long options start above the range of a char, so none can equal an option letter
  // in the switch below.
  enum { kProgress = 256, kDryRun, kHelp, kVersion };
  static const option long_options[] = {
      {"progress", no_argument, nullptr, kProgress}, {"dry-run", no_argument, nullptr, kDryRun},
      {"help", no_argument, nullptr, kHelp},         {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0},
  };
  // optind is global state of getopt; set back to 1, the parse begins at the first argument
  // whatever ran before.
  optind = 1;
  int c;
  // The leading '+' is getopt's sign to stop at the first operand, so options go before the
  // sources: in "-i IMAGE a -r ::/b" the -r counts as a source.
  while ((c = next_option(argc, argv, "+rnuQvo:i:h", long_options)) != -1) {
    switch (c) {
      case 'r': r->recursive = true; break;
      case 'n':
      case 'u': {
        ExistingFiles wanted = c == 'n' ? ExistingFiles::kKeep : ExistingFiles::kIfNewer;
        // Repeating the same option is harmless; -n together with -u, in either order, is a usage
        // error because they ask for different things.
        if (r->existing != ExistingFiles::kReplace && r->existing != wanted) return usage();
        r->existing = wanted;
        break;
      }
      case 'Q': r->ql_dots = true; break;
      case 'v': r->verbose = true; break;
      case 'o':
        if (std::strcmp(optarg, "notrailer") != 0) return usage();
        r->trailers = false;
        break;
      case 'i': r->image = optarg; break;
      case kProgress: r->progress = true; break;
      case kDryRun: r->dry_run = true; break;
      case 'h':
      case kHelp: return answer(kUsage, kOptionHelp);
      case kVersion: return answer("vaultix-copy " VAULTIX_VERSION "\n");
      default: return usage();
    }
  }
  // Two operands are the least, one source and the target. An empty name after -i is refused just
  // like a missing -i.
  if (r->image.empty() || argc - optind < 2) return usage();
  // The range ends one short of argv + argc, which leaves the last operand for the target: with
  // operands a b ::/c the sources are a and b.
  r->sources.assign(argv + optind, argv + argc - 1);
  r->target = argv[argc - 1];
  return 1;
}

// Which way the copy goes: true into the image; a usage error (with its
// message) for sources and target on one side, or a '-' where it may not be.
int direction(const Request& r, bool* into_image) {
  *into_image = in_image(r.target);
  // The target alone sets the direction, and each source must then lie on the other side. A '-'
  // has no "::" prefix and so counts as the host side: "-" to "-" is refused here too.
  for (const std::string& s : r.sources) {
    if (in_image(s) == *into_image) {
      std::fprintf(stderr, "vaultix-copy: %s\n",
                   *into_image ? "image to image is clone's job (vaultix -c clone)"
                               : "one side must be in the image (a path beginning with ::)");
      return usage();
    }
    // Standard input carries no file name, so it cannot stand beside other sources that go into a
    // folder under their own names.
    if (s == "-" && r.sources.size() != 1) return usage();
  }
  // Several files sent to standard output would run together with nothing to tell them apart.
  if (r.target == "-" && r.sources.size() != 1) return usage();
  return 0;
}

// Kept for the whole process, so the notice comes out once however often the lock code calls
// say_waiting.
bool waiting_said = false;
void say_waiting(void* context) {
  // The context must be the OpenImage being locked, as its path goes into the notice.
  const OpenImage& img = *static_cast<const OpenImage*>(context);
  if (waiting_said) return;
  waiting_said = true;
  std::fprintf(stderr, "%s\n", waiting_notice(img.path).c_str());
}

// Opens and locks the image: false, with the message, when it cannot be used.
bool open_locked(OpenImage& img, const std::string& path, bool writing) {
  // Access and lock notice have to be in the record before open_image and lock_image use them.
  img.open_flags = writing ? O_RDWR : O_RDONLY;
  img.lock_notice = say_waiting;
  if (open_image(img, path) < 0) {
    // A good status after a failed open means the host refused, and then errno holds the reason;
    // otherwise the status itself names the image's fault. Nothing that could change errno may
    // come between the open and this line.
    std::string why = img.status.ok() ? host_error_text(errno) : image_fault_text(img.status);
    std::fprintf(stderr, "vaultix-copy: %s: %s\n", path.c_str(), why.c_str());
    return false;
  }
  // A writer keeps everyone else out, while readers share the image with one another. The lock is
  // taken before a path is looked up, so what is found stays true during the copy.
  if (!lock_image(img, writing ? LockMode::kExclusive : LockMode::kShared)) {
    std::fprintf(stderr, "vaultix-copy: %s: %s\n", path.c_str(), image_fault_text(img.status).c_str());
    return false;
  }
  img.cur_dir = img.root_dir;
  return true;
}

// A fault that stopped the copy, in the user's words: the host path for a
// host failure, the image's path for the image's.
void say_fault(const OpenImage& img, const Status& s) {
  // A host failure without a detail falls through to the last branch and is reported under the
  // image's path, so whoever knows the host path must put it in detail first. An errno of 0 is
  // shown as EIO, since 0 would read as success.
  if (s.code == StatusCode::kHostIo && !s.detail.empty())
    std::fprintf(stderr, "vaultix-copy: %s: %s\n", s.detail.c_str(), host_error_text(s.host_errno ? s.host_errno : EIO).c_str());
  else if (s.code == StatusCode::kNotFound)
    std::fprintf(stderr, "vaultix-copy: %s: not found in the image\n", s.detail.c_str());
  else if (s.code == StatusCode::kDiskFull)
    std::fprintf(stderr, "vaultix-copy: %s: the image is full\n", img.path.c_str());
  else
    std::fprintf(stderr, "vaultix-copy: %s: %s\n", img.path.c_str(), image_fault_text(s).c_str());
}

// Paths in the image separate with '/' alone, on every host, as POSIX
// paths do: "::/a\b" is the file a\b in the root.
std::string image_last_component(const std::string& path) { return last_component(path, PathRules::kPosix); }

// -- image to host ------------------------------------------------------

class ExportTeller : public ExportObserver {
 public:
  // Holds the request by reference, so the request must outlive the teller. The progress pointer
  // may be null.
  ExportTeller(const Request& r, Progress* progress) : r_(r), progress_(progress) {}
  void done(const ExportItem& item) override {
    if (item.is_dir) return;
    // In a dry run export_tree still reports the files it would have written, hence the different
    // wording. It is printed without -v, being the whole result of such a run.
    if (r_.dry_run) std::printf("would copy %s -> %s\n", item.full_name.c_str(), item.host_path.c_str());
    else if (r_.verbose) std::printf("%s -> %s\n", item.full_name.c_str(), item.host_path.c_str());
    if (progress_) progress_->file_done(item.bytes);
  }
  void kept(const ExportItem& item, const std::string& reason) override {
    // A kept file is what -n or -u asked for: it goes to standard output when wanted and leaves
    // the exit status alone.
    if (r_.verbose || r_.dry_run) std::printf("kept %s: %s\n", item.host_path.c_str(), reason.c_str());
  }
  void skipped(const ExportItem& item, const std::string& reason) override {
    std::fprintf(stderr, "vaultix-copy: %s: %s\n", item.host_path.c_str(), reason.c_str());
    // Read by export_sources after the last job; one skipped item is enough to make the exit
    // status kExitSkipped.
    any_skipped = true;
  }
  bool any_skipped = false;

 private:
  const Request& r_;
  Progress* progress_;
};

// Counts what a copy would write, for the progress line's totals.
class ExportCounter : public ExportObserver {
 public:
  // Folders are left out here just as ExportTeller::done leaves them out, so that the totals match
  // what file_done adds up.
  void done(const ExportItem& item) override {
    if (item.is_dir) return;
    ++files;
    bytes += item.bytes;
  }
  uint64_t files = 0, bytes = 0;
};

int export_to_stdout(OpenImage& img, const DirEntry& entry, const Request& r) {
  if (entry.type == kTypeDirectory) {
    std::fprintf(stderr, "vaultix-copy: %s: a folder cannot go to standard output\n", r.sources[0].c_str());
    return kExitSkipped;
  }
  // As cp: the trailer only into a file, never down a pipe or to a terminal.
  PathStat st;
  // Asks about the open stream, not a path, so a redirection such as "> file" counts as a regular
  // file and a pipe does not.
  bool to_file = default_env()->stat_stream(stdout, &st) == 0 && st.regular;
  // host_bytes is the size of the host copy, trailer included where one is due, so more than the
  // bare data means a trailer. With length 1064 the data is 1000 bytes, and 1001 or more asks for
  // a trailer. The test against 64 keeps the subtraction from going below zero when length does
  // not even cover the file header.
  bool trailer = to_file && host_bytes(img, entry, r.trailers) > (entry.length > 64 ? entry.length - 64 : 0);
  if (r.dry_run) return kExitCopied;
  // The sink returns 0 or an errno value. A write may take part of the buffer, so it loops: of
  // 4096 bytes with 1000 taken, the next round offers the remaining 3096.
  Status s = stream_file(img, entry, trailer, [](const uint8_t* buf, size_t n) {
    while (n > 0) {
      ssize_t put = write_descriptor(1, buf, n);
      // A signal interrupted the write before a byte went out; the same bytes are offered again.
      if (put < 0 && errno == EINTR) continue;
      // A write that takes nothing sets no errno and would keep the loop going forever, so it ends
      // as EIO.
      if (put <= 0) return put < 0 ? errno : EIO;
      buf += put;
      n -= static_cast<size_t>(put);
    }
    return 0;
  });
  if (s.ok()) return kExitCopied;
  // The sink hands back a bare errno without a path. Named here, the failure is put down to
  // standard output; left empty, say_fault would blame the image file.
  if (s.code == StatusCode::kHostIo && s.detail.empty()) s.detail = "standard output";
  say_fault(img, s);
  return kExitSkipped;
}

// Where each source goes: into the target folder under its own name, or,
// for one source, the target itself when that is no folder. The root's
// contents go into the target.
int export_sources(OpenImage& img, const Request& r) {
  // Each pair is an entry and its host path. The list is complete before the first export, so a
  // target that turns out not to be a folder stops the run with nothing written.
  std::vector<std::pair<DirEntry, std::string>> jobs;
  PathStat st;
  // The test for "-" comes first, so a host folder that happens to bear that name is not taken for
  // the target.
  bool target_is_dir = r.target != "-" && img.env->stat(r.target, &st) == 0 && st.directory;
  int status = kExitCopied;
  HostPathFinder finder(img);  // many sources in one folder: its names are worked out once
  for (const std::string& source : r.sources) {
    std::string path = image_part(source);
    auto entry = finder.find(path);
    // Tested before the missing entry: after a fault in the image an empty result does not prove
    // that the path is absent. The fault is reported below the loop.
    if (!img.status.ok()) break;
    if (!entry) {
      std::fprintf(stderr, "vaultix-copy: %s: not found in the image\n", source.c_str());
      // A missing source does not hold up the others, but the status remembers it to the end.
      status = kExitSkipped;
      continue;
    }
    // direction has made sure that there is one source when the target is "-", so returning from
    // inside the loop drops nothing.
    if (r.target == "-") return export_to_stdout(img, *entry, r);
    std::string name = image_last_component(path);
    // With the folder out as target, "::/games/x_bas" goes to x_bas inside out. The root "::" has
    // no name of its own and takes the next branch, which passes out itself.
    if (target_is_dir && !name.empty()) {
      jobs.emplace_back(*entry, r.target + separator_for(r.target) + name);
    } else if (target_is_dir || r.sources.size() == 1) {
      jobs.emplace_back(*entry, r.target);
    } else {
      std::fprintf(stderr, "vaultix-copy: %s: not a folder\n", r.target.c_str());
      return kExitUsage;
    }
  }
  if (!img.status.ok()) {
    say_fault(img, img.status);
    return kExitSkipped;
  }
  ExportOptions opts{.recursive = r.recursive, .existing = r.existing, .trailers = r.trailers, .dry_run = r.dry_run};
  ExportCounter counter;
  // The totals come from a rehearsal: the same jobs with dry_run set, reported to the counter. It
  // costs a second pass over the trees, so it is done for --progress alone.
  if (r.progress) {
    ExportOptions counting = opts;
    counting.dry_run = true;
    for (const auto& [entry, host] : jobs) export_tree(img, entry, host, counting, &counter);
  }
  Progress progress(r.progress, counter.files, counter.bytes);
  ExportTeller teller(r, &progress);
  for (const auto& [entry, host] : jobs) {
    Status s = export_tree(img, entry, host, opts, &teller);
    // A fault ends the run and later jobs are not begun; what was exported before it is left in
    // place. Skipped files come through the teller instead and do not stop anything.
    if (!s.ok()) {
      say_fault(img, s);
      return kExitSkipped;
    }
  }
  std::fflush(stdout);
  return teller.any_skipped ? kExitSkipped : status;
}

// -- host to image ------------------------------------------------------

class ImportTeller : public ImportObserver {
 public:
  ImportTeller(const Request& r, Progress* progress) : r_(r), progress_(progress) {}
  void done(const ImportItem& item) override {
    if (item.is_dir) return;
    // No dry-run wording is needed here: import_into prints its plan and returns before it makes a
    // teller.
    if (r_.verbose) std::printf("%s -> %s\n", item.host_path.c_str(), item.full_name.c_str());
    if (progress_) progress_->file_done(item.bytes);
  }
  void not_opened(const ImportItem& item, int host_errno) override {
    std::fprintf(stderr, "vaultix-copy: %s: %s\n", item.host_path.c_str(), host_error_text(host_errno).c_str());
    // Concerns files that were in the plan but could not be opened when their turn came; those
    // refused during planning are in plan.skipped.
    any_not_opened = true;
  }
  bool any_not_opened = false;

 private:
  const Request& r_;
  Progress* progress_;
};

int say_skipped(const std::vector<Skipped>& skipped) {
  for (const Skipped& s : skipped) std::fprintf(stderr, "vaultix-copy: %s: %s\n", s.host_path.c_str(), s.reason.c_str());
  return skipped.empty() ? kExitCopied : kExitSkipped;
}

// An exact fit is enough: 10 groups needed with 10 free passes, 11 prints the message and fails.
bool room_for_plan(const OpenImage& img, uint64_t needed) {
  if (needed <= img.header.free_groups) return true;
  std::fprintf(stderr, "vaultix-copy: no room: %llu groups needed, %u free\n", static_cast<unsigned long long>(needed),
               unsigned{img.header.free_groups});
  return false;
}

// Copies the sources into the image folder `dir` under their own names.
int import_into(OpenImage& img, const Request& r, const DirEntry& dir) {
  ImportOptions opts;
  opts.recursive = r.recursive;
  opts.existing = r.existing == ExistingFiles::kKeep      ? ImportOptions::Existing::kKeep
                  : r.existing == ExistingFiles::kIfNewer ? ImportOptions::Existing::kIfNewer
                                                          : ImportOptions::Existing::kReplace;
  opts.ql_dots = r.ql_dots;
  // The sense is turned round: -o notrailer clears r.trailers, and the import then keeps trailer
  // bytes as plain data.
  opts.keep_trailer_bytes = !r.trailers;
  ImportPlan plan;
  if (Status s = plan_import(img, r.sources, entry_name(dir), opts, &plan); !s.ok()) {
    say_fault(img, s);
    return kExitSkipped;
  }
  // Sources the plan had to leave out are named now and the rest go on; status carries them into
  // the final result.
  int status = say_skipped(plan.skipped);
  // Done before the dry-run branch, so a dry run also tells of a lack of room, and before
  // run_import, so a plan that is too big changes nothing.
  if (!room_for_plan(img, plan.groups_needed)) return kExitSkipped;
  if (r.dry_run) {
    for (const ImportItem& it : plan.items)
      if (!it.is_dir) std::printf("would copy %s -> %s\n", it.host_path.c_str(), it.full_name.c_str());
    return status;
  }
  // The totals come from the plan, so unlike the export no rehearsal is needed.
  uint64_t files = 0, bytes = 0;
  for (const ImportItem& it : plan.items)
    if (!it.is_dir) ++files, bytes += it.bytes;
  Progress progress(r.progress, files, bytes);
  ImportTeller teller(r, &progress);
  if (Status s = run_import(img, plan, opts, &teller); !s.ok()) {
    say_fault(img, s);
    return kExitSkipped;
  }
  std::fflush(stdout);
  return teller.any_not_opened ? kExitSkipped : status;
}

struct StreamCloser {
  // unique_ptr does not call its deleter for a null pointer, so fclose is not handed one.
  void operator()(FILE* f) const { std::fclose(f); }
};
using StreamPtr = std::unique_ptr<FILE, StreamCloser>;

// Standard input spooled whole, so that its size is known before the room
// check (and a pipe that breaks off changes nothing).
StreamPtr spool_stdin(Env& env, int* err) {
  StreamPtr spool(env.temp_stream(false));
  // The comma form stores the reason in *err and then returns an empty pointer. On success *err is
  // left as the caller set it.
  if (!spool) return *err = errno, nullptr;
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0)
    if (std::fwrite(buf, 1, n, spool.get()) != n) return *err = errno, nullptr;
  // fread returns 0 at the end of input and on an error alike; without this test a broken input
  // would be filed as if it were whole.
  if (std::ferror(stdin)) return *err = EIO, nullptr;
  // The last bytes may still sit in the buffer, and a full host disk would show up only when they
  // are written.
  if (std::fflush(spool.get()) != 0) return *err = errno, nullptr;
  return spool;
}

// One file (a host file, or '-') under the name the target gives it: the
// target's last component inside the folder before it.
int import_as(OpenImage& img, const Request& r) {
  const std::string& source = r.sources[0];
  std::string path = image_part(r.target);
  std::string name = image_last_component(path);
  // The path "/games/x_bas" splits into folder "/games" and name "x_bas". Both "/x_bas" and
  // "x_bas" give an empty folder, which is the root.
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
  auto parent = find_host_path(img, folder);
  if (!parent || parent->type != kTypeDirectory || name.empty()) {
    // A good status means that the lookup worked and the folder is not there, or that the target
    // gives no file name; otherwise the image could not be read.
    if (img.status.ok()) std::fprintf(stderr, "vaultix-copy: %s: no such folder in the image\n", r.target.c_str());
    else say_fault(img, img.status);
    return kExitSkipped;
  }
  // Comes after the split, so the folder part is looked up as typed and the new file's name alone
  // changes: x.bas becomes x_bas.
  if (r.ql_dots) std::replace(name.begin(), name.end(), '.', '_');
  std::string parent_full = entry_name(*parent);
  std::string full = ql_full_name(name, parent_full);
  // The limit holds for the full name, folder included, so a short file name can still be too long
  // deep down in the tree.
  if (full.size() > kMaxNameLen) {
    std::fprintf(stderr, "vaultix-copy: %s: name too long: %s is over %zu characters\n", source.c_str(), full.c_str(),
                 size_t{kMaxNameLen});
    return kExitSkipped;
  }
  DirEntry root = img.root_dir;
  Placement place = find_placement(img, full, root);
  if (!img.status.ok()) return say_fault(img, img.status), kExitSkipped;
  std::string filed = entry_name(place.parent);
  // The full name decides where an entry belongs, so a longer folder name can claim it:
  // games_old_bas, meant for games, may fall under a folder games_old. Such a file is refused, as
  // it would not land where the user asked.
  if (filed != parent_full) {
    std::fprintf(stderr, "vaultix-copy: %s: the name %s would be filed in %s\n", source.c_str(), full.c_str(),
                 filed.empty() ? "the root" : filed.c_str());
    return kExitSkipped;
  }
  // Points into place, which must stay as it is while the date and length are read below.
  const DirEntry* existing = place.existing ? &place.existing->entry : nullptr;
  if (existing && existing->type == kTypeDirectory) {
    std::fprintf(stderr, "vaultix-copy: %s: a folder of that name is there\n", source.c_str());
    return kExitSkipped;
  }

  int err = 0;
  PathStat st;
  StreamPtr stream;
  // Standard input has no date of its own and gets the present time; a host file replaces this
  // with its modification time.
  int64_t date = static_cast<int64_t>(std::time(nullptr));
  if (source == "-") {
    stream = spool_stdin(*img.env, &err);
    if (stream) {
      // The size is the position at the end of the spool. The rewind is essential, because
      // replace_file would otherwise start reading where there is nothing left.
      std::fseek(stream.get(), 0, SEEK_END);
      st.size = static_cast<uint64_t>(std::ftell(stream.get()));
      std::rewind(stream.get());
    }
  } else if ((err = img.env->stat(source, &st)) == 0) {
    if (st.directory) {
      std::fprintf(stderr, "vaultix-copy: %s: is a folder (a folder goes into a folder of the image)\n",
                   source.c_str());
      return kExitSkipped;
    }
    date = static_cast<int64_t>(st.mtime);
    stream.reset(img.env->open_stream(source, "rb"));
    if (!stream) err = errno;
  }
  if (!stream) {
    std::fprintf(stderr, "vaultix-copy: %s: %s\n", source == "-" ? "standard input" : source.c_str(),
                 host_error_text(err ? err : EIO).c_str());
    return kExitSkipped;
  }
  // Under -u an equal date counts as not newer, so a file already dated the same is kept. The
  // source has been opened by now, so an unreadable one is reported even when the old file would
  // have stayed.
  if (existing && (r.existing == ExistingFiles::kKeep ||
                   (r.existing == ExistingFiles::kIfNewer && date <= entry_unix_date(*existing)))) {
    if (r.verbose || r.dry_run) std::printf("kept %s\n", full.c_str());
    return kExitCopied;
  }
  // The old file's length is passed along so that the room it takes up can be set against the new
  // size.
  int64_t wanted = groups_wanted(img, static_cast<int64_t>(st.size), existing ? existing->length : 0);
  if (!room_for(img, wanted)) {
    // Called for its message. The lower bound of 1 matters for the cast: -1 as an unsigned 64-bit
    // number would be reported as 18446744073709551615 groups.
    room_for_plan(img, static_cast<uint64_t>(std::max<int64_t>(wanted, 1)));
    return kExitSkipped;
  }
  // Placed after the refusals and the room check, so a dry run gives the same answers as a real
  // one up to the first write.
  if (r.dry_run) {
    std::printf("would copy %s -> %s\n", source.c_str(), full.c_str());
    return kExitCopied;
  }
  DirEntry made{};
  // The order counts: make_plain works on the entry that replace_file has put in made, so it must
  // run second, and it runs for -o notrailer alone.
  if (!replace_file(img, full, place, stream.get(), ql_date_of_unix(date), &made) ||
      (!r.trailers && !make_plain(img, place.parent, made))) {
    say_fault(img, img.status);
    return kExitSkipped;
  }
  if (r.verbose) std::printf("%s -> %s\n", source.c_str(), full.c_str());
  // The copy is a single call without reports on the way, so the progress line shows the one file
  // when it is finished.
  Progress progress(r.progress, 1, st.size);
  progress.file_done(st.size);
  return kExitCopied;
}

int import_sources(OpenImage& img, const Request& r) {
  // A damaged header or free chain would hand out groups in use: nothing
  // is written until vaultix-check has mended it.
  if (Status refusal = r.dry_run ? Status{} : change_refusal(img); !refusal.ok()) {
    // A dry run skips this check because it writes nothing. Damage gets its own message with the
    // way to mend it; other refusals are worded by say_fault.
    if (refusal.code == StatusCode::kDamaged)
      std::fprintf(stderr, "vaultix-copy: %s: image damaged (%s): nothing changed; run vaultix-check -y %s\n",
                   img.path.c_str(), refusal.detail.c_str(), img.path.c_str());
    else
      say_fault(img, refusal);
    return kExitUsage;
  }
  auto target = find_host_path(img, image_part(r.target));
  if (!img.status.ok()) return say_fault(img, img.status), kExitSkipped;
  // Standard input has no name to file it under, so even with a folder as target it goes to
  // import_as, which takes the target's last component as the name: "-" to an existing ::/games is
  // refused there as a folder of that name.
  if (target && target->type == kTypeDirectory && r.sources[0] != "-") return import_into(img, r, *target);
  // Several sources under one file name would overwrite one another, so they need a folder that
  // exists.
  if (r.sources.size() != 1) {
    std::fprintf(stderr, "vaultix-copy: %s: no such folder in the image\n", r.target.c_str());
    return kExitUsage;
  }
  return import_as(img, r);
}

}  // namespace

int run_copy(int argc, char** argv) {
  Request r;
  if (int parsed = parse(argc, argv, &r); parsed != 1) return parsed;
  bool into_image = false;
  if (int bad = direction(r, &into_image); bad != 0) return bad;
  // Stream 2 is standard error; with it sent to a file or pipe the progress line is left out.
  r.progress = r.progress && is_terminal_stream(2);

  OpenImage img;
  // A dry run into the image opens it read-only under the shared lock, so it works on an image the
  // user may not write and does not shut out other readers.
  if (!open_locked(img, r.image, into_image && !r.dry_run)) return kExitUsage;
  int status = into_image ? import_sources(img, r) : export_sources(img, r);
  // Cleared so that a bad status after close_image can mean the close alone, and the same fault is
  // not printed twice.
  if (!img.status.ok()) clear_fault(img);  // said already
  close_image(img);
  // Closing can still fail after the copies went well; the status then changes to kExitSkipped, so
  // success is not reported for data that may not have reached the image.
  if (!img.status.ok()) {
    say_fault(img, img.status);
    status = kExitSkipped;
  }
  return status;
}

}  // namespace vaultix::copy
