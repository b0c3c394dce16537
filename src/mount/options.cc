#include "mount/options.h"

#include <getopt.h>
#include <unistd.h>

#include <cstring>

#include <sstream>

#include "vaultix_version.h"

namespace vaultix::mount {

namespace {

// An octal mask of at most 0777, or false.
bool parse_mask(const std::string& text, unsigned* mask) {
  if (text.empty() || text.size() > 4) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return false;
    value = value * 8 + static_cast<unsigned>(c - '0');
  }
  *mask = value & 0777;
  return value <= 0777;
}

// Splits one -o argument at its commas, keeping the program's own options.
bool take_options(const std::string& list, MountOptions* options, std::string* error) {
  std::stringstream words(list);
  std::string word;
  while (std::getline(words, word, ',')) {
    if (word.empty()) continue;
    if (word == "notrailer") {
      options->trailers = false;
    } else if (word.rfind("umask=", 0) == 0) {
      // FUSE's own umask would set every mode to 0777 less it; the modes
      // here stay those of the QL type, less the mask.
      if (!parse_mask(word.substr(6), &options->umask)) {
        *error = "umask= needs an octal mask: " + word;
        return false;
      }
    } else {
      options->fuse_options.push_back(word);
    }
  }
  return true;
}

}  // namespace

bool parse_options(int argc, char** argv, MountOptions* options, const char** answer, std::string* error) {
  *answer = nullptr;
  optind = 1;
  opterr = 0;
  enum { kVersion = 256 };
  static const option long_options[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0},
  };
  int c;
  while ((c = getopt_long(argc, argv, "+wfho:", long_options, nullptr)) != -1) {
    switch (c) {
      case 'w':
        options->writable = true;
        break;
      case 'f':
        options->foreground = true;
        break;
      case 'h':
        *answer = kUsage;
        return true;
      case kVersion:
        *answer = "vaultix-mount " VAULTIX_VERSION "\n";
        return true;
      case 'o':
        if (!take_options(optarg, options, error)) return false;
        break;
      default:
        // A long option leaves optopt 0 (or its value when it takes none):
        // the word itself names it.
        if (optopt == 'o')
          *error = "option -o needs a value";
        else if (std::strncmp(argv[optind - 1], "--", 2) == 0)
          *error = std::string("unknown option ") + argv[optind - 1];
        else
          *error = std::string("unknown option -") + char(optopt);
        return false;
    }
  }
  if (argc - optind < 2) {
    *error = "an image and a mount point are needed";
    return false;
  }
  if (argc - optind > 2) {
    *error = std::string("unexpected argument: ") + argv[optind + 2];
    return false;
  }
  options->image = argv[optind];
  options->mountpoint = argv[optind + 1];
  return true;
}

}  // namespace vaultix::mount
