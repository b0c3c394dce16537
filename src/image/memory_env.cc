/*
 * Implements a file system held in memory, and wrappers that make transfers on one chosen path
 * fail or stop on a plan. Paths lead to shared nodes that hold the bytes, times, modes and lock
 * counts, and each open makes a file object on such a node. Opens of one path therefore see each
 * other's writes and locks at once. The faulty wrapper counts each transfer in the shared plan
 * before it decides whether to pass it on, so the order of its checks settles which fault wins.
 */
#include "image/memory_env.h"

#include <algorithm>
#include <cstring>

#include "image/host_path.h"

namespace vaultix {

namespace {

constexpr uint64_t kMemoryDevice = 0xFFFF;  // an id no host file has

// One open of a node. Sharing ownership keeps the bytes alive after the path is removed or renamed
// over, as an open host file would. Writes leave mtime alone; it changes only when set.
class MemoryFile : public File {
 public:
  MemoryFile(std::shared_ptr<MemoryEnv::Node> node, bool writable) : node_(std::move(node)), writable_(writable) {}
  ~MemoryFile() override { unlock(); }

  ssize_t read_at(void* buf, size_t n, uint64_t offset) override {
    const auto& b = node_->bytes;
    // A read at or past the end gives 0, and one across the end is short: 8 bytes asked at offset
    // 6 of a 10-byte file give 4.
    if (offset >= b.size()) return 0;
    size_t got = static_cast<size_t>(std::min<uint64_t>(n, b.size() - offset));
    std::memcpy(buf, b.data() + offset, got);
    return static_cast<ssize_t>(got);
  }
  ssize_t write_at(const void* buf, size_t n, uint64_t offset) override {
    if (!writable_) {
      errno = EBADF;
      return -1;
    }
    auto& b = node_->bytes;
    // Growing the vector fills any gap between the old end and offset with zeros, as a hole in a
    // host file reads.
    if (offset + n > b.size()) b.resize(offset + n);
    std::memcpy(b.data() + offset, buf, n);
    return static_cast<ssize_t>(n);
  }
  int size(uint64_t* bytes) override {
    *bytes = node_->bytes.size();
    return 0;
  }
  int sync() override { return 0; }
  int resize(uint64_t bytes) override {
    // Returned as the error itself, unlike write_at, which returns -1 and sets errno.
    if (!writable_) return EINVAL;
    node_->bytes.resize(bytes);
    return 0;
  }
  int reserve_zeros(uint64_t offset, uint64_t n) override {
    if (node_->reserve_refused) return EOPNOTSUPP;
    auto& b = node_->bytes;
    if (offset + n > b.size()) b.resize(offset + n);
    // Bytes that were already there are cleared too, not just the newly added ones.
    std::memset(b.data() + offset, 0, n);
    return 0;
  }

  int lock(LockMode mode, bool wait) override {
    unlock();  // a conversion is not atomic, as with flock
    bool conflicts = node_->exclusive || (mode == LockMode::kExclusive && node_->shared > 0);
    // The file's own lock is already gone here, so a failed conversion leaves it holding nothing.
    // With two shared holders, one asking for exclusive drops the count to 1 and still conflicts.
    // A waiting call gets EDEADLK at once instead of blocking.
    if (conflicts) return wait ? EDEADLK : EWOULDBLOCK;
    if (mode == LockMode::kExclusive)
      node_->exclusive = true;
    else
      ++node_->shared;
    held_ = mode;
    holding_ = true;
    return 0;
  }
  void unlock() override {
    // Makes a second unlock harmless, so the destructor can call it whatever was done before and
    // the shared count is lowered once per lock.
    if (!holding_) return;
    if (held_ == LockMode::kExclusive)
      node_->exclusive = false;
    else
      --node_->shared;
    holding_ = false;
  }

  bool is_regular() override { return true; }
  bool is_directory() override { return false; }
  FileId id() override { return {kMemoryDevice, node_->inode}; }
  int set_mtime(int64_t unix_seconds) override {
    node_->mtime = unix_seconds;
    return 0;
  }

 private:
  std::shared_ptr<MemoryEnv::Node> node_;
  bool writable_;
  bool holding_ = false;
  LockMode held_ = LockMode::kShared;
};

}  // namespace

bool FaultyFile::in_range(size_t n, uint64_t offset) const {
  // Overlap of two half-open ranges; range_to 0 turns the check off. With a range of 100 to 200,
  // 10 bytes at 95 touch it, while 10 bytes at 90 end just before it.
  return plan_->range_to != 0 && offset < plan_->range_to && offset + n > plan_->range_from;
}

ssize_t FaultyFile::read_at(void* buf, size_t n, uint64_t offset) {
  FaultPlan& p = *plan_;
  // Counted before this call can fail, so the failing transfer itself is not late; only those made
  // after it are.
  if (p.failed) ++p.late_transfers;
  ++p.reads;
  if (in_range(n, offset)) {
    p.failed = true;
    errno = p.range_errno;
    return -1;
  }
  if (p.fail_read != 0 && p.reads == p.fail_read) {
    if (p.read_errno != 0) {
      p.failed = true;
      errno = p.read_errno;
      return -1;
    }
    // With no errno given, the fault is a short read. Moving fail_read on makes the next read meet
    // it again, so a caller that keeps asking for the rest of 8 bytes gets 4, 2, 1 and then 0.
    if (n > 1) {
      ++p.fail_read;  // half now, then nothing
      return inner().read_at(buf, n / 2, offset);
    }
    p.failed = true;
    return 0;
  }
  return inner().read_at(buf, n, offset);
}

// Once stopped, changes are reported as done but dropped, which leaves the file as it was at the
// stop.
int FaultyFile::resize(uint64_t bytes) { return plan_->stopped ? 0 : inner().resize(bytes); }

int FaultyFile::reserve_zeros(uint64_t offset, uint64_t n) {
  // Refusing sends the caller to write the zeros itself, and write_at then drops those writes.
  return plan_->stopped ? EOPNOTSUPP : inner().reserve_zeros(offset, n);
}

ssize_t FaultyFile::write_at(const void* buf, size_t n, uint64_t offset) {
  FaultPlan& p = *plan_;
  if (p.failed) ++p.late_transfers;
  ++p.writes;
  if (offset == 0) ++p.header_writes;
  // Tested before the other faults, so a stopped file never reports an error. With
  // stop_before_write 3, writes 1 and 2 reach the file, and the third and later ones only claim
  // success.
  if (p.stop_before_write != 0 && p.writes >= p.stop_before_write) {
    p.stopped = true;
    return static_cast<ssize_t>(n);
  }
  if (in_range(n, offset)) {
    p.failed = true;
    errno = p.range_errno;
    return -1;
  }
  if (p.fail_write != 0 && p.writes == p.fail_write && p.short_first && n > 1) {
    ++p.fail_write;  // the rest fails
    return inner().write_at(buf, n / 2, offset);
  }
  if (p.fail_write != 0 && p.writes == p.fail_write) {
    p.failed = true;
    errno = p.write_errno;
    return -1;
  }
  return inner().write_at(buf, n, offset);
}

int FaultyEnv::open(const std::string& path, unsigned flags, FilePtr* file, unsigned mode) {
  int err = EnvWrapper::open(path, flags, file, mode);
  // The path is compared as given. Every open of it shares one plan, so the counts run on when the
  // file is closed and opened again.
  if (err == 0 && path == path_) *file = std::make_unique<FaultyFile>(std::move(*file), plan_);
  return err;
}

std::shared_ptr<MemoryEnv::Node> MemoryEnv::make_node() {
  auto node = std::make_shared<Node>();
  node->inode = next_inode_++;
  return node;
}

namespace {

// paths may also use a backslash names the same file either way, as its own
// paths may also use '\\' names the same file either way, as its own
// file system would.
std::string path_key(const std::string& path) {
  // Here a backslash is an ordinary character in a name. Elsewhere only separators are unified:
  // other spellings of one path, such as a doubled slash, stay different keys.
  if (kHostPathRules == PathRules::kPosix) return path;
  std::string key = path;
  for (char& c : key)
    if (is_separator(c)) c = '/';
  return key;
}

}  // namespace

void MemoryEnv::put(const std::string& given, std::vector<uint8_t> bytes) {
  const std::string path = path_key(given);
  auto& node = files_[path];
  // An existing node is kept, so files already open on it see the new bytes, and its inode, mode
  // and locks stay.
  if (!node) node = make_node();
  node->bytes = std::move(bytes);
}

const std::vector<uint8_t>* MemoryEnv::bytes(const std::string& given) const {
  const std::string path = path_key(given);
  auto it = files_.find(path);
  // Null means there is no such file; an empty file gives an empty vector. The pointer shows the
  // live bytes, so later writes appear through it.
  return it == files_.end() ? nullptr : &it->second->bytes;
}

void MemoryEnv::allow_reserve(const std::string& given) {
  const std::string path = path_key(given);
  auto it = files_.find(path);
  if (it != files_.end()) it->second->reserve_refused = false;
}

int MemoryEnv::open(const std::string& given, unsigned flags, FilePtr* file, unsigned mode) {
  const std::string path = path_key(given);
  if (dirs_.count(path) != 0) return (flags & (kOpenReadWrite | kOpenWrite)) != 0 ? EISDIR : EACCES;
  auto it = files_.find(path);
  // Without the exclusive flag, an existing file is opened as it stands, with its bytes and mode
  // kept. The mode argument counts only when the file is created, and no parent directory is
  // looked for.
  if (it != files_.end() && (flags & kOpenCreate) && (flags & kOpenExclusive)) return EEXIST;
  if (it == files_.end()) {
    if (!(flags & kOpenCreate)) return ENOENT;
    it = files_.emplace(path, make_node()).first;
    it->second->mode = mode & 07777;
  }
  *file = std::make_unique<MemoryFile>(it->second, (flags & (kOpenReadWrite | kOpenWrite)) != 0);
  return 0;
}

int MemoryEnv::stat(const std::string& given, PathStat* st) {
  const std::string path = path_key(given);
  if (auto dir = dirs_.find(path); dir != dirs_.end()) {
    const Node& n = *dir->second;
    *st = PathStat{.directory = true, .mtime = static_cast<time_t>(n.mtime), .id = {kMemoryDevice, n.inode},
                   .mode = n.mode};
    return 0;
  }
  auto it = files_.find(path);
  if (it == files_.end()) return ENOENT;
  const Node& n = *it->second;
  *st = PathStat{.regular = true,
                 .size = n.bytes.size(),
                 .mtime = static_cast<time_t>(n.mtime),
                 .id = {kMemoryDevice, n.inode},
                 .mode = n.mode};
  return 0;
}

int MemoryEnv::list_dir(const std::string& given, std::vector<std::string>* names) {
  const std::string path = path_key(given);
  if (dirs_.count(path) == 0) return files_.count(path) != 0 ? ENOTDIR : ENOENT;
  // The closing slash keeps "dx" out of a listing of "d", and a path that already ends in one gets
  // no second.
  std::string prefix = path.ends_with('/') ? path : path + "/";
  names->clear();
  for (const auto* table : {&files_, &dirs_}) {
    // Keys are sorted, so those sharing the prefix lie together from lower_bound on. A rest that
    // still holds a slash lies deeper: for "d", "d/a" is listed and "d/s/x" is not.
    for (auto it = table->lower_bound(prefix); it != table->end() && it->first.starts_with(prefix); ++it) {
      std::string rest = it->first.substr(prefix.size());
      if (!rest.empty() && rest.find('/') == std::string::npos) names->push_back(rest);
    }
  }
  // Files and directories were gathered in turn, so their names need merging into one order.
  std::sort(names->begin(), names->end());
  return 0;
}

int MemoryEnv::make_dir(const std::string& given, unsigned mode) {
  const std::string path = path_key(given);
  if (dirs_.count(path) != 0 || files_.count(path) != 0) return EEXIST;
  auto node = make_node();
  node->mode = mode & 07777;
  dirs_.emplace(path, std::move(node));
  return 0;
}

int MemoryEnv::set_mtime(const std::string& given, int64_t unix_seconds) {
  const std::string path = path_key(given);
  auto file = files_.find(path);
  auto dir = dirs_.find(path);
  if (file == files_.end() && dir == dirs_.end()) return ENOENT;
  (file != files_.end() ? file : dir)->second->mtime = unix_seconds;
  return 0;
}

int MemoryEnv::stat_stream(FILE*, PathStat*) { return EBADF; }

// Only files are looked up, so a directory gives ENOENT.
int MemoryEnv::remove(const std::string& path) { return files_.erase(path_key(path)) == 1 ? 0 : ENOENT; }

int MemoryEnv::rename(const std::string& given_from, const std::string& given_to) {
  const std::string from = path_key(given_from), to = path_key(given_to);
  auto it = files_.find(from);
  if (it == files_.end()) return ENOENT;
  // Holds the node while no table entry does; this also lets a file be renamed to itself. A file
  // already at the target is replaced, and its open handles keep the old node.
  auto node = it->second;
  files_.erase(it);
  files_[to] = std::move(node);
  return 0;
}

int MemoryEnv::temp_file(FilePtr* file) {
  *file = std::make_unique<MemoryFile>(make_node(), true);
  return 0;
}

FILE* MemoryEnv::temp_stream(bool) {
  // A FILE needs a host file behind it, which memory nodes lack, so the stream and pipe calls
  // refuse.
  errno = EOPNOTSUPP;
  return nullptr;
}

FILE* MemoryEnv::open_stream(const std::string&, const char*) {
  errno = EOPNOTSUPP;
  return nullptr;
}

FILE* MemoryEnv::open_pipe(const std::string&) {
  errno = EOPNOTSUPP;
  return nullptr;
}

int MemoryEnv::close_pipe(FILE*) { return -1; }
int MemoryEnv::run_shell(const std::string&) { return -1; }

}  // namespace vaultix
