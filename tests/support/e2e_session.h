// Helpers for end-to-end cases that drive the built binary: images made by
// the binary itself, sessions and their responses as a driving program sees
// them, host files with chosen dates, and the listing lines the tests
// expect. Reading the image bytes the binary left is the independent
// reader's (support/image_reader.h).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "support/run_vaultix.h"

namespace vaultix::test::core {

// Each response followed by the end-of-message marker, as a driving program
// reads them from one session.
std::string with_eom(const std::vector<std::string>& responses);
// The responses of a session's standard output, split at the markers; text
// after the last marker (a session ended by quit) is the last element.
std::vector<std::string> split_eom(const std::string& out);

// Formats `path` as a new image of `megabytes` MB through the start-up
// format of the binary; throws when the file is not a QXL.WIN image after.
void format_with_binary(const std::string& path, int megabytes = 1, const std::string& label = "TEST");

// One session on `image`, the commands fed on standard input; read-write
// unless `rw` is false. `base` supplies env, cwd and the like.
RunResult session(const std::string& image, const std::string& input, bool rw = true, RunOptions base = {});
// `n` responses that print nothing.
std::string quiet_lines(size_t n);

// What formatting a layout writes to standard output: "Formatting ....",
// a figure after every twentieth of the groups, " Done\n".
std::string format_progress(uint32_t root_group, uint32_t total_groups);

std::string text_of(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> bytes_of(const std::string& text);

// Sets the modification and access times of a host file.
void set_mtime(const std::string& path, time_t unix_seconds);
// Writes a host file and dates it.
void write_host(const std::string& path, const std::string& bytes, time_t mtime);
// Unix time of a UTC calendar moment.
time_t utc_time(int year, int month, int day, int hour, int minute, int second);

// Listing lines with names as shown (relative to the current directory).
std::string dir_line(const std::string& shown, int32_t data_length);
std::string file_line(const std::string& shown, int32_t data_length, time_t unix_date);
std::string exe_line(const std::string& shown, int32_t data_length, time_t unix_date, int32_t dataspace);
// "%d-%m-%y %H:%M:%S " of a Unix time in UTC (the tests run with TZ=UTC).
std::string date_text(time_t unix_date);

}  // namespace vaultix::test::core
