// cat/cp copy a file of the image to the command's output; wr copies a host
// file (or, for clone, a ready stream) into the image.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "commands/handlers.h"
#include "dir/current_dir.h"
#include "dir/entries.h"
#include "dir/file_import.h"
#include "dir/walk.h"
#include "image/chain.h"
#include "image/command_output.h"
#include "image/integrity.h"

namespace vaultix {

namespace {

// Large enough that the system calls cost nothing beside the copies, small
// enough to stay far below the memory a copy may take. Measured here, this
// beats the kernel's own file-to-file copy, which slows down by half when
// source and target do not share page alignment, as a file's data (64 bytes
// into its group) never does.
constexpr size_t kExportChunkBytes = 1u << 20;

struct FileCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using StreamPtr = std::unique_ptr<FILE, FileCloser>;

// Bytes 64 to length-1 of the file, in chain order; a chain that ends early
// ends the output early, and so does a fault. Consecutive groups go in one
// read.
void write_data(OpenImage& img, const DirEntry& entry) {
  uint32_t length = entry.length;
  // Reading needs only a group inside the image: a damaged header may claim
  // a map that covers groups which in truth hold data.
  if (length <= kEntryBytes || entry.first_group == 0 || entry.first_group >= img.header.total_groups) return;
  std::vector<uint16_t> groups = chain_groups(img, entry.first_group);
  size_t chunk = std::min<size_t>(kExportChunkBytes, length - kEntryBytes);
  std::unique_ptr<uint8_t[]> buf(new uint8_t[chunk]);  // every byte is read before it is written
  uint64_t skip = kEntryBytes;
  for (ByteRun run : chain_byte_runs(img, groups, length)) {
    uint64_t cut = std::min<uint64_t>(skip, run.length);
    run.offset += cut;
    run.length -= cut;
    skip -= cut;
    while (run.length > 0 && img.out_errno == 0) {  // once the output fails, the rest is lost anyway
      size_t n = std::min(run.length, chunk);
      if (!read_image(img, run.offset, buf.get(), n)) return;
      write_out_direct(img, buf.get(), n);
      run.offset += n;
      run.length -= n;
    }
  }
}

bool ends_with_trailer(FILE* out) {
  uint8_t tail[kTrailerBytes];
  if (std::fseek(out, -static_cast<long>(kTrailerBytes), SEEK_CUR) != 0) return false;
  bool had_error = std::ferror(out) != 0;
  bool found = std::fread(tail, 1, sizeof tail, out) == sizeof tail && std::memcmp(tail, kTrailerMagic, 4) == 0;
  // A stream opened for appending cannot be read back; that is no output
  // failure, so it must not be reported as one.
  if (!had_error) std::clearerr(out);
  return found;
}

void append_trailer(OpenImage& img, uint32_t dataspace) {
  uint8_t trailer[kTrailerBytes];
  std::memcpy(trailer, kTrailerMagic, 4);
  store_be32(trailer + 4, dataspace);
  std::fseek(img.out, 0, SEEK_END);
  write_out(img, trailer, sizeof trailer);
}

// The QL name a host path gives: its last component, dots made '_'.
std::string ql_name_from_path(const std::string& path) {
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) cut = path.rfind('\\');
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  for (char& c : name)
    if (c == '.') c = '_';
  return name;
}

struct ImportRequest {
  StreamPtr stream;  // given (stream mode) or opened from `host_path`
  std::string host_path;  // what messages name
  std::string ql_name;
  bool from_stream = false;
  int64_t unix_date = 0;  // stream mode only
};

ImportRequest parse_import(int16_t flags, char** argv) {
  ImportRequest req;
  if (flags & IMPORT_FROM_STREAM) {
    req.from_stream = true;
    req.stream.reset(reinterpret_cast<FILE*>(argv[0]));
    req.ql_name = argv[1];
    req.host_path = req.ql_name;
    req.unix_date = static_cast<int64_t>(reinterpret_cast<intptr_t>(argv[2]));
    return req;
  }
  req.host_path = argv[0];
  req.ql_name = argv[1] != nullptr ? argv[1] : ql_name_from_path(req.host_path);
  return req;
}

// Opens a host file for wr. A host directory opens for reading on Linux but
// every read of it fails: taken as a file it would replace an entry with an
// empty one, so it fails here as the read would, with EISDIR. `st` is
// the open file's status, for the caller.
StreamPtr open_host_file(Env& env, const std::string& path, PathStat& st) {
  StreamPtr stream(env.open_stream(path, "rb"));
  st = {};
  if (stream && env.stat_stream(stream.get(), &st) == 0 && st.directory) {
    stream.reset();
    errno = EISDIR;
  }
  return stream;
}

// Steps of wr once the current directory is the root and `full` is final.
int import_at_root(OpenImage& img, ImportRequest& req, const std::string& full) {
  DirEntry root = img.cur_dir;
  Placement place = find_placement(img, full, root);
  if (!img.status.ok()) return 0;
  const std::unique_ptr<DirEntry>& existing = place.existing;
  uint32_t existing_length = 0;
  if (existing) {
    if (existing->type == kTypeDirectory) {
      std::fprintf(stderr, "Can't overwrite directory \"%s\"\n", req.host_path.c_str());
      note_failure(img);
      return -1;
    }
    existing_length = existing->length;
  }

  PathStat st;
  if (!req.from_stream) {
    req.stream = open_host_file(*img.env, req.host_path, st);
    if (!req.stream) {
      std::perror(req.host_path.c_str());
      note_failure(img);
      return -1;
    }
    // The copy reads in large blocks of its own; a stream buffer would only
    // add a copy (and a system call to size it).
    std::setvbuf(req.stream.get(), nullptr, _IONBF, 0);
  } else {
    img.env->stat_stream(req.stream.get(), &st);
  }
  int64_t size = static_cast<int64_t>(st.size);
  int64_t wanted = groups_wanted(img, size, existing_length);
  if (!room_for(img, wanted)) {
    std::fprintf(stderr, "%s %d No room (%d free sectors, %lld b wanted %lld)\n", req.host_path.c_str(),
                 int{img.header.group_bytes}, int{img.header.free_groups}, static_cast<long long>(size + 64),
                 static_cast<long long>(wanted));
    note_failure(img);
    return 0;
  }
  // The modification time is the file's last update; the change time moves
  // with every chmod or copy of the host file.
  int64_t unix_date = req.from_stream ? req.unix_date : static_cast<int64_t>(st.mtime);
  uint32_t ql_date = static_cast<uint32_t>(unix_date) + QL_EPOCH_OFFSET;
  replace_file(img, full, place, req.stream.get(), ql_date);
  return 0;
}

}  // namespace

void export_file(OpenImage& img, const DirEntry& entry) {
  if (img.out == nullptr || entry.length < kEntryBytes) return;
  write_data(img, entry);
  sync_out_position(img);
  if (!img.status.ok()) return;
  if (entry.type != kTypeExecutable || img.out_kind != OUT_FILE || entry.dataspace == 0) return;
  if (!ends_with_trailer(img.out)) append_trailer(img, entry.dataspace);
}

int cat_command(OpenImage& img, int16_t, char** argv) {
  if (argv[0] == nullptr) return 1;
  DirEntry start = img.cur_dir;
  auto entry = find_entry(img, argv[0], 0, start, FIND_RECURSE);
  if (!entry) {
    if (img.status.ok()) {
      std::fputs("Not found\n", stderr);
      note_failure(img);
    }
    return 0;
  }
  export_file(img, *entry);
  return 0;
}

int import_file(OpenImage& img, int16_t flags, char** argv) {
  if (argv[0] == nullptr) return -1;
  ImportRequest req = parse_import(flags, argv);
  switch (refuse_change(img, "read only filesystem\n")) {
    case Refusal::kReadOnly:
      return -1;
    case Refusal::kDamaged:
      return 0;
    case Refusal::kNone:
      break;
  }

  FromRoot from = go_to_root(img, req.ql_name);
  // Stored names are cut to 36; cutting first lets a long name find itself.
  if (from.full.size() > kMaxNameLen) from.full.resize(kMaxNameLen);
  int result = import_at_root(img, req, from.full);
  come_back(img, from);
  return result;
}

}  // namespace vaultix
