// The pipe's stream on Windows, where a stdio stream cannot be made of
// functions of the program's own and a pipe cannot be written without
// waiting: the command is started at once, but what the vaultix command
// writes is kept whole in the Env's temporary stream and passed on to the
// pipe when the stream is closed, after the command has let go of its
// lock. The program sees every byte, in order, once the output is complete.
// Without a temporary stream the output goes straight into the pipe, and
// waits for it, as a plain pipe does.
#include <cstdio>
#include <map>
#include <vector>

#include "shell/pipe_output.h"

namespace vaultix {

namespace {

struct Started {
  Env* env;
  FILE* pipe;
};

// Each stream handed out, with the command it is for.
std::map<FILE*, Started>& started() {
  static std::map<FILE*, Started> streams;
  return streams;
}

// The spool from its start into the pipe; false when the pipe refuses
// (its reader has gone) or the spool cannot be read.
bool pass_on(FILE* spool, FILE* pipe) {
  if (std::fflush(spool) != 0 || std::fseek(spool, 0, SEEK_SET) != 0) return false;
  std::vector<char> buf(size_t{1} << 16);
  for (;;) {
    size_t n = std::fread(buf.data(), 1, buf.size(), spool);
    if (n == 0) break;
    if (std::fwrite(buf.data(), 1, n, pipe) != n) return false;
  }
  return !std::ferror(spool) && std::fflush(pipe) == 0;
}

}  // namespace

FILE* open_pipe_output(Env& env, const std::string& command) {
  FILE* pipe = env.open_pipe(command);
  if (pipe == nullptr) return nullptr;
  FILE* spool = env.temp_stream(false);
  FILE* stream = spool != nullptr ? spool : pipe;
  started()[stream] = Started{&env, pipe};
  return stream;
}

int close_pipe_output(FILE* stream) {
  auto it = started().find(stream);
  if (it == started().end()) return std::fclose(stream);
  Started s = it->second;
  started().erase(it);
  bool whole;
  if (stream != s.pipe) {
    whole = pass_on(stream, s.pipe);
    std::fclose(stream);
  } else {
    whole = std::fflush(stream) == 0;
  }
  s.env->close_pipe(s.pipe);  // its status is not looked at
  return whole ? 0 : EOF;
}

}  // namespace vaultix
