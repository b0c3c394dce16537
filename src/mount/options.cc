#include "mount/options.h"

#include <unistd.h>

#include <sstream>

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

bool parse_options(int argc, char** argv, MountOptions* options, bool* help, std::string* error) {
  *help = false;
  optind = 1;
  opterr = 0;
  int c;
  while ((c = getopt(argc, argv, "+wfho:")) != -1) {
    switch (c) {
      case 'w':
        options->writable = true;
        break;
      case 'f':
        options->foreground = true;
        break;
      case 'h':
        *help = true;
        return true;
      case 'o':
        if (!take_options(optarg, options, error)) return false;
        break;
      default:
        *error = optopt == 'o' ? "option -o needs a value" : std::string("unknown option -") + char(optopt);
        return false;
    }
  }
  if (argc - optind != 2) {
    *error = "an image and a mount point are needed";
    return false;
  }
  options->image = argv[optind];
  options->mountpoint = argv[optind + 1];
  return true;
}

}  // namespace vaultix::mount
