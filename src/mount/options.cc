#include "mount/options.h"

#include <unistd.h>

#include <sstream>

namespace vaultix::mount {

namespace {

// Splits one -o argument at its commas, keeping the program's own options.
void take_options(const std::string& list, MountOptions* options) {
  std::stringstream words(list);
  std::string word;
  while (std::getline(words, word, ',')) {
    if (word.empty()) continue;
    if (word == "notrailer")
      options->trailers = false;
    else
      options->fuse_options.push_back(word);
  }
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
        take_options(optarg, options);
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
