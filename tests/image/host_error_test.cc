// Host error numbers read in the same words on every host, and a Windows
// error without an errno in Windows' own.
#include "image/host_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vaultix::test {
namespace {

// Compares the text for a table of errno values with fixed literals, so a host whose C library
// words a number differently still has to give the same line. On Windows a second test passes an
// error code offset by kWindowsErrorBase, which keeps it apart from an errno, and checks the form
// of the text rather than its words.
TEST(HostErrorText, SaysEachErrnoInTheWordsLinuxPrints) {
  const std::pair<int, const char*> cases[] = {
      {ENOENT, "No such file or directory"},  {EACCES, "Permission denied"},
      {EEXIST, "File exists"},                {ENOSPC, "No space left on device"},
      {EIO, "Input/output error"},            {EBUSY, "Device or resource busy"},
      {EISDIR, "Is a directory"},             {ENOTDIR, "Not a directory"},
      {EINVAL, "Invalid argument"},           {EPIPE, "Broken pipe"},
      {ENOMEM, "Cannot allocate memory"},     {EXDEV, "Invalid cross-device link"},
      {ENAMETOOLONG, "File name too long"},   {EWOULDBLOCK, "Resource temporarily unavailable"},
      {EOPNOTSUPP, "Operation not supported"}, {EROFS, "Read-only file system"},
  };
  for (const auto& [err, text] : cases) EXPECT_EQ(host_error_text(err), text) << err;
}

#ifdef _WIN32
TEST(HostErrorText, SaysAWindowsErrorInWindowsWords) {
  std::string text = host_error_text(kWindowsErrorBase + ERROR_BAD_EXE_FORMAT);
  // A fatal check, because back() below is undefined on an empty string.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find("Unknown"), std::string::npos) << text;
  EXPECT_NE(text.back(), '\n') << "one line, as strerror's";
  EXPECT_NE(text.back(), '.');
}
#endif

}  // namespace
}  // namespace vaultix::test
