// cat/cp copy a file of the image to the command's output; wr copies a host
// file (or, for clone, a ready stream) into the image.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "commands/handlers.h"
#include "dir/current_dir.h"
#include "dir/entries.h"
#include "dir/walk.h"
#include "image/chain.h"
#include "image/integrity.h"

namespace vaultix {

namespace {

constexpr size_t kExportChunkBytes = 1u << 20;

struct FileCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using StreamPtr = std::unique_ptr<FILE, FileCloser>;

void write_data(OpenImage& img, const DirEntry& entry) {
  uint32_t length = entry.length;
  if (length <= kEntryBytes || !is_data_group(img, entry.first_group)) return;
  size_t gb = img.header.group_bytes;
  std::vector<uint16_t> groups = chain_groups(img, entry.first_group);
  size_t needed = std::min(groups.size(), (size_t{length} + gb - 1) / gb);
  size_t per_chunk = std::max<size_t>(1, kExportChunkBytes / gb);
  std::vector<uint8_t> buf(per_chunk * gb);
  size_t remaining = length;
  size_t skip = kEntryBytes;
  for (size_t i = 0; i < needed; i += per_chunk) {
    size_t count = std::min(per_chunk, needed - i);
    size_t bytes = std::min(remaining, count * gb);
    read_groups(img, groups, i, count, buf.data(), bytes);
    write_out(img, buf.data() + skip, bytes - skip);
    remaining -= bytes;
    skip = 0;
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

// Steps of wr once the current directory is the root and `full` is final.
int import_at_root(OpenImage& img, ImportRequest& req, const std::string& full) {
  uint32_t existing_length = 0;
  DirEntry old_parent{};
  DirEntry root = img.cur_dir;
  auto existing = find_entry(img, full, 0, root, FIND_RECURSE);
  if (existing) {
    if (existing->type == kTypeDirectory) {
      std::fprintf(stderr, "Can't overwrite directory \"%s\"\n", req.host_path.c_str());
      return -1;
    }
    existing_length = existing->length;
    old_parent = img.found;
  }
  img.found = img.root_dir;
  find_entry(img, full, kTypeDirectory, root, FIND_RECURSE | FIND_PREFIX_DIR);
  DirEntry parent = img.found;

  if (!req.from_stream) {
    req.stream.reset(std::fopen(req.host_path.c_str(), "rb"));
    if (!req.stream) {
      std::perror(req.host_path.c_str());
      return -1;
    }
  }
  struct stat st {};
  fstat(fileno(req.stream.get()), &st);
  int64_t size = st.st_size;
  int64_t gb = img.header.group_bytes;
  int64_t wanted = (size + 64 - int64_t{existing_length}) / gb;
  if (wanted > int64_t{img.header.free_groups} - 1) {
    std::fprintf(stderr, "%s %d No room (%d free sectors, %lld b wanted %lld)\n", req.host_path.c_str(),
                 int{img.header.group_bytes}, int{img.header.free_groups}, static_cast<long long>(size + 64),
                 static_cast<long long>(wanted));
    return 0;
  }
  if (existing) {
    img.found = old_parent;
    remove_entry(img, *existing);
  }
  // The modification time is the file's last update; the change time moves
  // with every chmod or copy of the host file.
  int64_t unix_date = req.from_stream ? req.unix_date : static_cast<int64_t>(st.st_mtime);
  uint32_t ql_date = static_cast<uint32_t>(unix_date) + QL_EPOCH_OFFSET;
  create_entry(img, full, parent, req.stream.get(), ql_date);
  return 0;
}

}  // namespace

void export_file(OpenImage& img, const DirEntry& entry) {
  if (img.out == nullptr || entry.length < kEntryBytes) return;
  write_data(img, entry);
  if (entry.type != kTypeExecutable || img.out_kind != OUT_FILE || entry.dataspace == 0) return;
  if (!ends_with_trailer(img.out)) append_trailer(img, entry.dataspace);
}

int cat_command(OpenImage& img, int16_t, char** argv) {
  if (argv[0] == nullptr) return 1;
  DirEntry start = img.cur_dir;
  auto entry = find_entry(img, argv[0], 0, start, FIND_RECURSE);
  if (!entry) {
    std::fputs("Not found\n", stderr);
    return 0;
  }
  export_file(img, *entry);
  return 0;
}

int import_file(OpenImage& img, int16_t flags, char** argv) {
  if (argv[0] == nullptr) return -1;
  ImportRequest req = parse_import(flags, argv);
  if (!is_writable(img)) {
    std::fputs("read only filesystem\n", stderr);
    return -1;
  }
  if (refuse_if_damaged(img)) return 0;

  std::string full = req.ql_name;
  std::string back_to;
  if (img.cur_dir.name_len != 0) {
    back_to = entry_name(img.cur_dir);
    full = back_to + "_" + full;
    change_dir(img, 0, nullptr);
  }
  // Stored names are cut to 36; cutting first lets a long name find itself.
  if (full.size() > kMaxNameLen) full.resize(kMaxNameLen);
  int result = import_at_root(img, req, full);
  if (!back_to.empty()) change_dir_to(img, 0, back_to);
  return result;
}

}  // namespace vaultix
