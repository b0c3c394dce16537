// vaultix-mount: a QXL.WIN image as a folder of the host, through FUSE.
//
// Opens the image (read-only unless -w), holds its lock for the mount's
// life (shared, or exclusive with -w), reads the tree, mounts, and serves
// one request at a time until it is unmounted or signalled.
#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "dir/walk.h"
#include "image/integrity.h"
#include "image/ql_date.h"
#include "mount/guard.h"
#include "mount/mount_program.h"
#include "mount/operations.h"
#include "mount/options.h"

namespace vaultix::mount {

Mount& current_mount() { return *static_cast<Mount*>(fuse_get_context()->private_data); }

namespace {

constexpr unsigned kTransferBytes = 1u << 20;
constexpr double kForever = 1e9;  // the mount is the image's only writer: caches never go stale

void* init_mount(fuse_conn_info* conn, fuse_config* cfg) {
  conn->max_write = kTransferBytes;
  conn->max_read = kTransferBytes;
  conn->max_readahead = kTransferBytes;
  // Every listing hands the kernel the attributes too, not only its first
  // batch: ls -l then needs no request per entry.
  conn->want &= ~static_cast<unsigned>(FUSE_CAP_READDIRPLUS_AUTO);
  cfg->kernel_cache = 1;
  cfg->entry_timeout = cfg->attr_timeout = cfg->negative_timeout = kForever;
  // An open file that is removed goes to a hidden name FUSE keeps using for
  // it, so that fstat on it still reaches the file (open_files.h).
  cfg->hard_remove = 0;
  return fuse_get_context()->private_data;
}

// Contents still open at the unmount go into the image as at a close,
// and the image goes to the disk: an unmount that has ended leaves
// nothing for a power loss to take.
void destroy_mount(void* data) {
  Mount& m = *static_cast<Mount*>(data);
  flush_all(m);
  if (!m.options.writable) return;
  if (int err = m.img.file->sync(); err != 0) log_line(m, "%s: %s", m.img.path.c_str(), std::strerror(err));
}

// Said once, whether the wait comes while the header is read (shared) or
// when the mount's own lock is taken.
bool waiting_said = false;
void say_waiting(void* context) {
  const OpenImage& img = *static_cast<const OpenImage*>(context);
  if (waiting_said) return;
  waiting_said = true;
  std::fprintf(stderr, "%s\n", waiting_notice(img.path).c_str());
}

// Opens, locks and reads the image; false (with a message) when it cannot
// be used.
bool open_and_read(Mount& m) {
  OpenImage& img = m.img;
  const char* name = m.options.image.c_str();
  img.open_flags = m.options.writable ? O_RDWR : O_RDONLY;
  img.lock_notice = say_waiting;
  if (open_image(img, m.options.image) < 0) {
    if (img.status.ok())
      std::fprintf(stderr, "vaultix-mount: %s: %s\n", name, std::strerror(errno));
    else
      std::fprintf(stderr, "vaultix-mount: %s: %s\n", name, image_fault_text(img.status).c_str());
    return false;
  }
  LockMode mode = m.options.writable ? LockMode::kExclusive : LockMode::kShared;
  if (int err = m.lock.acquire(*img.file, mode, say_waiting, &img); err != 0) {
    std::fprintf(stderr, "vaultix-mount: %s: %s\n", name, std::strerror(err));
    return false;
  }
  // The header as it is now that no other program changes it.
  if (reload_image(img)) {
    img.cur_dir = img.root_dir;
    m.tree.load(img, m.options.trailers);
    end_operation(img);
  }
  if (!img.status.ok()) {
    std::fprintf(stderr, "vaultix-mount: %s: %s\n", name, image_fault_text(img.status).c_str());
    return false;
  }
  return true;
}

// Only a folder: FUSE would also mount over a file (another image named
// by a slip) and hide it. False, with a message, otherwise.
bool mount_point_usable(const std::string& path) {
  struct stat st;
  int err = stat(path.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (err != 0) std::fprintf(stderr, "vaultix-mount: %s: %s\n", path.c_str(), std::strerror(err));
  return err == 0;
}

// The mount point as an absolute path. The daemon leaves its working
// folder for '/', and the unmount at a signal names the mount point
// again: a relative name would then name nothing.
std::string absolute_mount_point(const std::string& path) {
  std::error_code no_cwd;  // a working folder gone: the name as given is all there is
  std::filesystem::path made = std::filesystem::absolute(path, no_cwd);
  if (no_cwd) return path;
  std::string absolute = made.lexically_normal().string();
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  return absolute;
}

// The date shown for what has none of its own: the image file's, as the
// mount finds it (the time it was last changed), else now.
int64_t image_date(OpenImage& img) {
  PathStat st;
  return img.env->stat(img.path, &st) == 0 ? int64_t{st.mtime} : int64_t{std::time(nullptr)};
}

// A value inside an -o list, with FUSE's escapes for the comma that would
// end it and the backslash that escapes.
std::string option_value(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == ',' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::vector<std::string> fuse_arguments(const Mount& m) {
  std::string own = "fsname=" + option_value(m.options.image) + ",subtype=vaultix,default_permissions,max_read=" +
                    std::to_string(kTransferBytes);
  if (!m.options.writable) own += ",ro";
  std::vector<std::string> args{"vaultix-mount", "-o", own};
  for (const std::string& o : m.options.fuse_options) {
    args.push_back("-o");
    args.push_back(o);
  }
  return args;
}

int serve(Mount& m) {
  fuse_operations ops = mount_operations();
  ops.init = init_mount;
  ops.destroy = destroy_mount;
  std::vector<std::string> words = fuse_arguments(m);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  fuse* f = fuse_new(&args, &ops, sizeof ops, &m);
  if (f == nullptr) {
    fuse_opt_free_args(&args);
    return 1;
  }
  int status = 1;
  if (fuse_mount(f, absolute_mount_point(m.options.mountpoint).c_str()) == 0) {
    if (fuse_daemonize(m.options.foreground ? 1 : 0) == 0 && fuse_set_signal_handlers(fuse_get_session(f)) == 0) {
      // An unmount gives 0, SIGTERM, SIGINT or SIGHUP their number: both an
      // end in order, with what was open written into the image at the
      // destroy below. Only an error of the loop (negative) is a failure.
      status = fuse_loop(f) >= 0 ? 0 : 1;
      fuse_remove_signal_handlers(fuse_get_session(f));
    }
    fuse_unmount(f);
  }
  fuse_destroy(f);
  fuse_opt_free_args(&args);  // what FUSE added to the arguments is FUSE's to free
  return status;
}

}  // namespace

fuse_operations mount_operations() {
  fuse_operations ops{};
  add_attribute_operations(ops);
  add_file_operations(ops);
  add_tree_operations(ops);
  return ops;
}

int run_mount(int argc, char** argv) {
  auto m = std::make_unique<Mount>();
  const char* answer = nullptr;
  std::string error;
  if (!parse_options(argc, argv, &m->options, &answer, &error)) {
    std::fprintf(stderr, "vaultix-mount: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (answer != nullptr) {
    if (std::fputs(answer, stdout) >= 0 && std::fflush(stdout) == 0) return 0;
    std::fprintf(stderr, "vaultix-mount: cannot write to standard output: %s\n", std::strerror(errno));
    return 1;
  }
  // A write past the host's file size limit is an I/O error of the image,
  // answered with EIO like any other, not a reason to end the daemon.
  std::signal(SIGXFSZ, SIG_IGN);
  if (!mount_point_usable(m->options.mountpoint)) return 1;
  if (!open_and_read(*m)) return 1;
  if (const char* reason = damage_reason(m->img)) {
    std::fprintf(stderr, "vaultix-mount: %s: image damaged (%s): mounted for reading only; run vaultix-check on it\n",
                 m->options.image.c_str(), reason);
    m->damage_logged = true;
  }
  end_operation(m->img);
  m->folder_date = m->root_date = std::clamp(image_date(m->img), kFirstQlUnixDate, kLastQlUnixDate);
  // Contents of up to Contents::kMemoryLimit bytes pass through this file
  // on their way into the image: in memory, as they are already.
  m->scratch.reset(m->img.env->temp_stream(true));
  return serve(*m);
}

}  // namespace vaultix::mount
