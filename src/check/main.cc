// vaultix-check: finds and repairs damage in a QXL.WIN image.
#include <getopt.h>

#include <cstdio>

#include "check/check_run.h"

namespace {

constexpr char kUsage[] =
    "usage: vaultix-check [-y] [-v] [--undo FILE] IMAGE\n"
    "       vaultix-check --apply-undo FILE IMAGE\n";

int usage() {
  std::fputs(kUsage, stderr);
  return vaultix::check::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  enum { kUndo = 256, kApplyUndo, kHelp };
  static const option long_options[] = {
      {"repair", no_argument, nullptr, 'y'},       {"verbose", no_argument, nullptr, 'v'},
      {"undo", required_argument, nullptr, kUndo}, {"apply-undo", required_argument, nullptr, kApplyUndo},
      {"help", no_argument, nullptr, kHelp},       {nullptr, 0, nullptr, 0},
  };
  vaultix::check::CheckOptions o;
  int c;
  while ((c = getopt_long(argc, argv, "yv", long_options, nullptr)) != -1) {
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
      case kHelp:
        std::fputs(kUsage, stdout);
        return 0;
      default:
        return usage();
    }
  }
  if (optind + 1 != argc) return usage();
  if (!o.apply_undo.empty() && (o.repair || o.verbose || !o.undo_path.empty())) return usage();
  o.image = argv[optind];
  return vaultix::check::run_check(o, stdout);
}
