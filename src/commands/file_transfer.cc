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

#include "commands/command_context.h"
#include "commands/file_transfer.h"
#include "commands/handlers.h"
#include "dir/current_dir.h"
#include "dir/entries.h"
#include "dir/file_import.h"
#include "dir/slots.h"
#include "dir/walk.h"
#include "image/chain.h"
#include "image/host_path.h"
#include "image/integrity.h"
#include "image/ql_date.h"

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
void write_data(CommandContext& ctx, const DirEntry& entry) {
  OpenImage& img = ctx.img;
  std::vector<ByteRun> runs = file_data_runs(img, entry);
  if (runs.empty()) return;
  size_t chunk = std::min<size_t>(kExportChunkBytes, entry.length - kEntryBytes);
  std::unique_ptr<uint8_t[]> buf(new uint8_t[chunk]);  // every byte is read before it is written
  for (ByteRun run : runs) {
    while (run.length > 0 && ctx.out_errno == 0) {  // once the output fails, the rest is lost anyway
      size_t n = std::min(run.length, chunk);
      if (!read_image(img, run.offset, buf.get(), n)) return;
      write_out_direct(ctx, buf.get(), n);
      run.offset += n;
      run.length -= n;
    }
  }
}

bool ends_with_trailer(FILE* out) {
  uint8_t tail[kTrailerBytes];
  if (std::fseek(out, -static_cast<long>(kTrailerBytes), SEEK_CUR) != 0) return false;
  bool had_error = std::ferror(out) != 0;
  bool found = std::fread(tail, 1, sizeof tail, out) == sizeof tail && is_trailer(tail);
  // A stream opened for appending cannot be read back; that is no output
  // failure, so it must not be reported as one.
  if (!had_error) std::clearerr(out);
  return found;
}

void append_trailer(CommandContext& ctx, uint32_t dataspace) {
  uint8_t trailer[kTrailerBytes];
  make_trailer(trailer, dataspace);
  std::fseek(ctx.out, 0, SEEK_END);
  write_out(ctx, trailer, sizeof trailer);
}

// The QL name a host path gives: what follows its last separator (or, in
// a path with none, its last backslash), dots made '_'.
std::string ql_name_from_path(const std::string& path) {
  size_t from = last_component_start(path);
  if (size_t cut = path.rfind('\\'); from == 0 && cut != std::string::npos) from = cut + 1;
  std::string name = path.substr(from);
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

ImportRequest host_file_request(char** argv) {
  ImportRequest req;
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
int import_at_root(CommandContext& ctx, ImportRequest& req, const std::string& full) {
  OpenImage& img = ctx.img;
  DirEntry root = img.cur_dir;
  Placement place = find_placement(img, full, root);
  if (!img.status.ok()) return 0;
  const DirEntry* existing = place.existing ? &place.existing->entry : nullptr;
  uint32_t existing_length = 0;
  if (existing != nullptr) {
    if (existing->type == kTypeDirectory) {
      say_failure(ctx, "Can't overwrite directory \"%s\"\n", req.host_path.c_str());
      return -1;
    }
    existing_length = existing->length;
  }

  PathStat st;
  if (!req.from_stream) {
    req.stream = open_host_file(*img.env, req.host_path, st);
    if (!req.stream) {
      say_host_error(req.host_path, errno);
      note_failure(ctx);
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
    say_failure(ctx, "%s %d No room (%d free sectors, %lld b wanted %lld)\n", req.host_path.c_str(),
                int{img.header.group_bytes}, int{img.header.free_groups}, static_cast<long long>(size + 64),
                static_cast<long long>(wanted));
    return 0;
  }
  // The modification time is the file's last update; the change time moves
  // with every chmod or copy of the host file.
  int64_t unix_date = req.from_stream ? req.unix_date : static_cast<int64_t>(st.mtime);
  uint32_t ql_date = ql_date_of_unix(unix_date);  // a date QL cannot hold is its nearest end
  replace_file(img, full, place, req.stream.get(), ql_date);
  return 0;
}

// wr's steps from the refusals on, for a host file or a ready stream.
int import_request(CommandContext& ctx, ImportRequest& req) {
  OpenImage& img = ctx.img;
  Status refusal = change_refusal(img);
  if (!refusal.ok()) {
    say_refusal(ctx, refusal, "read only filesystem\n");
    return refusal.code == StatusCode::kReadOnly ? -1 : 0;
  }
  FromRoot from = go_to_root(img, req.ql_name);
  // Stored names are cut to 36; cutting first lets a long name find itself.
  if (from.full.size() > kMaxNameLen) from.full.resize(kMaxNameLen);
  int result = import_at_root(ctx, req, from.full);
  say_not_found(ctx, come_back(img, from));
  return result;
}

}  // namespace

void export_file(CommandContext& ctx, const DirEntry& entry) {
  OpenImage& img = ctx.img;
  if (ctx.out == nullptr || entry.length < kEntryBytes) return;
  write_data(ctx, entry);
  sync_out_position(ctx);
  if (!img.status.ok()) return;
  if (entry.type != kTypeExecutable || ctx.out_kind != OutKind::kFile || entry.dataspace == 0) return;
  if (!ends_with_trailer(ctx.out)) append_trailer(ctx, entry.dataspace);
}

int import_stream(CommandContext& ctx, FILE* stream, const std::string& ql_name, int64_t unix_date) {
  ImportRequest req;
  req.stream.reset(stream);
  req.from_stream = true;
  req.ql_name = ql_name;
  req.host_path = ql_name;
  req.unix_date = unix_date;
  return import_request(ctx, req);
}

int cat_command(CommandContext& ctx, int16_t, char** argv) {
  OpenImage& img = ctx.img;
  DirEntry start = img.cur_dir;
  auto hit = find_entry(img, argv[0], 0, start, kFindRecurse);
  if (!hit) {
    if (img.status.ok()) say_failure(ctx, "Not found\n");
    return 0;
  }
  export_file(ctx, hit->entry);
  return 0;
}

int wr_command(CommandContext& ctx, int16_t, char** argv) {
  ImportRequest req = host_file_request(argv);
  return import_request(ctx, req);
}

}  // namespace vaultix
