#include "shell/console_reader.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "image/wide_path.h"

namespace vaultix {

namespace {

std::deque<std::string> pending;  // the rest of a line longer than 255 characters

// Ctrl-C while the prompt waits stops the read, not the program. The
// handler runs on a thread of its own.
std::atomic<bool> interrupted{false};
BOOL WINAPI keep_running(DWORD event) {
  if (event != CTRL_C_EVENT) return FALSE;
  interrupted = true;
  return TRUE;
}

enum class Typed { kLine, kInterrupted, kEnd };

// One line as the console gives it, without its CR LF.
Typed read_typed(std::wstring& line) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  line.clear();
  interrupted = false;
  SetConsoleCtrlHandler(keep_running, TRUE);
  Typed result = Typed::kLine;
  for (;;) {
    wchar_t chunk[256];
    DWORD got = 0;
    bool read = ReadConsoleW(in, chunk, static_cast<DWORD>(std::size(chunk)), &got, nullptr) != 0;
    if (!read || got == 0) {  // Ctrl-C, or the console has gone
      bool stopped = interrupted || (!read && GetLastError() == ERROR_OPERATION_ABORTED);
      result = stopped ? Typed::kInterrupted : Typed::kEnd;
      break;
    }
    line.append(chunk, got);
    if (line.back() == L'\n') break;
  }
  SetConsoleCtrlHandler(keep_running, FALSE);
  while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
  if (result == Typed::kLine && !line.empty() && line.front() == L'\x1a') result = Typed::kEnd;
  return result;
}

}  // namespace

char* read_console_line(OpenImage&, const char* prompt, char (&buf)[kLineBufferBytes]) {
  while (pending.empty()) {
    std::fputs(prompt, stdout);
    std::fflush(stdout);
    std::wstring typed;
    Typed t = read_typed(typed);
    if (t == Typed::kEnd) return nullptr;
    if (t == Typed::kInterrupted) {
      std::fputs("\n", stdout);
      continue;
    }
    for (std::string& piece : line_pieces(utf8_path(typed))) pending.push_back(std::move(piece));
  }
  std::string piece = std::move(pending.front());
  pending.pop_front();
  std::memcpy(buf, piece.c_str(), piece.size() + 1);
  return buf;
}

}  // namespace vaultix
