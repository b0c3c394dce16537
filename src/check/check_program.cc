// vaultix-check's command line: options, the run, and the status.
#include "check/check_program.h"


#include <cerrno>
#include <cstdio>
#include <cstring>

#include "check/check_run.h"
#include "image/command_line.h"
#include "image/host_error.h"
#include "image/standard_streams.h"
#include "vaultix_version.h"

namespace {

constexpr char kUsage[] =
    "usage: vaultix-check [-y] [-v] [--undo FILE] IMAGE\n"
    "       vaultix-check --apply-undo FILE [--force] IMAGE\n";

// --help: the usage, then one line per option, as vaultix-mount explains its own.
constexpr char kOptionHelp[] =
    "  -y, --repair         mend what can be mended without losing data\n"
    "  -v, --verbose        also count what is sound, before the summary\n"
    "  --undo FILE          save what -y overwrites in FILE (default: IMAGE.undo)\n"
    "  --apply-undo FILE    write the bytes saved in FILE back, undoing that repair\n"
    "  --force              with --apply-undo: write back even onto an image that no\n"
    "                       longer holds what the repair wrote (dangerous)\n"
    "Exit status: 0 no problems, 1 all repaired, 4 problems left,\n"
    "             8 an operational error, 16 a usage error.\n"
    "See man vaultix-check.\n";

int usage() {
  std::fputs(kUsage, stderr);
  return vaultix::check::kExitUsage;
}

// The run's status once its output is out, or 8 with the reason when it
// could not be written (a closed or full output): lost report lines must
// not pass for a clean image.
int written(int status) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  std::fprintf(stderr, "vaultix-check: cannot write to standard output: %s\n",
               vaultix::host_error_text(vaultix::write_failure_errno(1, errno)).c_str());
  return status < vaultix::check::kExitOperational ? vaultix::check::kExitOperational : status;
}

// --help and --version: the answer on standard output, status 0.
int answer(const char* text, const char* more = "") {
  std::fputs(text, stdout);
  std::fputs(more, stdout);
  return written(vaultix::check::kExitClean);
}

}  // namespace

namespace vaultix::check {

int run_check_program(int argc, char** argv) {
  enum { kUndo = 256, kApplyUndo, kForce, kHelp, kVersion };
  static const option long_options[] = {
      {"repair", no_argument, nullptr, 'y'},       {"verbose", no_argument, nullptr, 'v'},
      {"undo", required_argument, nullptr, kUndo}, {"apply-undo", required_argument, nullptr, kApplyUndo},
      {"force", no_argument, nullptr, kForce},
      {"help", no_argument, nullptr, kHelp},       {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0},
  };
  vaultix::check::CheckOptions o;
  int c;
  while ((c = vaultix::next_option(argc, argv, "yvh", long_options)) != -1) {
    switch (c) {
      case 'y':
        o.repair = true;
        break;
      case 'v':
        o.verbose = true;
        break;
      case kUndo:
        o.undo_path = optarg;
        break;
      case kApplyUndo:
        o.apply_undo = optarg;
        break;
      case kForce:
        o.force = true;
        break;
      case 'h':
      case kHelp:
        return answer(kUsage, kOptionHelp);
      case kVersion:
        return answer("vaultix-check " VAULTIX_VERSION "\n");
      default:
        return usage();
    }
  }
  if (optind + 1 != argc) return usage();
  if (!o.apply_undo.empty() && (o.repair || o.verbose || !o.undo_path.empty())) return usage();
  if (o.force && o.apply_undo.empty()) return usage();
  o.image = argv[optind];
  return written(vaultix::check::run_check(o, stdout));
}

}  // namespace vaultix::check
