// The FUSE ceiling for reads: one host file shown as /file through the
// smallest libfuse file system that serves it, with the transfer sizes and
// caching vaultix-mount asks for. What a read through it costs is what
// FUSE itself costs; the mount benchmark reads the same file through both.
//
//   fuse_ceiling HOSTFILE MOUNTPOINT   (foreground, single-threaded)
#define FUSE_USE_VERSION 314
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

int host_fd = -1;
constexpr unsigned kTransferBytes = 1u << 20;

void* init(fuse_conn_info* conn, fuse_config* cfg) {
  conn->max_read = conn->max_readahead = kTransferBytes;
  cfg->kernel_cache = 1;
  cfg->entry_timeout = cfg->attr_timeout = 1e9;
  return nullptr;
}

int getattr(const char* path, struct stat* st, fuse_file_info*) {
  if (std::strcmp(path, "/") == 0) {
    *st = {};
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (std::strcmp(path, "/file") != 0) return -ENOENT;
  if (fstat(host_fd, st) != 0) return -errno;
  st->st_blksize = kTransferBytes;
  return 0;
}

int readdir(const char*, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  for (const char* name : {".", "..", "file"}) fill(buf, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int open(const char* path, fuse_file_info* fi) {
  if (std::strcmp(path, "/file") != 0) return -ENOENT;
  fi->keep_cache = 1;
  return (fi->flags & O_ACCMODE) == O_RDONLY ? 0 : -EROFS;
}

int read(const char*, char* buf, size_t size, off_t offset, fuse_file_info*) {
  ssize_t got = pread(host_fd, buf, size, offset);
  return got < 0 ? -errno : static_cast<int>(got);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  host_fd = ::open(argv[1], O_RDONLY);
  if (host_fd < 0) return 1;
  fuse_operations ops{};
  ops.init = init;
  ops.getattr = getattr;
  ops.readdir = readdir;
  ops.open = open;
  ops.read = read;
  std::string options = "ro,max_read=" + std::to_string(kTransferBytes);
  char* args[] = {argv[0], const_cast<char*>("-f"), const_cast<char*>("-s"), const_cast<char*>("-o"), options.data(),
                  argv[2]};
  return fuse_main(6, args, &ops, nullptr);
}
