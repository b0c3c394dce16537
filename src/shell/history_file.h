// The command history of terminal sessions, kept in a plain text file: one
// line per entry, oldest first, at most kHistoryLines of them.
//
// Every line entered is appended at once, so a session that is killed keeps
// what it had entered, and the file is cut back to its last kHistoryLines
// lines as it grows. Sessions may share one file: each append and each cut
// holds an exclusive lock on it, and the cut rewrites the file in place, so no
// session's line lands in a file that another has just replaced.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vaultix {

inline constexpr size_t kHistoryLines = 1000;

// The history file: `vaultix_history` (the value of VAULTIX_HISTORY) when
// it is set, and then none when it is empty; otherwise .vaultix_history in
// `home`. Null arguments are unset variables. Empty: no file.
std::string history_path(const char* vaultix_history, const char* home);

// Whether an entered line goes into the history: not empty, and not
// starting with a blank (a way to keep a line out of it).
bool worth_keeping(const std::string& line);

// The last kHistoryLines lines of the file; none when it cannot be read.
std::vector<std::string> load_history(const std::string& path);

// Appends `line` to the file (created with mode 0600 when missing), then
// cuts it to its last kHistoryLines lines. 0, or the errno of the failure.
int append_history_line(const std::string& path, const std::string& line);

}  // namespace vaultix
