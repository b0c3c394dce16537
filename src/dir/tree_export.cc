#include "dir/tree_export.h"

#include <cerrno>
#include <memory>
#include <set>
#include <vector>

#include "dir/host_names.h"
#include "dir/slots.h"
#include "dir/walk.h"
#include "image/chain.h"
#include "image/host_path.h"
#include "image/image_io.h"
#include "image/ql_date.h"

namespace vaultix {

namespace {

// Large enough that the transfers cost nothing beside the copies, small
// enough to keep a copy's memory flat whatever the file's size.
constexpr size_t kChunkBytes = 1u << 20;

Status host_fault(const std::string& path, int err) {
  Status s = Status::answer(StatusCode::kHostIo, path);
  s.host_errno = err;
  return s;
}

uint64_t data_bytes(const DirEntry& e) { return e.length > kEntryBytes ? e.length - kEntryBytes : 0; }

// Reads n bytes at `offset` of the file's data; false when the chain does
// not reach them or a read fails.
bool read_data_at(OpenImage& img, const std::vector<ByteRun>& runs, uint64_t offset, uint8_t* buf, size_t n) {
  for (const ByteRun& run : runs) {
    if (n == 0) break;
    if (offset >= run.length) {
      offset -= run.length;
      continue;
    }
    size_t take = static_cast<size_t>(std::min<uint64_t>(n, run.length - offset));
    if (!read_image(img, run.offset + offset, buf, take)) return false;
    buf += take;
    n -= take;
    offset = 0;
  }
  return n == 0;
}

// As cp to a host file: an executable's dataspace goes into a trailer,
// but never a second one after data that ends in one.
bool adds_trailer(OpenImage& img, const DirEntry& e, bool trailers) {
  if (!trailers || e.type != kTypeExecutable || e.dataspace == 0) return false;
  uint64_t data = data_bytes(e);
  if (data < kTrailerBytes) return true;
  uint8_t tail[kTrailerBytes];
  return !read_data_at(img, file_data_runs(img, e), data - kTrailerBytes, tail, sizeof tail) || !is_trailer(tail);
}

ExportItem item_of(OpenImage& img, const DirEntry& e, const std::string& host_path, bool trailers) {
  return {.full_name = entry_name(e),
          .host_path = host_path,
          .is_dir = e.type == kTypeDirectory,
          .bytes = host_bytes(img, e, trailers),
          .unix_date = entry_unix_date(e)};
}

// The name a file is written under until it is whole: beside its place, so
// that the rename stays on one file system.
std::string temp_name(const std::string& host_path) {
  size_t base = last_component_start(host_path);
  return host_path.substr(0, base) + "." + host_path.substr(base) + ".vaultix-copy";
}

// Why a host file that is there already stays, or "" when it is replaced.
std::string keep_reason(const PathStat& st, const ExportItem& item, ExistingFiles existing) {
  if (existing == ExistingFiles::kKeep) return "exists (not replaced with -n)";
  if (existing == ExistingFiles::kIfNewer && static_cast<int64_t>(st.mtime) >= item.unix_date)
    return "not newer than the host file (-u)";
  return "";
}

class TreeWriter {
 public:
  TreeWriter(OpenImage& img, const ExportOptions& opts, ExportObserver* observer)
      : img_(img), opts_(opts), observer_(observer ? observer : &quiet_) {}

  // `in_new_folder`: host_path lies in a folder this copy has just made
  // (or would make, dry), where nothing can be in its way.
  Status copy(const DirEntry& e, const std::string& host_path, size_t depth, bool in_new_folder = false) {
    return e.type == kTypeDirectory ? copy_dir(e, host_path, depth, in_new_folder)
                                    : copy_file(e, host_path, in_new_folder);
  }

 private:
  Status copy_file(const DirEntry& e, const std::string& host_path, bool in_new_folder) {
    ExportItem item = item_of(img_, e, host_path, opts_.trailers);
    if (!img_.status.ok()) return img_.status;
    // Asking the host about each name in a folder just made would cost a
    // tree of small files a fifth of its copy.
    PathStat st;
    bool exists = !in_new_folder && img_.env->stat(host_path, &st) == 0;
    if (exists) {
      if (st.directory) {
        observer_->skipped(item, "a folder of that name is there");
        return {};
      }
      std::string reason = keep_reason(st, item, opts_.existing);
      if (!reason.empty()) {
        observer_->kept(item, reason);
        return {};
      }
    }
    observer_->starting(item);
    if (!opts_.dry_run) {
      if (Status s = write_file(e, item, exists); !s.ok()) return s;
    }
    observer_->done(item);
    return {};
  }

  // A file that replaces one is written beside it and renamed over it; a
  // new one is written in its place (a rename per file would cost a fifth
  // of a tree's copy) and removed again when the copy fails.
  Status write_file(const DirEntry& e, const ExportItem& item, bool replacing) {
    Env& env = *img_.env;
    std::string temp = replacing ? temp_name(item.host_path) : item.host_path;
    FilePtr out;
    int err = env.open(temp, kOpenWrite | kOpenCreate | kOpenExclusive, &out, 0644);
    if (err == EEXIST && replacing && env.remove(temp) == 0)  // left by a copy that was killed
      err = env.open(temp, kOpenWrite | kOpenCreate | kOpenExclusive, &out, 0644);
    if (err != 0) return host_fault(item.host_path, err);
    uint64_t at = 0;
    Status s = stream_file(img_, e, adds_trailer(img_, e, opts_.trailers), [&](const uint8_t* buf, size_t n) {
      int failed = write_fully(*out, buf, n, at);
      at += n;
      return failed;
    });
    // The date through the open file: a tree of small files would spend a
    // sixth of its copy looking each path up again.
    int date_err = s.ok() ? out->set_mtime(item.unix_date) : 0;
    out.reset();
    if (s.ok() && replacing && (err = env.rename(temp, item.host_path)) != 0) s = host_fault(item.host_path, err);
    if (!s.ok()) {
      env.remove(temp);
      if (s.code == StatusCode::kHostIo && s.detail.empty()) s.detail = item.host_path;
      return s;
    }
    if (date_err == ENOTSUP) date_err = env.set_mtime(item.host_path, item.unix_date);
    if (date_err != 0) return host_fault(item.host_path, date_err);
    return {};
  }

  Status copy_dir(const DirEntry& e, const std::string& host_path, size_t depth, bool in_new_folder) {
    ExportItem item = item_of(img_, e, host_path, opts_.trailers);
    bool root = item.full_name.empty();
    if (!opts_.recursive) {
      observer_->skipped(item, "is a folder (not copied without -r)");
      return {};
    }
    // No directory file is read twice, whatever a damaged image points at.
    GroupNo first = first_group(e);
    if (depth >= kMaxWalkDepth || !entered_.insert(first).second) return {};
    PathStat st;
    int err = in_new_folder ? ENOENT : img_.env->stat(host_path, &st);
    if (err == 0 && !st.directory) return host_fault(host_path, ENOTDIR);
    bool made = err != 0;
    observer_->starting(item);
    if (err != 0 && !opts_.dry_run && (err = img_.env->make_dir(host_path, 0755)) != 0)
      return host_fault(host_path, err);
    if (Status s = copy_children(e, host_path, depth, made); !s.ok()) return s;
    if (!root && !opts_.dry_run && (err = img_.env->set_mtime(host_path, item.unix_date)) != 0)
      return host_fault(host_path, err);
    observer_->done(item);
    return {};
  }

  Status copy_children(const DirEntry& dir, const std::string& host_path, size_t depth, bool new_folder) {
    auto children = host_children(img_, dir);
    if (!img_.status.ok()) return img_.status;
    for (const auto& [name, child] : children)
      if (Status s = copy(child, host_path + separator_for(host_path) + name, depth + 1, new_folder); !s.ok()) return s;
    return {};
  }

  OpenImage& img_;
  const ExportOptions& opts_;
  ExportObserver quiet_;
  ExportObserver* observer_;
  std::set<GroupNo> entered_;
};

}  // namespace

std::vector<std::pair<std::string, DirEntry>> host_children(OpenImage& img, const DirEntry& dir) {
  std::vector<std::pair<std::string, DirEntry>> children;
  std::vector<uint8_t> data = read_chain(img, dir);
  if (!img.status.ok()) return children;
  std::string dir_full = entry_name(dir);
  std::set<std::string> taken;
  for (size_t off : slot_offsets(data.size(), dir.length)) {
    if (!slot_is_live(&data[off])) continue;
    DirEntry child = read_slot(&data[off]);
    std::string name =
        free_host_name([&](const std::string& n) { return taken.count(n) != 0; }, entry_name(child), dir_full);
    taken.insert(name);
    children.emplace_back(std::move(name), child);
  }
  return children;
}

std::optional<DirEntry> find_host_path(OpenImage& img, const std::string& path) {
  return HostPathFinder(img).find(path);
}

const std::unordered_map<std::string, DirEntry>& HostPathFinder::names_in(const DirEntry& dir) {
  DirKey key{group_word(first_group(dir)), dir.length, entry_name(dir)};
  auto kept = dirs_.find(key);
  if (kept != dirs_.end()) return kept->second;
  std::unordered_map<std::string, DirEntry> names;
  for (auto& [name, child] : host_children(img_, dir)) names.emplace(std::move(name), child);
  // What a fault left (nothing) is not kept: img.status tells the caller.
  if (!img_.status.ok()) {
    static const std::unordered_map<std::string, DirEntry> kNone;
    return kNone;
  }
  return dirs_.emplace(std::move(key), std::move(names)).first->second;
}

std::optional<DirEntry> HostPathFinder::find(const std::string& path) {
  DirEntry at = img_.root_dir;
  size_t pos = 0;
  while (pos < path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;
    if (at.type != kTypeDirectory) return std::nullopt;
    const auto& names = names_in(at);
    auto hit = names.find(part);
    if (hit == names.end()) return std::nullopt;
    at = hit->second;
  }
  return at;
}

uint64_t host_bytes(OpenImage& img, const DirEntry& entry, bool trailers) {
  if (entry.type == kTypeDirectory) return 0;
  return data_bytes(entry) + (adds_trailer(img, entry, trailers) ? kTrailerBytes : 0);
}

Status stream_file(OpenImage& img, const DirEntry& entry, bool trailer,
                   const std::function<int(const uint8_t*, size_t)>& sink) {
  std::vector<ByteRun> runs = file_data_runs(img, entry);
  uint64_t left = data_bytes(entry);
  if (!runs.empty()) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(kChunkBytes, left));
    std::unique_ptr<uint8_t[]> buf(new uint8_t[chunk]);
    for (ByteRun run : runs) {
      while (run.length > 0) {
        size_t n = std::min(run.length, chunk);
        if (!read_image(img, run.offset, buf.get(), n)) return img.status;
        if (int err = sink(buf.get(), n); err != 0) return host_fault("", err);
        run.offset += n;
        run.length -= n;
        left -= n;
      }
    }
  }
  // A chain cut short reads as zeros to the length, as the mount shows it.
  static const uint8_t kZeros[4096] = {};
  while (left > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, sizeof kZeros));
    if (int err = sink(kZeros, n); err != 0) return host_fault("", err);
    left -= n;
  }
  if (trailer) {
    uint8_t bytes[kTrailerBytes];
    make_trailer(bytes, entry.dataspace);
    if (int err = sink(bytes, sizeof bytes); err != 0) return host_fault("", err);
  }
  return {};
}

Status export_tree(OpenImage& img, const DirEntry& entry, const std::string& host_path, const ExportOptions& opts,
                   ExportObserver* observer) {
  return TreeWriter(img, opts, observer).copy(entry, host_path, 0);
}

}  // namespace vaultix
