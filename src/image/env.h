// The host as the library and the programs see it: files opened by path,
// what a path names, temporary files, and the few services the shell asks
// for beyond files (redirection streams, pipe commands, shell commands).
//
// Every host file is reached through an Env, and every open file is a File
// that its opener owns (closing it is destroying it; a lock held on it goes
// with it). default_env() is the host's own (posix_env.cc, or win_env.cc
// on Windows); memory_env.h keeps files in memory for tests and fuzzers, so
// that nothing they do reaches the host. A port to another host adds an
// implementation file; callers never ask which host they run on.
//
// Paths are UTF-8 (wide_path.h tells how a host with wide names maps
// them). Failures are errno numbers, as the host gives them, so every Env
// uses the same numbers; a host error that has none travels as
// kWindowsErrorBase plus its code, and the programs print each in the words
// host_error_text gives (host_error.h).
#pragma once

#include <sys/stat.h>  // before the class: with 64-bit offsets MinGW's header renames stat, so every
                       // user of Env sees the same name for Env::stat whatever it includes later
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "image/image_lock.h"

namespace vaultix {

class MappedView;

// What tells two names of one file apart from two files.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// What a path names, as stat(2) tells it.
struct PathStat {
  bool directory = false;
  bool regular = false;
  uint64_t size = 0;
  time_t mtime = 0;
  FileId id;
  unsigned mode = 0;  // the permission bits (07777)
};

// How Env::open opens a file: one access, then any of the flags.
enum OpenFlags : unsigned {
  kOpenRead = 0,
  kOpenReadWrite = 1,
  kOpenWrite = 2,
  kOpenCreate = 4,     // made (empty) when missing
  kOpenExclusive = 8,  // with kOpenCreate: fails with EEXIST when it exists
  // The open itself does not wait (a FIFO without a writer would wait for
  // ever); once open, transfers wait as usual.
  kOpenNonBlocking = 16,
};

// An open host file. Transfers are positioned: nothing keeps a current
// offset, so two users of one File do not disturb each other.
class File {
 public:
  virtual ~File() = default;

  // As pread/pwrite: the bytes transferred (fewer than asked at the end of
  // the file, or when the host stops short), or -1 with errno set. EINTR
  // is the caller's to retry.
  virtual ssize_t read_at(void* buf, size_t n, uint64_t offset) = 0;
  virtual ssize_t write_at(const void* buf, size_t n, uint64_t offset) = 0;
  // 0 or errno.
  virtual int size(uint64_t* bytes) = 0;
  virtual int sync() = 0;  // the data on stable storage (fdatasync)
  virtual int resize(uint64_t bytes) = 0;  // cut back or extended with zeros
  // Makes [offset, offset + n) read as zeros and reserves the file's space
  // up to its end, without writing: 0, or errno when this file cannot (the
  // caller then writes the zeros itself).
  virtual int reserve_zeros(uint64_t offset, uint64_t n) = 0;

  // Advisory locks (image_lock.h for their use). Each open of a file locks
  // out every other open of it that conflicts, also within one process.
  // 0 when locked (or converted); EWOULDBLOCK, holding nothing, when another
  // open holds a lock that conflicts and !wait; any other errno as the host
  // gives it (image_lock.h tells "no locks here" apart).
  virtual int lock(LockMode mode, bool wait) = 0;
  virtual void unlock() = 0;

  virtual bool is_regular() = 0;
  virtual bool is_directory() = 0;
  virtual FileId id() = 0;

  // Sets the file's modification time (Unix seconds; the access time left
  // as it is) through this open, sparing the host a second lookup of its
  // path: 0 or errno. ENOTSUP where a host cannot: the caller then sets it
  // by path (Env::set_mtime) once the file is closed.
  virtual int set_mtime(int64_t /*unix_seconds*/) { return ENOTSUP; }

  // A window on the file for metadata reads (mapped_view.h), where the
  // host has one; null elsewhere: reads then go through read_at.
  virtual MappedView* view() { return nullptr; }
  // Shows the file in its view as long as it is now (after it grew or
  // shrank); nothing without a view.
  virtual void map_view() {}
  // A descriptor for a caller that hands the file to the host (an fdopen'd
  // stream); -1 when there is none.
  virtual int descriptor() { return -1; }
};

using FilePtr = std::unique_ptr<File>;

// Writes all n bytes of buf at `offset`, going on after short writes and
// EINTR: 0, or the errno of the failed write (EIO when the host wrote
// nothing and gave no reason).
int write_fully(File& file, const void* buf, size_t n, uint64_t offset);

class Env {
 public:
  virtual ~Env() = default;

  // Opens `path` (flags from OpenFlags; `mode` for a file made): 0 with
  // *file set, or errno.
  virtual int open(const std::string& path, unsigned flags, FilePtr* file, unsigned mode = 0666) = 0;
  // 0 with *st filled, or errno (ENOENT when nothing is there).
  virtual int stat(const std::string& path, PathStat* st) = 0;
  // The same for the file an open stream reads or writes.
  virtual int stat_stream(FILE* stream, PathStat* st) = 0;
  // A File of its own on the host file an open stream reads or writes, for
  // positioned reads that leave the stream where it is: 0 with *file set,
  // or errno (ENOTSUP where the host has no such thing; the caller then
  // reads the stream).
  virtual int stream_file(FILE* stream, FilePtr* file) {
    (void)stream;
    (void)file;
    return ENOTSUP;
  }
  // Removes the name; renames `from` over `to` in one step (so that a
  // crash leaves one file or the other): 0 or errno.
  virtual int remove(const std::string& path) = 0;
  virtual int rename(const std::string& from, const std::string& to) = 0;
  // A file nobody else can name, gone when closed: 0 or errno.
  virtual int temp_file(FilePtr* file) = 0;
  // Whether open may be called from several threads at once, each then
  // using the File it opened (reading it, closing it) on its own, so that
  // a tree copy may read small files ahead of itself. False unless an Env
  // says so; a wrapper says no, whatever its target does.
  virtual bool concurrent_opens() const { return false; }

  // What tree copies need of host folders. list_dir: the names in the
  // folder `path` (without "." and ".."), sorted bytewise, so that a copy
  // visits a tree in the same order on every host. make_dir: a new folder
  // with the permission bits `mode` (EEXIST when the name is taken).
  // set_mtime: the modification time of what `path` names. 0 or errno.
  virtual int list_dir(const std::string& path, std::vector<std::string>* names) = 0;
  virtual int make_dir(const std::string& path, unsigned mode) = 0;
  virtual int set_mtime(const std::string& path, int64_t unix_seconds) = 0;
  // The same as a read-write stream, for callers that keep FILE* streams;
  // null with errno set when the host refuses. `in_memory`: kept in memory
  // where the host can (for what is small or passes through at once), else
  // in the host's temporary directory.
  virtual FILE* temp_stream(bool in_memory) = 0;

  // What the shell asks beyond files: a stream on a host file opened with
  // fopen's mode; a stream into a command's standard input (as popen(3)
  // "w"), closed with close_pipe, which waits for the command and gives its
  // status; a shell command run to its end (its status as system(3)).
  virtual FILE* open_stream(const std::string& path, const char* mode) = 0;
  virtual FILE* open_pipe(const std::string& command) = 0;
  virtual int close_pipe(FILE* pipe) = 0;
  virtual int run_shell(const std::string& command) = 0;
};

// Passes every call to another Env: a substitute overrides what it changes.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}
  Env* target() const { return target_; }

  int open(const std::string& path, unsigned flags, FilePtr* file, unsigned mode = 0666) override {
    return target_->open(path, flags, file, mode);
  }
  int stat(const std::string& path, PathStat* st) override { return target_->stat(path, st); }
  int stat_stream(FILE* stream, PathStat* st) override { return target_->stat_stream(stream, st); }
  int stream_file(FILE* stream, FilePtr* file) override { return target_->stream_file(stream, file); }
  int remove(const std::string& path) override { return target_->remove(path); }
  int rename(const std::string& from, const std::string& to) override { return target_->rename(from, to); }
  int temp_file(FilePtr* file) override { return target_->temp_file(file); }
  int list_dir(const std::string& path, std::vector<std::string>* names) override {
    return target_->list_dir(path, names);
  }
  int make_dir(const std::string& path, unsigned mode) override { return target_->make_dir(path, mode); }
  int set_mtime(const std::string& path, int64_t unix_seconds) override {
    return target_->set_mtime(path, unix_seconds);
  }
  FILE* temp_stream(bool in_memory) override { return target_->temp_stream(in_memory); }
  FILE* open_stream(const std::string& path, const char* mode) override { return target_->open_stream(path, mode); }
  FILE* open_pipe(const std::string& command) override { return target_->open_pipe(command); }
  int close_pipe(FILE* pipe) override { return target_->close_pipe(pipe); }
  int run_shell(const std::string& command) override { return target_->run_shell(command); }

 private:
  Env* target_;
};

// The host's own, or what set_default_env installed (a harness that must
// keep fuzzed text away from the host); null restores the host's own.
Env* default_env();
Env* host_env();  // the host's own, always
void set_default_env(Env* env);

// True when `path` names the file open as `file`.
bool same_file(Env& env, const std::string& path, File& file);

}  // namespace vaultix
