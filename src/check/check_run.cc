#include "check/check_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>

#include "check/analysis.h"
#include "check/repair_plan.h"
#include "check/report.h"
#include "check/undo_file.h"
#include "image/env.h"
#include "image/host_error.h"
#include "image/image_io.h"
#include "image/image_lock.h"

namespace vaultix::check {

namespace {

int fail(const std::string& what, int err) {
  std::fflush(stdout);
  std::fprintf(stderr, "vaultix-check: %s: %s\n", what.c_str(), host_error_text(err).c_str());
  return kExitOperational;
}

// A fault the library recorded: a host error on the image.
int fail_status(const OpenImage& img, const std::string& after = "") {
  std::fflush(stdout);
  std::fprintf(stderr, "vaultix-check: %s: %s%s\n", img.path.c_str(), host_error_text(img.status.host_errno).c_str(),
               after.c_str());
  return kExitOperational;
}

int fail_text(const std::string& what) {
  std::fflush(stdout);
  std::fprintf(stderr, "vaultix-check: %s\n", what.c_str());
  return kExitOperational;
}

void say_waiting(void* context) {
  std::fprintf(stderr, "%s\n", waiting_notice(*static_cast<const std::string*>(context)).c_str());
}

void put_line(FILE* out, const std::string& text) {
  std::fputs(text.c_str(), out);
  std::fputc('\n', out);
}

// The image open, locked and mapped for one run.
struct Session {
  OpenImage img;
  ImageLock lock;
  uint64_t size = 0;

  int open(const std::string& path, bool writable, Env* env) {
    img.env = env != nullptr ? env : default_env();
    img.open_flags = writable ? O_RDWR : O_RDONLY;
    // A directory is refused alike with and without -y, and a FIFO or a
    // device is refused before an open that would wait for a writer.
    unsigned flags = (writable ? kOpenReadWrite : kOpenRead) | kOpenNonBlocking;
    if (int err = img.env->open(path, flags, &img.file); err != 0) return fail(path, err);
    img.path = path;
    if (img.file->is_directory()) return fail(path, EISDIR);
    if (!img.file->is_regular()) return fail_text(path + ": not a regular file");
    std::string shown = path;
    int err = lock.acquire(*img.file, writable ? LockMode::kExclusive : LockMode::kShared, say_waiting, &shown);
    if (err != 0) return fail(path, err);
    // The size as the lock's holder left it.
    if (int size_err = img.file->size(&size); size_err != 0) return fail(path, size_err);
    img.file->map_view();
    return kExitClean;
  }
};

Env* env_of(const CheckOptions& o) { return o.env != nullptr ? o.env : default_env(); }

uint32_t host_ql_now() { return static_cast<uint32_t>(std::time(nullptr)) + kQlEpochOffset; }

uint32_t ql_now(const CheckOptions& o) { return o.ql_now ? o.ql_now() : host_ql_now(); }

void print_problems(FILE* out, const Analysis& a, const char* prefix) {
  for (const Problem& p : a.problems)
    if (!p.warning || prefix[0] == '\0') put_line(out, prefix + p.text);
}

void print_summary(FILE* out, const CheckOptions& o, const Analysis& a) {
  if (o.verbose)
    for (const std::string& l : verbose_lines(a)) put_line(out, l);
  put_line(out, summary_line(o.image, a));
}

std::string undo_path_of(const CheckOptions& o) { return o.undo_path.empty() ? o.image + ".undo" : o.undo_path; }

std::string undo_hint(const CheckOptions& o) {
  return " (vaultix-check --apply-undo " + undo_path_of(o) + " " + o.image + " gives the image back)";
}

// The first undo file of a repair: it must be new, and nothing is written
// to the image before it is saved.
int save_first_undo(const CheckOptions& o, const UndoFile& undo, FILE* out) {
  std::string undo_path = undo_path_of(o);
  int err = save_undo(*env_of(o), undo_path, undo);
  if (err != 0) return fail("cannot write undo file " + undo_path + " (nothing repaired)", err);
  put_line(out, "repair: bytes to be overwritten saved in " + undo_path);
  return kExitClean;
}

// A file cut short is extended with zeros to its groups, which is how
// every reader already sees the missing part: nothing any entry holds
// changes, and the repair of the rest can go on as for any image. The undo
// file, saved first, holds the size to cut the file back to.
int extend_file(Session& s, const CheckOptions& o, const Analysis& a, UndoFile& undo, FILE* out) {
  uint64_t target = uint64_t{a.geo.total_groups} * a.geo.group_bytes;
  undo.image_size = target;
  if (int st = save_first_undo(o, undo, out); st != kExitClean) return st;
  int err = s.img.file->resize(target);
  if (err == 0) err = s.img.file->sync();
  if (err != 0) return fail(o.image + undo_hint(o), err);
  put_line(out, "repair: file extended from " + std::to_string(s.size) + " to " + count_of(target, "byte", "bytes") +
                    " with zeros");
  s.size = target;
  s.img.file->map_view();  // the view shows the file as long as it was
  return kExitClean;
}

// Saves what the plan's writes will overwrite, added to the ranges of
// earlier rounds, then writes. The repair's first undo file must be new;
// a later one replaces it whole, by rename, so that a crash leaves
// one undo file or the other.
int write_plan(Session& s, const CheckOptions& o, const RepairPlan& plan, UndoFile& undo, bool undo_saved,
               FILE* out) {
  std::string undo_path = undo_path_of(o);
  for (const ImageWrite& w : plan.writes) {
    UndoRange r;
    r.offset = w.offset;
    r.bytes.resize(w.bytes.size());
    if (!read_image(s.img, w.offset, r.bytes.data(), r.bytes.size())) return fail_status(s.img, " (nothing repaired)");
    r.written = w.bytes;
    undo.ranges.push_back(std::move(r));
  }
  if (!undo_saved) {
    if (int st = save_first_undo(o, undo, out); st != kExitClean) return st;
  } else {
    std::string fresh = undo_path + ".new";
    Env& env = *env_of(o);
    env.remove(fresh);
    int err = save_undo(env, fresh, undo);
    if (err == 0) err = env.rename(fresh, undo_path);
    if (err != 0) {
      env.remove(fresh);
      return fail("cannot write undo file " + undo_path + undo_hint(o), err);
    }
  }
  for (const ImageWrite& w : plan.writes)
    if (!write_image(s.img, w.offset, w.bytes.data(), w.bytes.size())) return fail_status(s.img, undo_hint(o));
  if (int err = s.img.file->sync(); err != 0) return fail(o.image + undo_hint(o), err);
  return kExitClean;
}

// A repair can change what a plan was made from (a chain that ran on
// through another's links is cut with it, a slot two directories held is
// freed): the image is then planned again, up to this many rounds, so that
// one run leaves nothing that a second would change.
constexpr int kRepairRounds = 4;

int check(const CheckOptions& o, FILE* out) {
  Session s;
  if (int st = s.open(o.image, o.repair, o.env); st != kExitClean) return st;
  Analysis a = analyse_image(s.img, s.size);
  if (!s.img.status.ok()) return fail_status(s.img);
  if (a.not_qxl) return fail_text(o.image + ": not a QXL.WIN image");
  print_problems(out, a, "");
  if (a.unusable) return kExitLeft;
  if (a.fault_count() == 0) {
    print_summary(out, o, a);
    return kExitClean;
  }
  if (!o.repair) {
    print_summary(out, o, a);
    return kExitLeft;
  }
  UndoFile undo;
  undo.image_size = undo.original_size = s.size;
  bool undo_saved = false;
  if (a.file_short) {
    if (int st = extend_file(s, o, a, undo, out); st != kExitClean) return st;
    undo_saved = true;
    a = analyse_image(s.img, s.size);
    if (!s.img.status.ok()) return fail_status(s.img, undo_hint(o));
  }
  std::set<std::string> told;
  bool complete = true;
  uint32_t repair_time = ql_now(o);  // one time for every round
  for (int round = 0; round < kRepairRounds && a.fault_count() != 0; ++round) {
    RepairPlan plan = plan_repair(s.img, a, repair_time);
    if (!s.img.status.ok()) return fail_status(s.img, undo_saved ? undo_hint(o) : " (nothing repaired)");
    complete = plan.complete;
    if (round > 0 && plan.writes.empty()) break;
    if (!plan.writes.empty()) {
      if (int st = write_plan(s, o, plan, undo, undo_saved, out); st != kExitClean) return st;
      undo_saved = true;
    }
    for (const std::string& l : plan.lines)
      if (told.insert(l).second) put_line(out, l);
    a = analyse_image(s.img, s.size);
    if (!s.img.status.ok()) return fail_status(s.img);
    if (plan.writes.empty()) break;
  }
  print_problems(out, a, "left: ");
  print_summary(out, o, a);
  return complete && a.fault_count() == 0 ? kExitRepaired : kExitLeft;
}

// Whether the image holds, in every range, what the repair left there.
// False with the image's status set when a read failed.
bool holds_repair(Session& s, const UndoFile& undo) {
  std::vector<uint8_t> now;
  for (size_t i = 0; i < undo.ranges.size(); ++i) {
    const UndoRange& r = undo.ranges[i];
    // A repair stopped before it extended the file: what lies past the end
    // was never written.
    uint64_t end = std::min<uint64_t>(r.offset + r.bytes.size(), s.size);
    now.resize(r.offset < end ? static_cast<size_t>(end - r.offset) : 0);
    if (!now.empty() && !read_image(s.img, r.offset, now.data(), now.size())) return false;
    if (!left_by_repair(undo, i, now)) return false;
  }
  return true;
}

int refuse_unknown_image(const CheckOptions& o, const UndoFile& undo) {
  if (!undo.known_written)
    return fail_text(o.apply_undo + ": made by an older vaultix-check, which kept no record of what the repair wrote: " +
                     o.image + " cannot be told from another image (--force writes it back all the same)");
  return fail_text(o.apply_undo + ": " + o.image +
                   " does not hold what the repair wrote: another image, or changed since (--force writes it back "
                   "all the same)");
}

// The undo file's bytes. A FIFO or a device is refused as the image is,
// opened without waiting for a writer.
int load_undo(const CheckOptions& o, std::vector<uint8_t>& bytes) {
  const std::string& path = o.apply_undo;
  FilePtr file;
  if (int err = env_of(o)->open(path, kOpenRead | kOpenNonBlocking, &file); err != 0) return fail(path, err);
  if (file->is_directory()) return fail(path, EISDIR);
  if (!file->is_regular()) return fail_text(path + ": not a regular file");
  if (int err = read_whole_file(*file, bytes); err != 0) return fail(path, err);
  return kExitClean;
}

int apply_undo(const CheckOptions& o, FILE* out) {
  std::vector<uint8_t> bytes;
  if (int st = load_undo(o, bytes); st != kExitClean) return st;
  UndoFile undo;
  std::string why;
  if (!decode_undo(bytes, undo, why)) return fail_text(o.apply_undo + ": " + why);
  Session s;
  if (int st = s.open(o.image, true, o.env); st != kExitClean) return st;
  // A repair that extended the file may have stopped before the extension
  // (the undo file is saved first): the image then still has its old size.
  if (s.size != undo.image_size && s.size != undo.original_size)
    return fail_text(o.apply_undo + ": made for an image of " + std::to_string(undo.image_size) + " bytes, " + o.image +
                     " has " + std::to_string(s.size));
  if (!o.force) {
    bool held = undo.known_written && holds_repair(s, undo);
    if (!s.img.status.ok()) return fail_status(s.img);
    if (!held) return refuse_unknown_image(o, undo);
  }
  // Later ranges may lie over earlier ones: give them back last first.
  for (auto it = undo.ranges.rbegin(); it != undo.ranges.rend(); ++it)
    if (!write_image(s.img, it->offset, it->bytes.data(), it->bytes.size())) return fail_status(s.img);
  bool cut = undo.original_size != undo.image_size;
  if (int err = cut ? s.img.file->resize(undo.original_size) : 0; err != 0) return fail(o.image, err);
  if (int err = s.img.file->sync(); err != 0) return fail(o.image, err);
  put_line(out, o.image + ": " + count_of(undo.ranges.size(), "byte range", "byte ranges") + " written back from " +
                    o.apply_undo);
  if (cut) put_line(out, o.image + ": file cut back to " + count_of(undo.original_size, "byte", "bytes"));
  return kExitClean;
}

}  // namespace

int run_check(const CheckOptions& options, FILE* out) {
  return options.apply_undo.empty() ? check(options, out) : apply_undo(options, out);
}

}  // namespace vaultix::check
