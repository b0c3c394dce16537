// The host's Env on a POSIX system: files are descriptors, locks are
// flock(2) locks (they belong to the open file, so two opens of one file
// lock each other out, and a killed program's locks are gone with it), and
// the mapped view is the fast path for metadata reads.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "image/env.h"
#include "image/mapped_view.h"

namespace vaultix {

namespace {

int fallocate_or_errno(int fd, int mode, off_t offset, off_t n) {
  int r;
  do {
    r = ::fallocate(fd, mode, offset, n);
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

int flock_retrying(int fd, int op) {
  while (::flock(fd, op) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

FileId id_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

PathStat path_stat(const struct stat& st) {
  return {.directory = S_ISDIR(st.st_mode),
          .regular = S_ISREG(st.st_mode),
          .size = static_cast<uint64_t>(st.st_size),
          .mtime = st.st_mtime,
          .id = id_of(st),
          .mode = static_cast<unsigned>(st.st_mode & 07777)};
}

class PosixFile : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    view_.unmap();
    ::close(fd_);  // its flock goes with it
  }

  ssize_t read_at(void* buf, size_t n, uint64_t offset) override {
    return ::pread(fd_, buf, n, static_cast<off_t>(offset));
  }
  ssize_t write_at(const void* buf, size_t n, uint64_t offset) override {
    return ::pwrite(fd_, buf, n, static_cast<off_t>(offset));
  }
  int size(uint64_t* bytes) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return errno;
    *bytes = static_cast<uint64_t>(st.st_size);
    return 0;
  }
  int sync() override { return ::fdatasync(fd_) == 0 ? 0 : errno; }
  int resize(uint64_t bytes) override { return ::ftruncate(fd_, static_cast<off_t>(bytes)) == 0 ? 0 : errno; }

  // Zeroing a range in place is one call where the file system has it;
  // elsewhere a hole punched there reads as zeros until it is allocated
  // again. Either way the whole file is then allocated, which leaves the
  // bytes that are there as they are.
  int reserve_zeros(uint64_t offset, uint64_t n) override {
    auto at = static_cast<off_t>(offset), length = static_cast<off_t>(n);
    if (fallocate_or_errno(fd_, FALLOC_FL_ZERO_RANGE, at, length) != 0) {
      int err = fallocate_or_errno(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, length);
      if (err != 0) return err;
    }
    return fallocate_or_errno(fd_, 0, 0, at + length);
  }

  int lock(LockMode mode, bool wait) override {
    int op = mode == LockMode::kExclusive ? LOCK_EX : LOCK_SH;
    return flock_retrying(fd_, wait ? op : op | LOCK_NB);
  }
  void unlock() override { ::flock(fd_, LOCK_UN); }

  bool is_regular() override {
    struct stat st;
    return ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  }
  bool is_directory() override {
    struct stat st;
    return ::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode);
  }
  FileId id() override {
    struct stat st;
    return ::fstat(fd_, &st) == 0 ? id_of(st) : FileId{};
  }
  int set_mtime(int64_t unix_seconds) override {
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(unix_seconds), 0}};
    return ::futimens(fd_, times) == 0 ? 0 : errno;
  }

  MappedView* view() override { return &view_; }
  void map_view() override {
    struct stat st;
    bool shown = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    view_.map(fd_, shown ? static_cast<uint64_t>(st.st_size) : 0);
  }
  int descriptor() override { return fd_; }

 private:
  int fd_;
  MappedView view_;
};

int access_flags(unsigned flags) {
  if (flags & kOpenReadWrite) return O_RDWR;
  if (flags & kOpenWrite) return O_WRONLY;
  return O_RDONLY;
}

// $TMPDIR, else /tmp.
const char* temp_dir() {
  const char* dir = std::getenv("TMPDIR");
  return dir == nullptr || *dir == '\0' ? "/tmp" : dir;
}

// An unnamed file in the temporary directory, gone when closed; not handed
// to the commands the shell later starts. -1 with errno.
int unnamed_temp_file() {
  int fd = ::open(temp_dir(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = std::string(temp_dir()) + "/vaultix-XXXXXX";
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

int read_dir_names(const std::string& path, std::vector<std::string>* names) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return errno;
  names->clear();
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(dir.get());
    if (e == nullptr) break;
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names->emplace_back(e->d_name);
  }
  if (errno != 0) return errno;
  std::sort(names->begin(), names->end());  // std::string compares bytes as unsigned
  return 0;
}

class PosixEnv : public Env {
 public:
  int open(const std::string& path, unsigned flags, FilePtr* file, unsigned mode) override {
    int os_flags = access_flags(flags) | O_CLOEXEC;
    if (flags & kOpenCreate) os_flags |= O_CREAT;
    if (flags & kOpenExclusive) os_flags |= O_EXCL;
    if (flags & kOpenNonBlocking) os_flags |= O_NONBLOCK;
    int fd = ::open(path.c_str(), os_flags, static_cast<mode_t>(mode));
    if (fd < 0) return errno;
    // Regular files never block; the flag is dropped all the same, so that
    // what else the file is read as waits as it should.
    if (flags & kOpenNonBlocking) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *file = std::make_unique<PosixFile>(fd);
    return 0;
  }

  int stat(const std::string& path, PathStat* out) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno;
    *out = path_stat(st);
    return 0;
  }

  int stat_stream(FILE* stream, PathStat* out) override {
    struct stat st;
    int fd = fileno(stream);
    if (fd < 0 || ::fstat(fd, &st) != 0) return fd < 0 ? EBADF : errno;
    *out = path_stat(st);
    return 0;
  }

  int stream_file(FILE* stream, FilePtr* file) override {
    int fd = fileno(stream);
    if (fd < 0) return EBADF;
    int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);  // shares the open file; pread leaves its offset alone
    if (own < 0) return errno;
    *file = std::make_unique<PosixFile>(own);
    return 0;
  }

  int remove(const std::string& path) override { return ::unlink(path.c_str()) == 0 ? 0 : errno; }
  int rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }

  bool concurrent_opens() const override { return true; }  // descriptors are the kernel's: no state here

  int temp_file(FilePtr* file) override {
    int fd = unnamed_temp_file();
    if (fd < 0) return errno;
    *file = std::make_unique<PosixFile>(fd);
    return 0;
  }

  int list_dir(const std::string& path, std::vector<std::string>* names) override {
    return read_dir_names(path, names);
  }
  int make_dir(const std::string& path, unsigned mode) override {
    return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
  }
  int set_mtime(const std::string& path, int64_t unix_seconds) override {
    // The access time is left as it is.
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(unix_seconds), 0}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? 0 : errno;
  }

  // Where the host can keep it in memory it does not touch a file system.
  FILE* temp_stream(bool in_memory) override {
#ifdef __linux__
    if (in_memory) {
      int fd = memfd_create("vaultix", MFD_CLOEXEC);
      if (fd >= 0) {
        if (FILE* f = fdopen(fd, "w+b")) return f;
        ::close(fd);
      }
    }
#else
    (void)in_memory;
#endif
    return std::tmpfile();
  }

  FILE* open_stream(const std::string& path, const char* mode) override { return std::fopen(path.c_str(), mode); }
  // Mode "w": this C library refuses "wb" for popen.
  FILE* open_pipe(const std::string& command) override { return popen(command.c_str(), "w"); }
  int close_pipe(FILE* pipe) override { return pclose(pipe); }
  int run_shell(const std::string& command) override { return std::system(command.c_str()); }
};

PosixEnv& the_host() {
  static PosixEnv env;
  return env;
}

}  // namespace

Env* host_env() { return &the_host(); }

}  // namespace vaultix
