// The Windows Env where Windows differs from POSIX: locks that must not
// block other handles' transfers, the reservation of zeros, path forms and
// wide names, temporary files that go when closed, errors told as errno
// numbers, and commands run through cmd.exe.
// The contract both hosts keep is env_test.cc's. Built for Windows only.
#ifdef _WIN32

#include <windows.h>

#include <gtest/gtest.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "image/env.h"
#include "image/wide_path.h"
#include "support/run_vaultix.h"

namespace vaultix::test {
namespace {

// Runs the host Env against a real folder and checks its answers, partly through Env and File
// themselves and partly through direct Win32 calls that show what the system holds. A test usually
// builds a name with path() or windows_path(), opens it with open(), and works on the FilePtr it
// gets back. Env calls answer 0 or an errno number, transfers a byte count. Dropping the FilePtr
// closes the file, and several tests depend on when that happens: a lock, a temporary file or a
// removed name goes with it. Googletest makes a new fixture for each test, so no files carry over
// from one to the next.
class WinEnv : public testing::Test {
 protected:
  // A failed open is recorded without ending the test, so a caller that can go on without the file
  // has to check the pointer, as contents() does.
  FilePtr open(const std::string& path, unsigned flags) {
    FilePtr f;
    EXPECT_EQ(env.open(path, flags, &f), 0) << path;
    return f;
  }
  std::string path(const std::string& name) { return dir.file(name); }
  // The folder as Windows writes it: a drive letter and backslashes.
  std::string windows_path(const std::string& name) {
    std::wstring wide = wide_path(path(name));
    wchar_t full[MAX_PATH];
    // When the path fits, the result is its length without the terminator; when it does not, it is
    // the size needed. A value below MAX_PATH therefore means that full holds the whole path.
    DWORD n = GetFullPathNameW(wide.c_str(), MAX_PATH, full, nullptr);
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, DWORD{MAX_PATH});
    return utf8_path(std::wstring_view(full, n));
  }
  // One read of at most 256 bytes, so longer files come back cut. A failed open, a failed read and
  // an empty file all give an empty string.
  std::string contents(const std::string& p) {
    FilePtr f = open(p, kOpenRead);
    if (!f) return {};
    char buf[256];
    ssize_t n = f->read_at(buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }

  TempDir dir;
  Env& env = *host_env();
};

// The name the system keeps for an open handle.
std::string name_of(HANDLE h) {
  wchar_t name[1024];
  DWORD n = GetFinalPathNameByHandleW(h, name, 1024, FILE_NAME_NORMALIZED);
  return n > 0 && n < 1024 ? utf8_path(std::wstring_view(name, n)) : std::string();
}

TEST_F(WinEnv, ALockKeepsOtherLocksOutButNotTheirTransfers) {
  // The order matters: a creates the file, and b, opened without kOpenCreate, needs it to be
  // there.
  FilePtr a = open(path("img"), kOpenReadWrite | kOpenCreate), b = open(path("img"), kOpenReadWrite);
  ASSERT_EQ(a->write_at("header", 6, 0), 6);
  // With false as the second argument a lock that cannot be had comes back at once as EWOULDBLOCK;
  // with true the call waits.
  ASSERT_EQ(a->lock(LockMode::kExclusive, false), 0);
  EXPECT_EQ(b->lock(LockMode::kShared, false), EWOULDBLOCK) << "one process, two opens";
  EXPECT_EQ(b->lock(LockMode::kExclusive, false), EWOULDBLOCK);

  char got[6] = {};
  EXPECT_EQ(b->read_at(got, 6, 0), 6) << "the lock lies beyond the bytes";
  EXPECT_EQ(std::memcmp(got, "header", 6), 0);
  // Turns "header" into "Header", which the foreign handle below must then read.
  EXPECT_EQ(b->write_at("H", 1, 0), 1);
  // An emulator's own handle, which shares reads and writes but not deletes.
  HANDLE emulator = CreateFileW(wide_path(path("img")).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(emulator, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_TRUE(ReadFile(emulator, got, 6, &n, nullptr));
  EXPECT_EQ(std::string(got, n), "Header");
  // The emulator's handle does not share deletes, so Windows would refuse an open that asked for
  // delete access. Opening for reading must not ask for it.
  FilePtr reader = open(path("img"), kOpenRead);
  EXPECT_NE(reader, nullptr) << "a handle the emulator holds does not keep a reader out";
  CloseHandle(emulator);

  // Locking again through the same File replaces the lock it holds. Were the exclusive one still
  // there, b could not share on the next line.
  ASSERT_EQ(a->lock(LockMode::kShared, false), 0) << "converted down";
  EXPECT_EQ(b->lock(LockMode::kShared, false), 0);
  EXPECT_EQ(a->lock(LockMode::kExclusive, false), EWOULDBLOCK) << "up, while another shares it";
  EXPECT_EQ(reader->lock(LockMode::kExclusive, false), EWOULDBLOCK) << "b still holds its own";
  b->unlock();
  // Only a could still be in the way here. Had it kept its shared lock after the failed conversion
  // above, this would be EWOULDBLOCK; so whoever fails to convert up must lock again from nothing.
  EXPECT_EQ(reader->lock(LockMode::kExclusive, false), 0) << "a failed conversion holds nothing";
}

TEST_F(WinEnv, AWaitingLockIsTakenWhenTheOtherGoes) {
  FilePtr a = open(path("img"), kOpenReadWrite | kOpenCreate), b = open(path("img"), kOpenRead);
  ASSERT_EQ(a->lock(LockMode::kExclusive, true), 0);
  // -1 is neither success nor an errno number, so it marks a call that has not returned. Atomic
  // because the waiter writes it while this thread reads it.
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = b->lock(LockMode::kShared, true); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(result, -1) << "still waiting";
  // Has to come before join(): the waiter returns only once this lock is gone.
  a.reset();  // the lock goes with the file
  waiter.join();
  EXPECT_EQ(result, 0);
}

// Where the file system cannot allocate ahead (Wine's cannot), the answer
// is an errno with nothing changed, and format writes the zeros itself.
TEST_F(WinEnv, ReservedZerosReadAsZerosAndWhatComesBeforeStays) {
  FilePtr f = open(path("img"), kOpenReadWrite | kOpenCreate);
  std::vector<char> old(64, 'x');
  ASSERT_EQ(f->write_at(old.data(), old.size(), 0), 64);
  int err = f->reserve_zeros(16, 4096);
  uint64_t size = 0;
  ASSERT_EQ(f->size(&size), 0);
  // On success the file is 16 + 4096 = 4112 bytes long: 16 old bytes, then zeros, also where old
  // bytes 16 to 63 stood. On failure it is still the 64 bytes written.
  std::vector<char> want(err == 0 ? 16 + 4096 : 64, '\0');
  std::fill(want.begin(), want.begin() + (err == 0 ? 16 : 64), 'x');
  EXPECT_EQ(size, want.size()) << "reserve_zeros: " << err;
  std::vector<char> got(want.size());
  ASSERT_EQ(f->read_at(got.data(), got.size(), 0), static_cast<ssize_t>(got.size()));
  EXPECT_EQ(got, want);

  // Bytes after the range cannot be kept without writing.
  FilePtr longer = open(path("longer"), kOpenReadWrite | kOpenCreate);
  ASSERT_EQ(longer->write_at(old.data(), old.size(), 0), 64);
  // The range ends at 8 in a file of 64 bytes, so 56 bytes lie behind it. The call must refuse and
  // leave them, whereas the range above ran past the end of its file.
  EXPECT_NE(longer->reserve_zeros(0, 8), 0);
  ASSERT_EQ(longer->read_at(got.data(), 64, 0), 64);
  EXPECT_EQ(std::string(got.data(), 64), std::string(64, 'x'));
}

TEST_F(WinEnv, EveryFormOfAPathNamesTheSameFile) {
  FilePtr f = open(path("made"), kOpenWrite | kOpenCreate);
  ASSERT_EQ(f->write_at("12345", 5, 0), 5);
  std::string windows = windows_path("made");
  // The letter is at index 0, so the colon and backslash are at 1 and 2.
  ASSERT_EQ(windows.substr(1, 2), ":\\") << windows;
  std::string slashed = windows;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  for (const std::string& form : {path("made"), windows, slashed}) {
    PathStat st;
    ASSERT_EQ(env.stat(form, &st), 0) << form;
    EXPECT_EQ(st.size, 5u) << form;
    EXPECT_TRUE(same_file(env, form, *f)) << form;
  }
  FilePtr other = open(path("other"), kOpenWrite | kOpenCreate);
  // Without a second file, an id that came out the same for every file would go unnoticed.
  EXPECT_FALSE(other->id() == f->id());
}

TEST_F(WinEnv, APathLongerThanTheOldLimitWorks) {
  const std::string base = windows_path("deep");
  std::vector<std::string> folders;
  // Each step adds 29 characters and the loop stops at 300, so the deepest folder is 271 to 299
  // long, past MAX_PATH (260). Parents are made before their children.
  for (std::string p = base; p.size() < 300; p += "\\a-folder-name-of-some-length") {
    ASSERT_EQ(env.make_dir(p, 0777), 0) << p.size();
    folders.push_back(p);
  }
  const std::string deepest = folders.back();
  FilePtr f = open(deepest + "\\file", kOpenReadWrite | kOpenCreate);
  ASSERT_EQ(f->write_at("deep", 4, 0), 4);
  PathStat st;
  ASSERT_EQ(env.stat(deepest + "/file", &st), 0);
  EXPECT_EQ(st.size, 4u);
  std::vector<std::string> names;
  ASSERT_EQ(env.list_dir(deepest, &names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"file"});
  // Short itself, long from the current folder.
  std::string relative = deepest.substr(folders[1].size() + 1) + "\\file";
  // The relative name stays below 248 characters, so its own length does not show the trouble;
  // joined to folders[1] it is at least 276.
  ASSERT_LT(relative.size(), size_t{MAX_PATH - 12});
  wchar_t was[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, was), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(wide_path(folders[1]).c_str()));
  EXPECT_EQ(env.stat(relative, &st), 0) << relative;
  // The current folder belongs to the whole process, and Windows will not remove a folder while it
  // is current.
  SetCurrentDirectoryW(was);
  f.reset();
  // Taken down here: a tree deeper than the old limit is more than some
  // tools that remove trees can walk.
  EXPECT_EQ(env.remove(deepest + "\\file"), 0);
  // Deepest first, because RemoveDirectoryW takes only empty folders. The prefix lifts the length
  // limit for this direct call.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    EXPECT_TRUE(RemoveDirectoryW(wide_path("\\\\?\\" + *it).c_str())) << *it;
}

TEST_F(WinEnv, NamesAreUtf8InsideAndUtf16OnTheDisk) {
  const std::string name = "Gr\xc3\xbc\xc3\x9f" "e";  // Grüße
  ASSERT_EQ(env.make_dir(path("d"), 0777), 0);
  open(path("d/" + name), kOpenWrite | kOpenCreate)->write_at("x", 1, 0);
  // In the mapping of wide_path() the lone byte 0xE9 becomes 0xF7E9, and list_dir() must give it
  // back as the single byte.
  open(path("d/raw\xe9"), kOpenWrite | kOpenCreate);  // not UTF-8: a QL name's own byte
  std::vector<std::string> names;
  ASSERT_EQ(env.list_dir(path("d"), &names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{name, "raw\xe9"}));
  PathStat st;
  ASSERT_EQ(env.stat(path("d/" + name), &st), 0);
  EXPECT_EQ(st.size, 1u);

  WIN32_FIND_DATAW found;
  // Asks Windows directly, since a conversion wrong in the same way in both directions would still
  // pass the list_dir() check.
  HANDLE h = FindFirstFileW(wide_path(path("d/Gr*")).c_str(), &found);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FindClose(h);
  EXPECT_STREQ(found.cFileName, L"Gr\u00fc\u00dfe") << "the system sees the real characters";
}

// The name goes at once where the file system can (NTFS on Windows 10),
// else when the last handle closes: either way before anyone looks again.
TEST_F(WinEnv, RenameReplacesAFileAndRemoveTakesOneThatIsOpen) {
  open(path("new"), kOpenWrite | kOpenCreate)->write_at("new", 3, 0);
  open(path("old"), kOpenWrite | kOpenCreate)->write_at("old", 3, 0);
  ASSERT_EQ(env.rename(path("new"), path("old")), 0);
  EXPECT_EQ(contents(path("old")), "new");
  PathStat st;
  EXPECT_EQ(env.stat(path("new"), &st), ENOENT);

  FilePtr held = open(path("old"), kOpenRead);
  // Windows removes an open file only if its handles share deletion, so this also checks how
  // open() shares the files it opens.
  ASSERT_EQ(env.remove(path("old")), 0);
  char got[3];
  EXPECT_EQ(held->read_at(got, 3, 0), 3) << "the open handle keeps the file it had";
  held.reset();
  EXPECT_EQ(env.stat(path("old"), &st), ENOENT);
  FilePtr again;
  EXPECT_EQ(env.open(path("old"), kOpenWrite | kOpenCreate | kOpenExclusive, &again), 0) << "the name is free";
}

TEST_F(WinEnv, TemporaryFilesAndStreamsAreGoneWhenClosed) {
  FilePtr t;
  ASSERT_EQ(env.temp_file(&t), 0);
  ASSERT_EQ(t->write_at("spool", 5, 0), 5);
  ASSERT_GE(t->descriptor(), 0);
  // The name has to be fetched while the file is open; afterwards there is no handle left to ask.
  std::string name = name_of(reinterpret_cast<HANDLE>(_get_osfhandle(t->descriptor())));
  ASSERT_FALSE(name.empty());
  FilePtr other;
  EXPECT_NE(env.open(name, kOpenRead, &other), 0) << "nobody else can open it";
  t.reset();
  PathStat st;
  EXPECT_EQ(env.stat(name, &st), ENOENT) << name;

  for (bool in_memory : {false, true}) {
    FILE* s = env.temp_stream(in_memory);
    ASSERT_NE(s, nullptr);
    // The stream asked for in memory must have a descriptor and a file name too, and is held to
    // the same rule on closing.
    std::string stream_name = name_of(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(s))));
    ASSERT_EQ(std::fwrite("a\nb", 1, 3, s), 3u);
    // C requires a repositioning between writing and reading on the same stream.
    std::rewind(s);
    char got[4] = {};
    EXPECT_EQ(std::fread(got, 1, 4, s), 3u) << "bytes as written: no \\r added";
    EXPECT_STREQ(got, "a\nb");
    std::fclose(s);
    EXPECT_EQ(env.stat(stream_name, &st), ENOENT) << stream_name;
  }
}

TEST_F(WinEnv, DatesRoundTripInWholeSeconds) {
  open(path("f"), kOpenWrite | kOpenCreate);
  ASSERT_EQ(env.make_dir(path("d"), 0777), 0);
  // 4102444800 does not fit a signed 32-bit number and -86400 lies before zero, so narrow or
  // unsigned arithmetic on the way would show.
  for (int64_t when : {int64_t{0}, int64_t{1234567890}, int64_t{4102444800}, int64_t{-86400}}) {
    // The folder is tried as well because Windows opens a handle on one only with a special flag.
    for (const char* name : {"f", "d"}) {
      ASSERT_EQ(env.set_mtime(path(name), when), 0) << name << " " << when;
      PathStat st;
      ASSERT_EQ(env.stat(path(name), &st), 0);
      EXPECT_EQ(st.mtime, when) << name;
    }
  }
}

TEST_F(WinEnv, StatTellsFilesFoldersAndStreams) {
  open(path("f"), kOpenWrite | kOpenCreate)->write_at("abc", 3, 0);
  ASSERT_EQ(env.make_dir(path("d"), 0777), 0);
  PathStat st;
  ASSERT_EQ(env.stat(path("f"), &st), 0);
  EXPECT_TRUE(st.regular);
  // Windows has no POSIX permission bits; the mode follows the read-only attribute, 0666 without
  // it and 0444 with it, as checked below.
  EXPECT_EQ(st.mode, 0666u);
  ASSERT_EQ(env.stat(path("d"), &st), 0);
  EXPECT_TRUE(st.directory);
  EXPECT_EQ(st.mode, 0777u);
  SetFileAttributesW(wide_path(path("f")).c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_EQ(env.stat(path("f"), &st), 0);
  EXPECT_EQ(st.mode, 0444u);
  // Cleared again because Windows refuses to delete a file that is read-only.
  SetFileAttributesW(wide_path(path("f")).c_str(), FILE_ATTRIBUTE_NORMAL);

  FILE* s = env.open_stream(path("f"), "r");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(env.stat_stream(s, &st), 0);
  EXPECT_TRUE(st.regular);
  EXPECT_EQ(st.size, 3u);
  // A File of its own on the stream's file reads by position and leaves
  // the stream where it was.
  char first = 0;
  ASSERT_EQ(std::fread(&first, 1, 1, s), 1u);
  FilePtr own;
  ASSERT_EQ(env.stream_file(s, &own), 0);
  char tail[2];
  // The stream has given out 'a' and stands at 1. This read takes "bc" by offset, and the stream
  // must still give 'b' next, not the end of the file.
  EXPECT_EQ(own->read_at(tail, 2, 1), 2);
  EXPECT_EQ(std::string(tail, 2), "bc");
  char next = 0;
  EXPECT_EQ(std::fread(&next, 1, 1, s), 1u);
  EXPECT_EQ(next, 'b');
  std::fclose(s);
  // A folder may be opened for reading; opening one for writing is EISDIR, as
  // FailuresAreErrnoNumbers checks.
  FilePtr d = open(path("d"), kOpenRead);
  EXPECT_TRUE(d->is_directory());
  EXPECT_FALSE(d->is_regular());
}

TEST_F(WinEnv, FailuresAreErrnoNumbers) {
  open(path("f"), kOpenWrite | kOpenCreate);
  ASSERT_EQ(env.make_dir(path("d"), 0777), 0);
  FilePtr f;
  std::vector<std::string> names;
  PathStat st;
  EXPECT_EQ(env.open(path("none"), kOpenRead, &f), ENOENT);
  // kOpenCreate makes the file itself, not the folders leading to it.
  EXPECT_EQ(env.open(path("no/where"), kOpenRead | kOpenCreate, &f), ENOENT) << "a folder on the way is missing";
  EXPECT_EQ(env.open(path("f"), kOpenWrite | kOpenCreate | kOpenExclusive, &f), EEXIST);
  EXPECT_EQ(env.open(path("d"), kOpenWrite, &f), EISDIR);
  EXPECT_EQ(env.remove(path("d")), EISDIR);
  EXPECT_EQ(env.remove(path("none")), ENOENT);
  EXPECT_EQ(env.make_dir(path("f"), 0777), EEXIST);
  EXPECT_EQ(env.list_dir(path("f"), &names), ENOTDIR);
  EXPECT_EQ(env.list_dir(path("none"), &names), ENOENT);
  EXPECT_EQ(env.stat(path("a<b"), &st), EINVAL) << "a name Windows cannot hold";
  // A file where the path needs a folder, as POSIX says it.
  EXPECT_EQ(env.open(path("f/x"), kOpenRead, &f), ENOTDIR);
  EXPECT_EQ(env.open(path("f\\x"), kOpenWrite | kOpenCreate, &f), ENOTDIR);
  EXPECT_EQ(env.stat(path("f/x/y"), &st), ENOTDIR);
  EXPECT_EQ(env.make_dir(path("f/x"), 0777), ENOTDIR);
  EXPECT_EQ(env.list_dir(path("f/x"), &names), ENOTDIR);
  // Windows reports this and f/x/y alike as a path not found. To tell ENOENT from ENOTDIR, the Env
  // must learn whether the part that stops the path is missing or is a file.
  EXPECT_EQ(env.stat(path("d/none/y"), &st), ENOENT) << "a folder there, then nothing";
  EXPECT_EQ(env.set_mtime(path("none"), 1), ENOENT);
}

TEST_F(WinEnv, CommandsRunThroughCmd) {
  std::string out = windows_path("out.txt");
  // No space before the > because cmd.exe would echo it into the file; the quotes allow for spaces
  // in the path.
  EXPECT_EQ(env.run_shell("echo hello>\"" + out + "\""), 0);
  EXPECT_EQ(contents(out), "hello\r\n");
  EXPECT_EQ(env.run_shell("exit 3"), 3) << "the command's exit code";

  // cmd.exe reading its commands from the pipe: what is written arrives.
  std::string piped = windows_path("piped.txt");
  FILE* pipe = env.open_pipe("cmd /q");
  ASSERT_NE(pipe, nullptr);
  // The closing exit ends cmd.exe from within the script; /q keeps it from echoing the commands it
  // reads.
  std::string script = "echo through the pipe>\"" + piped + "\"\r\nexit\r\n";
  EXPECT_EQ(std::fwrite(script.data(), 1, script.size(), pipe), script.size());
  // Must come before the file is read: until the pipe is closed, the script may still sit in the
  // stream's buffer.
  EXPECT_EQ(env.close_pipe(pipe), 0);
  EXPECT_EQ(contents(piped), "through the pipe\r\n");
}

}  // namespace
}  // namespace vaultix::test

#endif  // _WIN32
