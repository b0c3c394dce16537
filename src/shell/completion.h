// Tab completion of a command line: which word the cursor is in, what that
// word names, and the words that complete it.
//
// The line is read as the shell reads it (the command word matched against
// the command table, the first '>' or '|' and its target cut out, words
// split at blanks, '#' starting a comment), so a completed word means to
// its command what it shows. Command words come from the table; QL names
// from the open image, relative to the current directory, as the commands
// look them up; host paths from the host's directories.
//
// Completing a QL name reads the image as a command that only reads does:
// under a shared lock, with the header and the current directory read
// afresh, and with the command's caches dropped and the lock let go
// afterwards, so nothing read survives the Tab and nothing is written. The
// record's current directory is left as it was; a fault met on the way is
// cleared, for the next command to meet.
//
// Words that the shell could not take back as one word (a blank or control
// character, '#', '>' or '|' in the name) are never offered: typed back,
// they would cut the line, start a comment or redirect the output.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "image/open_image.h"

namespace vaultix {


// The word the cursor ends: where it starts in the line, and its kind.
struct WordAt {
  WordKind kind = WordKind::kNone;
  size_t start = 0;
};
WordAt word_at(const std::string& line, size_t cursor);

// One word that completes the typed one. A candidate that `goes_on` is a
// step on the way (a directory with something inside, its name ending in
// '_' or '/'), after which the typing goes on; any other is a whole word.
struct Candidate {
  std::string text;
  bool goes_on = false;

  bool operator==(const Candidate&) const = default;
};

// The QL names of the kind `kind` (one of the kQl kinds) that complete
// `word`. A directory completes with its trailing '_', so that the next Tab
// goes on inside it, when the word can name something in it: always for a
// name to be made, else when it holds what the word names (for a directory
// word, a directory). Otherwise it completes as a whole word, which is
// what rmdir, the one command that takes an empty directory and does not
// drop a trailing '_', needs.
std::vector<Candidate> ql_candidates(OpenImage& img, const std::string& word, WordKind kind);

// Host directories complete with '/'. Hidden names are offered only when
// the typed name starts with '.'.
std::vector<Candidate> host_candidates(const std::string& word);

// The completion of the word the cursor ends: where that word starts and
// the candidates (sorted, each once) that replace its text before the cursor.
struct Completion {
  size_t start = 0;
  std::vector<Candidate> candidates;
};
Completion complete_line(OpenImage& img, const std::string& line, size_t cursor);

}  // namespace vaultix
