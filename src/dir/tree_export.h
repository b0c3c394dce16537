// Image trees out to the host: a directory of the image (or one file)
// written as a host folder tree through the image's Env, named as the
// mount shows it (host_names.h), so that a tree copied out and a tree seen
// through a mount are the same tree.
//
// A file's host bytes are its data, then, for an executable with a
// dataspace whose data does not already end in one, the XTcc trailer that
// carries the dataspace (as cp and the mount give it; not with
// trailers = false). Every file and folder gets the QL date as its
// modification time. A file that replaces a host file is written under a
// temporary name beside it and renamed over it only when whole, so that a
// failed copy leaves the old file; a new file that cannot be written whole
// is removed again. Nothing here prints: the caller
// is told of each item through an ExportObserver.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "image/open_image.h"
#include "image/status.h"

namespace vaultix {

// What a copy does with a host file that is there already.
enum class ExistingFiles { kReplace, kKeep, kIfNewer };

struct ExportOptions {
  bool recursive = false;  // folders whole; without it a folder is skipped
  ExistingFiles existing = ExistingFiles::kReplace;
  bool trailers = true;  // executables end in an XTcc trailer
  bool dry_run = false;  // every item is told, nothing is written
};

struct ExportItem {
  std::string full_name;  // the QL name, from the root
  std::string host_path;
  bool is_dir = false;
  uint64_t bytes = 0;  // host bytes (files), the trailer counted
  int64_t unix_date = 0;
};

// Told of each item as the copy reaches it; `kept` for a host file the
// options leave alone (-n, -u), `skipped` for what cannot be copied (a
// folder without recursion, a folder in a file's place), each with the
// reason in the user's words.
class ExportObserver {
 public:
  virtual ~ExportObserver() = default;
  virtual void starting(const ExportItem&) {}
  virtual void done(const ExportItem&) {}
  virtual void kept(const ExportItem&, const std::string&) {}
  virtual void skipped(const ExportItem&, const std::string&) {}
};

// Writes `entry` (a converted entry as a lookup returns it; the root's
// entry for the whole image) at `host_path`: a file becomes that file, a
// folder that folder (merged with one there already) and, with recursion,
// everything below it. A host failure stops the copy with kHostIo, the
// host path as the detail and the host's errno; a fault of the image comes
// back as the image's status. The image is only read.
Status export_tree(OpenImage& img, const DirEntry& entry, const std::string& host_path, const ExportOptions& opts,
                   ExportObserver* observer);

// The bytes `entry`'s file shows on the host (its data, the trailer as
// above) handed to `sink` in order, in pieces; the sink answers 0 or an
// errno, which ends the copy with kHostIo. For a copy to standard output.
Status stream_file(OpenImage& img, const DirEntry& entry, bool trailer,
                   const std::function<int(const uint8_t*, size_t)>& sink);

// The entries `dir` holds, each with the host component it shows as there
// (collisions told apart as the mount tells them), in slot order. Empty on
// a fault (img.status).
std::vector<std::pair<std::string, DirEntry>> host_children(OpenImage& img, const DirEntry& dir);

// The entry a host-style path inside the image names ("/games/x_bas"; ""
// or "/" for the root), component by component as the mount resolves it;
// nothing when there is none (or on a fault: img.status tells).
std::optional<DirEntry> find_host_path(OpenImage& img, const std::string& path);

// find_host_path for many paths, as a copy of many sources out of one
// folder looks them up: each directory's host names are worked out once,
// the first time a path passes through it, and kept while the finder lives
// (so the image must not change meanwhile).
class HostPathFinder {
 public:
  explicit HostPathFinder(OpenImage& img) : img_(img) {}
  std::optional<DirEntry> find(const std::string& path);

 private:
  // A directory as host_children sees it: where its file lies, how long
  // it is, and the name its children's host names are made against.
  using DirKey = std::tuple<uint16_t, uint32_t, std::string>;
  const std::unordered_map<std::string, DirEntry>& names_in(const DirEntry& dir);

  OpenImage& img_;
  std::map<DirKey, std::unordered_map<std::string, DirEntry>> dirs_;
};

// The host bytes of `entry` as export_tree writes them (0 for a folder).
uint64_t host_bytes(OpenImage& img, const DirEntry& entry, bool trailers);

}  // namespace vaultix
