// The host's Env on Windows: files are handles opened with CreateFileW,
// sharing reads, writes and deletes with every other open (an emulator that
// holds the image open does not block a vaultix that only reads it, and a
// file renamed over stays usable), transfers are positioned reads and
// writes on a synchronous handle, and locks are LockFileEx locks.
//
// Windows byte-range locks are mandatory for the bytes they cover and
// belong to the handle. So the lock covers one byte far beyond the end of
// any image: it keeps other opens' locks out, also within this process, and
// never their reads and writes. Nothing is mapped: metadata is read with
// read_at.
//
// Paths are UTF-8 inside and wide for every system call (wide_path.h);
// both '\' and '/' separate, drive letters and UNC paths are the system's
// own. A Windows error with an errno of its own is reported as that errno;
// any other as kWindowsErrorBase plus its code (host_error.h).
#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>

#include "image/env.h"
#include "image/host_error.h"
#include "image/wide_path.h"

namespace vaultix {

namespace {

// The one byte every lock covers: beyond any file this Env is asked to
// lock, and below 2^63, where every file system and Wine take it.
constexpr uint64_t kLockOffset = 0x7FFFFFFFFFFFFFFEull;

// Unix time 0 in FILETIME's 100-nanosecond steps since 1601.
constexpr int64_t kUnixEpochTicks = 116444736000000000;
constexpr int64_t kTicksPerSecond = 10000000;

int errno_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
      return EACCES;
    // Another program opened the file without sharing it: it is in use.
    case ERROR_SHARING_VIOLATION:
      return EBUSY;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DIRECTORY:  // "the directory name is invalid": a file where a folder was meant
      return ENOTDIR;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_NOT_SUPPORTED:
      return EOPNOTSUPP;
    case ERROR_INVALID_FUNCTION:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return ENOSYS;
    case ERROR_NOT_READY:
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_REMOVED:
    case ERROR_SEM_TIMEOUT:
    case ERROR_UNEXP_NET_ERR:
    case ERROR_NETNAME_DELETED:
      return EIO;
    default:
      return kWindowsErrorBase + static_cast<int>(code);
  }
}

int last_errno() { return errno_of(GetLastError()); }

// The longest path the system takes in its ordinary form everywhere
// (CreateDirectoryW's limit, the lowest).
constexpr size_t kShortPath = MAX_PATH - 12;

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// True when `wide`, made full, may be too long for the ordinary form: it
// is long itself, or it is relative to a current folder that makes it so.
bool may_be_long(const std::wstring& wide) {
  if (wide.size() >= kShortPath) return true;
  bool from_a_root = (wide.size() >= 3 && wide[1] == L':' && is_separator(wide[2])) ||
                     (wide.size() >= 2 && is_separator(wide[0]) && is_separator(wide[1]));
  return !from_a_root && GetCurrentDirectoryW(0, nullptr) + wide.size() >= kShortPath;
}

// What a system call is handed for `path`. A path too long for the
// system's ordinary limit goes in its long form (\\?\), which the system
// takes as it is: so it is made full first, its '/' turned to '\' and its
// "." and ".." resolved.
std::wstring host_path(const std::string& path) {
  std::wstring wide = wide_path(path);
  if (!may_be_long(wide)) return wide;
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return wide;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return wide;
  full.resize(n);
  if (full.size() < kShortPath) return wide;
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
  return L"\\\\?\\" + full;
}

OVERLAPPED at_offset(uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

int64_t unix_seconds(const FILETIME& ft) {
  int64_t ticks = static_cast<int64_t>((uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime) - kUnixEpochTicks;
  return ticks >= 0 ? ticks / kTicksPerSecond : -((-ticks + kTicksPerSecond - 1) / kTicksPerSecond);
}

FILETIME file_time(int64_t unix_seconds) {
  auto ticks = static_cast<uint64_t>(unix_seconds * kTicksPerSecond + kUnixEpochTicks);
  return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Permission bits as POSIX would show them: Windows has only the read-only
// attribute, and folders are always open to all.
unsigned mode_of(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return 0777;
  return (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
}

PathStat path_stat(const BY_HANDLE_FILE_INFORMATION& info, bool disk_file) {
  bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return {.directory = directory,
          .regular = disk_file && !directory && !(info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE),
          .size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
          .mtime = static_cast<time_t>(unix_seconds(info.ftLastWriteTime)),
          .id = {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow},
          .mode = mode_of(info.dwFileAttributes)};
}

// What the handle is open on: 0 or errno. A pipe or a console has no
// file information: it is neither regular nor a folder.
int handle_stat(HANDLE h, PathStat* st) {
  DWORD type = GetFileType(h);
  if (type != FILE_TYPE_DISK) {
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return last_errno();
    *st = PathStat{};
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return last_errno();
  *st = path_stat(info, true);
  return 0;
}

// Closes a handle when it goes.
struct Handle {
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (ok()) CloseHandle(h);
  }
  bool ok() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  HANDLE h;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// `path` opened only to be asked about (folders too): null handle on failure.
HANDLE open_to_ask(const std::wstring& path, DWORD access) {
  return CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool is_folder(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// True when a file, not a folder, stands where `path` needs one: the
// nearest part of it that is there is a file.
bool file_on_the_way(std::wstring path) {
  for (;;) {
    size_t cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos) return false;
    path.resize(cut);
    while (!path.empty() && is_separator(path.back())) path.pop_back();
    if (path.empty() || path.back() == L':' || path.back() == L'?') return false;  // a root
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
}

// The errno of a failed call on `path` with Windows' error `code`, as
// POSIX says it: a file on the way is ENOTDIR, where Windows finds no path.
int named_errno(const std::wstring& path, DWORD code) {
  int err = errno_of(code);
  return err == ENOENT && file_on_the_way(path) ? ENOTDIR : err;
}
int named_errno(const std::wstring& path) { return named_errno(path, GetLastError()); }

// The same for a call that wanted a file: a folder there is EISDIR, where
// Windows only denies access.
int path_errno(const std::wstring& path) {
  DWORD code = GetLastError();
  if (code == ERROR_ACCESS_DENIED && is_folder(path)) return EISDIR;
  return named_errno(path, code);
}

class WinFile : public File {
 public:
  WinFile(HANDLE h, bool writable) : h_(h), writable_(writable) {}
  ~WinFile() override {
    // The lock goes with the handle; the descriptor, if any, has its own.
    if (fd_ >= 0) _close(fd_);
    CloseHandle(h_);
  }

  // One call moves at most a DWORD's worth; the contract allows fewer.
  ssize_t read_at(void* buf, size_t n, uint64_t offset) override {
    OVERLAPPED ov = at_offset(offset);
    DWORD got = 0;
    if (!ReadFile(h_, buf, chunk(n), &got, &ov)) {
      DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return 0;
      errno = errno_of(code);
      return -1;
    }
    return static_cast<ssize_t>(got);
  }
  ssize_t write_at(const void* buf, size_t n, uint64_t offset) override {
    OVERLAPPED ov = at_offset(offset);
    DWORD put = 0;
    if (!WriteFile(h_, buf, chunk(n), &put, &ov)) {
      // As POSIX says a write to what was opened for reading.
      DWORD code = GetLastError();
      errno = code == ERROR_ACCESS_DENIED && !writable_ ? EBADF : errno_of(code);
      return -1;
    }
    return static_cast<ssize_t>(put);
  }

  // The date of a file being written, set before it is closed so that no
  // open by name is needed; a handle open only for reading cannot.
  int set_mtime(int64_t unix_seconds) override {
    if (!writable_) return ENOTSUP;
    FILETIME written = file_time(unix_seconds);
    return SetFileTime(h_, nullptr, nullptr, &written) ? 0 : last_errno();
  }

  int size(uint64_t* bytes) override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h_, &size)) return last_errno();
    *bytes = static_cast<uint64_t>(size.QuadPart);
    return 0;
  }
  // A handle open only for reading has nothing to flush (and Windows
  // refuses it), as fdatasync has nothing to do there.
  int sync() override {
    if (!writable_ || FlushFileBuffers(h_)) return 0;
    return last_errno();
  }
  int resize(uint64_t bytes) override {
    FILE_END_OF_FILE_INFO eof{};
    eof.EndOfFile.QuadPart = static_cast<LONGLONG>(bytes);
    return SetFileInformationByHandle(h_, FileEndOfFileInfo, &eof, sizeof eof) ? 0 : last_errno();
  }

  // What lies past the end of a file reads as zeros once the file is made
  // longer, so the range is cut off and the file made long again. Its space
  // is allocated first, so that a disk without room says so before anything
  // changed, as does a file system that cannot allocate ahead. Bytes beyond
  // the range cannot be kept that way: the caller writes those zeros itself.
  int reserve_zeros(uint64_t offset, uint64_t n) override {
    uint64_t now = 0, end = offset + n;
    if (int err = size(&now); err != 0) return err;
    if (now > end) return EOPNOTSUPP;
    FILE_ALLOCATION_INFO room{};
    room.AllocationSize.QuadPart = static_cast<LONGLONG>(end);
    if (!SetFileInformationByHandle(h_, FileAllocationInfo, &room, sizeof room)) return last_errno();
    if (now > offset) {
      if (int err = resize(offset); err != 0) return err;
    }
    return resize(end);
  }

  // Windows cannot convert a lock in place: the one held is let go first,
  // which the contract allows (a conversion is not atomic).
  int lock(LockMode mode, bool wait) override {
    if (locked_ && held_ == mode) return 0;
    unlock();
    DWORD flags = (mode == LockMode::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    OVERLAPPED ov = at_offset(kLockOffset);
    if (!LockFileEx(h_, flags, 0, 1, 0, &ov)) {
      DWORD code = GetLastError();
      return code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING ? EWOULDBLOCK : errno_of(code);
    }
    locked_ = true;
    held_ = mode;
    return 0;
  }
  void unlock() override {
    if (!locked_) return;
    OVERLAPPED ov = at_offset(kLockOffset);
    UnlockFileEx(h_, 0, 1, 0, &ov);
    locked_ = false;
  }

  bool is_regular() override {
    PathStat st;
    return handle_stat(h_, &st) == 0 && st.regular;
  }
  bool is_directory() override {
    PathStat st;
    return handle_stat(h_, &st) == 0 && st.directory;
  }
  FileId id() override {
    PathStat st;
    return handle_stat(h_, &st) == 0 ? st.id : FileId{};
  }

  // A C runtime descriptor of its own (on a duplicate of the handle, so
  // that closing a stream made on it leaves this File open), made when
  // first asked for.
  int descriptor() override {
    if (fd_ >= 0) return fd_;
    HANDLE copy;
    HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, h_, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) return -1;
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(copy), (writable_ ? _O_RDWR : _O_RDONLY) | _O_BINARY);
    if (fd_ < 0) CloseHandle(copy);
    return fd_;
  }

 private:
  static DWORD chunk(size_t n) { return static_cast<DWORD>(std::min<size_t>(n, DWORD{1} << 30)); }

  HANDLE h_;
  bool writable_;
  bool locked_ = false;
  LockMode held_ = LockMode::kShared;
  int fd_ = -1;
};

DWORD access_of(unsigned flags) {
  if (flags & kOpenReadWrite) return GENERIC_READ | GENERIC_WRITE;
  if (flags & kOpenWrite) return GENERIC_WRITE;
  return GENERIC_READ;
}

DWORD disposition_of(unsigned flags) {
  if (!(flags & kOpenCreate)) return OPEN_EXISTING;
  return (flags & kOpenExclusive) ? CREATE_NEW : OPEN_ALWAYS;
}

// $TMP as the system gives it, with its closing '\'.
std::wstring temp_dir() {
  wchar_t dir[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, dir);
  return n == 0 || n > MAX_PATH + 1 ? std::wstring(L".\\") : std::wstring(dir, n);
}

// A new file in the temporary directory that no other open can reach and
// that goes when its handle closes (also when the program is killed).
int unnamed_temp_file(HANDLE* out) {
  static std::atomic<unsigned> counter{0};
  std::wstring dir = temp_dir();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring name = dir + L"vaultix-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(counter++) + L".tmp";
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      *out = h;
      return 0;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return last_errno();
  }
  return EEXIST;
}

// FileDispositionInfoEx, which the headers declare only for programs that
// require Windows 10; older systems refuse it, and the delete falls back.
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// Removes a file's name at once, as unlink does, where the system can:
// an ordinary delete leaves the name in place while another handle (the
// caller's own, say) holds the file open.
int remove_name(const std::wstring& name) {
  Handle h(CreateFileW(name.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.ok()) return path_errno(name);
  FILE_DISPOSITION_INFO_EX now{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
  if (SetFileInformationByHandle(h.h, kDispositionInfoEx, &now, sizeof now)) return 0;
  FILE_DISPOSITION_INFO on_close{TRUE};
  return SetFileInformationByHandle(h.h, FileDispositionInfo, &on_close, sizeof on_close) ? 0 : last_errno();
}

struct FindCloser {
  void operator()(HANDLE h) const { FindClose(h); }
};

int read_dir_names(const std::string& path, std::vector<std::string>* names) {
  std::wstring pattern = host_path(path);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/' && pattern.back() != L':') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  names->clear();
  if (h == INVALID_HANDLE_VALUE) {
    int err = named_errno(host_path(path));
    DWORD attributes = GetFileAttributesW(host_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return err;
    // A folder with nothing in it at all (a drive's root may be one), or
    // no folder.
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? (err == ENOENT ? 0 : err) : ENOTDIR;
  }
  std::unique_ptr<void, FindCloser> closer(h);
  do {
    if (std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0)
      names->push_back(utf8_path(found.cFileName));
  } while (FindNextFileW(h, &found));
  if (GetLastError() != ERROR_NO_MORE_FILES) return last_errno();
  std::sort(names->begin(), names->end());  // bytewise, as on every host
  return 0;
}

// fopen's mode with 'b' (bytes pass as they are, as on POSIX) and 'N' (not
// handed to the commands the shell starts).
std::wstring stream_mode(const char* mode) {
  std::wstring out = wide_path(mode);
  if (out.find(L'b') == std::wstring::npos && out.find(L't') == std::wstring::npos) out += L'b';
  if (out.find(L'N') == std::wstring::npos) out += L'N';
  return out;
}

// A read-write stream on a new temporary file, gone when it is closed.
FILE* temp_file_stream() {
  HANDLE h;
  if (int err = unnamed_temp_file(&h); err != 0) {
    errno = err;
    return nullptr;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  FILE* f = _fdopen(fd, "w+b");
  if (f == nullptr) _close(fd);
  return f;
}

// The handle under a C stream, or INVALID_HANDLE_VALUE.
HANDLE stream_handle(FILE* stream) {
  int fd = _fileno(stream);
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

class WinEnv : public Env {
 public:
  int open(const std::string& path, unsigned flags, FilePtr* file, unsigned) override {
    std::wstring name = host_path(path);
    DWORD access = access_of(flags);
    bool read_only = access == GENERIC_READ;
    // A folder may be opened to be read about, as on POSIX, never to be
    // written.
    DWORD attributes = FILE_ATTRIBUTE_NORMAL | (read_only ? FILE_FLAG_BACKUP_SEMANTICS : 0);
    HANDLE h = CreateFileW(name.c_str(), access, kShareAll, nullptr, disposition_of(flags), attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) return path_errno(name);
    *file = std::make_unique<WinFile>(h, !read_only);
    return 0;
  }

  int stat(const std::string& path, PathStat* st) override {
    std::wstring name = host_path(path);
    Handle h(open_to_ask(name, 0));
    if (h.ok()) return handle_stat(h.h, st);
    int err = named_errno(name);
    // What cannot be opened at all (a file another program holds without
    // sharing it) is still described by its folder's listing.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) return err;
    BY_HANDLE_FILE_INFORMATION info{};
    info.dwFileAttributes = data.dwFileAttributes;
    info.ftLastWriteTime = data.ftLastWriteTime;
    info.nFileSizeHigh = data.nFileSizeHigh;
    info.nFileSizeLow = data.nFileSizeLow;
    *st = path_stat(info, true);
    return 0;
  }

  int stat_stream(FILE* stream, PathStat* st) override {
    HANDLE h = stream_handle(stream);
    return h == INVALID_HANDLE_VALUE ? EBADF : handle_stat(h, st);
  }

  // An open of its own (ReOpenFile), so that its positioned reads leave the
  // stream's place alone; a duplicate of the handle where the system cannot
  // open it again. A pipe or a console has no positions: ENOTSUP.
  int stream_file(FILE* stream, FilePtr* file) override {
    HANDLE h = stream_handle(stream);
    if (h == INVALID_HANDLE_VALUE) return EBADF;
    if (GetFileType(h) != FILE_TYPE_DISK) return ENOTSUP;
    HANDLE own = ReOpenFile(h, GENERIC_READ, kShareAll, 0);
    if (own == INVALID_HANDLE_VALUE) {
      HANDLE self = GetCurrentProcess();
      if (!DuplicateHandle(self, h, self, &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) return last_errno();
    }
    *file = std::make_unique<WinFile>(own, false);
    return 0;
  }

  int remove(const std::string& path) override { return remove_name(host_path(path)); }
  int rename(const std::string& from, const std::string& to) override {
    std::wstring source = host_path(from), target = host_path(to);
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    return path_errno(target);
  }

  // Handles are the system's: opens and reads of different files from
  // several threads share no state here.
  bool concurrent_opens() const override { return true; }

  int temp_file(FilePtr* file) override {
    HANDLE h;
    if (int err = unnamed_temp_file(&h); err != 0) return err;
    *file = std::make_unique<WinFile>(h, true);
    return 0;
  }

  int list_dir(const std::string& path, std::vector<std::string>* names) override {
    return read_dir_names(path, names);
  }
  // Windows folders have no permission bits: `mode` is not used.
  int make_dir(const std::string& path, unsigned) override {
    std::wstring name = host_path(path);
    return CreateDirectoryW(name.c_str(), nullptr) ? 0 : named_errno(name);
  }
  int set_mtime(const std::string& path, int64_t unix_seconds) override {
    std::wstring name = host_path(path);
    Handle h(open_to_ask(name, FILE_WRITE_ATTRIBUTES));
    if (!h.ok()) return named_errno(name);
    FILETIME written = file_time(unix_seconds);
    return SetFileTime(h.h, nullptr, nullptr, &written) ? 0 : last_errno();
  }

  // The C library's tmpfile() wants to write in the drive's root, which a
  // user without administrator rights may not: a file of our own in the
  // temporary directory serves both kinds, held in memory by the system
  // while there is room (a temporary file's pages are not written early).
  FILE* temp_stream(bool) override { return temp_file_stream(); }

  FILE* open_stream(const std::string& path, const char* mode) override {
    std::wstring name = host_path(path);
    FILE* stream = _wfopen(name.c_str(), stream_mode(mode).c_str());
    // The C library only says access is denied where a folder was named.
    if (stream == nullptr && errno == EACCES && is_folder(name)) errno = EISDIR;
    return stream;
  }
  // Through cmd.exe, as the C library starts commands. The statuses are the
  // commands' exit codes (-1 when they could not be run).
  FILE* open_pipe(const std::string& command) override { return _wpopen(wide_path(command).c_str(), L"wb"); }
  int close_pipe(FILE* pipe) override { return _pclose(pipe); }
  int run_shell(const std::string& command) override { return _wsystem(wide_path(command).c_str()); }
};

WinEnv& the_host() {
  static WinEnv env;
  return env;
}

}  // namespace

Env* host_env() { return &the_host(); }

}  // namespace vaultix

#endif  // _WIN32
