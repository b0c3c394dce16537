// Host trees into an image: a plan made before anything is written (what
// goes where, what cannot, and the groups it all takes), then the run that
// carries it out. vaultix-copy and vaultix-mkimage both import through here,
// so a tree gets the same names, dates and groups either way.
//
// Names are the host names as the mount stores them (host_names.h), or with
// dots made '_' as wr makes them. A name the image cannot hold (a full name
// over 36 characters, or one the placement rules would file in another
// directory than the host folder it came from) is skipped with its reason,
// and the rest goes on. Items are in a fixed order, sorted bytewise by full
// name, so parents come before their children and a run on the same tree
// lays the same bytes. Every host access goes through the image's Env.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/geometry.h"
#include "image/open_image.h"
#include "image/status.h"

namespace vaultix {

struct ImportOptions {
  bool recursive = false;  // folders whole; without it a folder is skipped
  enum class Existing { kReplace, kKeep, kIfNewer } existing = Existing::kReplace;
  bool ql_dots = false;             // dots of host names become '_', as wr makes them
  bool keep_trailer_bytes = false;  // an XTcc trailer stays plain data: no executable
  // Dates later than this (Unix seconds) are stored as it: the
  // SOURCE_DATE_EPOCH clamp of reproducible builds.
  std::optional<int64_t> latest_date;
};

struct ImportItem {
  std::string host_path;
  std::string full_name;    // the QL name, from the root
  std::string parent_name;  // the directory it goes into ("" for the root)
  bool is_dir = false;
  uint64_t bytes = 0;     // host size (files)
  int64_t unix_date = 0;  // as it will be stored, clamped
  bool replaces = false;  // a file of that name is there and goes
  bool exists = false;    // a folder of that name is there: the contents merge
  FileId host_id;         // which host file it is
};

struct Skipped {
  std::string host_path;
  std::string reason;
};

struct ImportPlan {
  std::vector<ImportItem> items;  // sorted bytewise by full name
  std::vector<Skipped> skipped;
  uint32_t groups_needed = 0;  // against the image the plan was made on
};

// Plans the import of `host_paths` (files, or folders with opts.recursive)
// into the directory `target_dir` (a full name, "" for the root), which must
// exist: kNotFound (detail: the name) when it does not. A host path that
// cannot be read or listed is skipped with its reason, so that the rest goes
// on; only faults of the image come back as a Status.
Status plan_import(OpenImage& img, const std::vector<std::string>& host_paths, const std::string& target_dir,
                   const ImportOptions& opts, ImportPlan* plan);

// The plan's items for the contents of the host folder `host_dir` straight
// into `target_dir`, as vaultix-mkimage fills the root with a folder's tree.
Status plan_folder_contents(OpenImage& img, const std::string& host_dir, const std::string& target_dir,
                            const ImportOptions& opts, ImportPlan* plan);

// The same for the root of an image not made yet, empty when it is: the
// plan vaultix-mkimage sizes its image by (groups_needed below) and then
// runs. Every host access goes through `env`; groups_needed is left 0.
Status plan_new_image(Env& env, const std::string& host_dir, const ImportOptions& opts, ImportPlan* plan);

// Groups the plan's items take in an empty image of geometry `geo` (every
// item new, the root holding nothing yet): files, folders and the growth of
// folder files. For sizing an image before it exists.
uint32_t groups_needed(const Geometry& geo, const ImportPlan& plan);

// Told of each item as the run reaches it, and when it is done.
class ImportObserver {
 public:
  virtual ~ImportObserver() = default;
  virtual void starting(const ImportItem&) {}
  virtual void done(const ImportItem&) {}
  // A host file that could not be opened: it is left out and the run goes
  // on (`host_errno` says why).
  virtual void not_opened(const ImportItem&, int /*host_errno*/) {}
};

// Carries out `plan` on the image it was made on, under the caller's
// exclusive lock. Replaces as wr replaces; a host file that ends in a valid
// XTcc trailer becomes an executable with that dataspace unless
// keep_trailer_bytes. A host file that cannot be opened is told to the
// observer and left out. One that cannot be read whole stops the run
// with kHostIo, its path as the detail and the host's errno: the image is
// consistent and that file is not made (a file it was to replace is gone);
// what was copied before it stays. kDiskFull when the plan's room was not
// there after all; otherwise the image's fault (detail empty).
Status run_import(OpenImage& img, const ImportPlan& plan, const ImportOptions& opts, ImportObserver* observer);

// Takes the trailer's meaning back from a file just made in `parent`: an
// executable becomes plain data, its bytes as stored (-o notrailer). False
// with the fault in img.status.
bool make_plain(OpenImage& img, const DirEntry& parent, const DirEntry& made);

}  // namespace vaultix
