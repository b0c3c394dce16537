// run_vaultix on Windows: CreateProcessW with a pipe for each standard
// stream, one thread feeding standard input and one draining each output
// pipe, so that a program that writes before it reads, or fills one pipe
// while the test waits on the other, never stalls the run. The program runs
// in a job of its own, so that a hung one is ended with whatever it started,
// and the job carries the limits of CPU time and memory a shell prefix's
// `ulimit -t` and `ulimit -v` set on POSIX.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/child_environment.h"
#include "support/run_vaultix.h"

namespace vaultix::test {

namespace {

// The status of a program ended at the idle limit: what a SIGKILL gives on
// POSIX (128 + 9), so that a test reads the same figure on either host.
constexpr UINT kKilledStatus = 137;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  HANDLE get() const { return h_; }
  HANDLE* out() {
    reset();
    return &h_;
  }
  void reset() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring text(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), n);
  return text;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

// One argument as the child's C runtime splits its command line back into
// argv: quoted when it has blanks or quotes, its backslashes doubled only
// where they come before a quote.
void append_argument(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::vector<std::string> inherited_environment() {
  std::vector<std::string> env;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return env;
  for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) env.push_back(narrow(e));
  FreeEnvironmentStringsW(block);
  return env;
}

std::wstring environment_block(const std::vector<std::string>& env) {
  std::wstring block;
  for (const std::string& entry : env) block += wide(entry) + L'\0';
  block += L'\0';
  return block;
}

// The job's limits from a shell prefix of ulimit words ("ulimit -v 400000;
// ulimit -t 10;"); any other prefix needs a POSIX shell.
JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits_of(const std::string& prefix) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  size_t at = 0;
  while (at < prefix.size()) {
    size_t end = prefix.find(';', at);
    std::string command = prefix.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? prefix.size() : end + 1;
    if (command.find_first_not_of(' ') == std::string::npos) continue;
    char which = 0;
    long long figure = 0;
    if (std::sscanf(command.c_str(), " ulimit -%c %lld", &which, &figure) != 2)
      throw std::logic_error("a shell prefix needs a POSIX shell: " + prefix);
    if (which == 't') {
      limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_TIME;
      limits.BasicLimitInformation.PerProcessUserTimeLimit.QuadPart = figure * 10000000;  // 100 ns steps
    } else if (which == 'v') {
      limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
      limits.ProcessMemoryLimit = static_cast<SIZE_T>(figure) * 1024;
    } else {
      throw std::logic_error("a shell prefix needs a POSIX shell: " + prefix);
    }
  }
  return limits;
}

// The pipe's two ends: `read_end` for the one that reads it. The child's
// end is inheritable, the test's is not.
struct Pipe {
  Handle read_end, write_end;
};

Pipe make_pipe(bool child_reads) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Pipe p;
  if (!CreatePipe(p.read_end.out(), p.write_end.out(), &inherit, 0)) throw std::runtime_error("CreatePipe failed");
  HANDLE ours = child_reads ? p.write_end.get() : p.read_end.get();
  SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
  return p;
}

// What the output pipes bring, in the order it came, handed from the
// draining threads to the test's own thread (which calls on_err).
struct Arrivals {
  std::mutex m;
  std::condition_variable grew;
  std::deque<std::pair<bool, std::string>> chunks;  // true: standard output
  int open_pipes = 2;
};

void drain(Handle pipe, bool is_out, Arrivals& a) {
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(pipe.get(), buf, sizeof buf, &got, nullptr) && got > 0) {
    std::lock_guard lock(a.m);
    a.chunks.emplace_back(is_out, std::string(buf, got));
    a.grew.notify_one();
  }
  std::lock_guard lock(a.m);
  --a.open_pipes;
  a.grew.notify_one();
}

void feed(Handle pipe, const std::string& input) {
  size_t written = 0;
  while (written < input.size()) {
    DWORD put = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(input.size() - written, 1 << 20));
    if (!WriteFile(pipe.get(), input.data() + written, chunk, &put, nullptr)) break;  // the program stopped reading
    written += put;
  }
}

// Every run makes its inheritable pipe ends and starts its program under
// this lock: a program started by another thread meanwhile would inherit
// them too and hold the pipes open after this run's program has ended.
std::mutex starting;

struct Started {
  Handle process, job;
};

Started start(const RunOptions& o, Handle& child_in, Handle& child_out, Handle& child_err) {
  std::string program = o.program.empty() ? vaultix_binary() : o.program;
  for (char& c : program) c = c == '/' ? '\\' : c;
  std::wstring line;
  append_argument(line, wide(program));
  for (const std::string& a : o.args) append_argument(line, wide(a));
  std::wstring env = environment_block(child_environment(inherited_environment(), o));
  std::wstring cwd = wide(o.cwd);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = child_in.get();
  si.hStdOutput = child_out.get();
  si.hStdError = child_err.get();
  PROCESS_INFORMATION pi{};
  std::wstring app = wide(program);
  // Wine, with many programs starting at once, now and then refuses one
  // with an internal error that a second try does not meet.
  bool started = false;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) Sleep(50);
    started = CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, env.data(),
                             cwd.empty() ? nullptr : cwd.c_str(), &si, &pi) != 0;
    if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
  }
  if (!started) throw std::runtime_error("cannot start " + program + ": error " + std::to_string(GetLastError()));
  Started s{Handle(pi.hProcess), Handle(CreateJobObjectW(nullptr, nullptr))};
  Handle thread(pi.hThread);
  if (s.job.get() != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = limits_of(o.shell_prefix);
    SetInformationJobObject(s.job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
    AssignProcessToJobObject(s.job.get(), s.process.get());
  }
  ResumeThread(thread.get());
  return s;
}

}  // namespace

RunResult run_vaultix(const RunOptions& o) {
  limits_of(o.shell_prefix);  // refused before anything starts
  Started child;
  Handle in_write, out_read, err_read;
  {
    std::lock_guard lock(starting);
    Pipe in = make_pipe(true), out = make_pipe(false), err = make_pipe(false);
    if (o.out_unread) out.read_end.reset();
    child = start(o, in.read_end, out.write_end, err.write_end);
    in_write = std::move(in.write_end);
    out_read = std::move(out.read_end);
    err_read = std::move(err.read_end);
  }  // the child's ends close here: the output pipes end when the program does

  Arrivals a;
  std::thread feeder(feed, std::move(in_write), std::cref(o.input));
  if (o.out_unread) --a.open_pipes;
  std::thread out_drain;
  if (!o.out_unread) out_drain = std::thread(drain, std::move(out_read), true, std::ref(a));
  std::thread err_drain(drain, std::move(err_read), false, std::ref(a));

  RunResult r;
  bool hung = false;
  {
    std::unique_lock lock(a.m);
    auto idle = std::chrono::milliseconds(o.idle_limit_ms);
    while (a.open_pipes > 0 || !a.chunks.empty()) {
      if (!a.grew.wait_for(lock, idle, [&] { return !a.chunks.empty() || a.open_pipes == 0; })) {
        hung = true;  // a hang fails the test rather than the suite
        break;
      }
      while (!a.chunks.empty()) {
        auto [is_out, text] = std::move(a.chunks.front());
        a.chunks.pop_front();
        lock.unlock();
        (is_out ? r.out : r.err) += text;
        if (!is_out && o.on_err) o.on_err(r.err);
        lock.lock();
      }
    }
  }
  if (hung) TerminateJobObject(child.job.get(), kKilledStatus);
  if (out_drain.joinable()) out_drain.join();
  err_drain.join();
  feeder.join();
  WaitForSingleObject(child.process.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.process.get(), &code);
  r.status = static_cast<int>(code);
  return r;
}

}  // namespace vaultix::test
