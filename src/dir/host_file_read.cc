#include "dir/host_file_read.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace vaultix {

int read_whole(File& file, uint64_t size, std::vector<uint8_t>* bytes) {
  bytes->resize(static_cast<size_t>(size) + 1);
  size_t have = 0;
  int err = 0;
  while (have < bytes->size()) {
    size_t asked = bytes->size() - have;
    ssize_t got = file.read_at(bytes->data() + have, asked, have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      err = errno;
      break;
    }
    if (got == 0) break;
    have += static_cast<size_t>(got);
    // Short with all the bytes expected: the end, without asking again.
    if (have >= size && static_cast<size_t>(got) < asked) break;
  }
  bytes->resize(have);
  return err;
}

HostFileRead read_host_file(Env& env, const std::string& path, uint64_t planned_bytes, bool whole) {
  HostFileRead h;
  h.open_errno = env.open(path, kOpenRead, &h.file);
  if (h.open_errno != 0 || !whole || planned_bytes >= kWholeReadBytes) return h;
  h.read = true;
  h.read_errno = read_whole(*h.file, planned_bytes, &h.bytes);
  return h;
}

HostReadAhead::HostReadAhead(Env& env, const std::vector<ImportItem>& items, FileId written)
    : env_(env), items_(items), written_(written) {
  if (!env.concurrent_opens() || items.size() < 2) return;
  slots_.resize(kWindow);
  // Without threads (the host refused them) every file is opened when it
  // is taken, as it would be without a read-ahead.
  try {
    for (size_t n = 0; n < kThreads; ++n) readers_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
  }
}

HostReadAhead::~HostReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : readers_) t.join();
}

void HostReadAhead::work() {
  std::vector<Slot> done;
  for (;;) {
    size_t from, to;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || next_ >= items_.size() || next_ < taken_ + kWindow; });
      if (stopping_ || next_ >= items_.size()) return;
      // A few items at a time, so that the run and the readers seldom wait
      // for each other.
      from = next_;
      to = std::min({items_.size(), taken_ + kWindow, from + kBatch});
      next_ = to;
    }
    done.clear();
    for (size_t i = from; i < to; ++i) {
      if (items_[i].is_dir) continue;  // never taken
      Slot& slot = done.emplace_back();
      slot.ready = true;
      slot.item = i;
      slot.read_ahead = wanted(i);
      if (!slot.read_ahead) continue;
      slot.file = read_host_file(env_, items_[i].host_path, items_[i].bytes, true);
      // Read as planned, the file is done with: the run needs it open only
      // to ask its size again.
      if (slot.file.read_errno == 0 && slot.file.bytes.size() == items_[i].bytes) slot.file.file.reset();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Each item's slot is its own: the run takes every file, so no file
      // kWindow items after one is started before that one is taken.
      for (Slot& slot : done) slots_[slot.item % kWindow] = std::move(slot);
    }
    changed_.notify_all();
  }
}

HostFileRead HostReadAhead::take(size_t i) {
  const ImportItem& it = items_[i];
  if (readers_.empty()) return read_host_file(env_, it.host_path, it.bytes, wanted(i));
  Slot slot;
  bool room = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [&] { return slots_[i % kWindow].ready && slots_[i % kWindow].item == i; };
    if (!ready()) {
      taken_ = std::max(taken_, i);  // the folders before it are passed over
      changed_.notify_all();
      changed_.wait(lock, ready);
    }
    slot = std::move(slots_[i % kWindow]);
    slots_[i % kWindow] = Slot{};
    size_t before = taken_;
    taken_ = i + 1;
    // Readers waiting for room are woken once a batch's worth is free.
    room = taken_ / kBatch != before / kBatch;
  }
  if (room) changed_.notify_all();
  return finish_take(i, std::move(slot));
}

HostFileRead HostReadAhead::finish_take(size_t i, Slot slot) {
  if (slot.read_ahead) return std::move(slot.file);
  return read_host_file(env_, items_[i].host_path, items_[i].bytes, false);
}

}  // namespace vaultix
