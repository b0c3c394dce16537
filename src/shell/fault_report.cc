/*
 * Turns a fault's status code into a message on standard error and an exit status. kEndings
 * decides the exit status and whether standard output is flushed first; the switch in report_fault
 * picks the words, so a new fault needs both.
 */
#include "shell/fault_report.h"

#include <cerrno>
#include <cstdio>

#include "commands/command_context.h"
#include "image/open_image.h"

namespace vaultix {

namespace {

struct FaultEnding {
  StatusCode code;
  bool flush_output_first;  // what the command printed goes out before the message
  int exit_status;
};

// A code without a row here prints nothing and gives 0, even if the switch has a case for it.
constexpr FaultEnding kEndings[] = {
    {StatusCode::kHostIo, true, 1},     {StatusCode::kNotQxl, false, 0},     {StatusCode::kUnusable, false, 0},
    {StatusCode::kDiskFull, true, 0},   {StatusCode::kFormatFill, true, 0},
};

void perror_with(const char* prefix, int err) { say_host_error(prefix, err); }

}  // namespace

int report_fault(const Status& status) {
  const FaultEnding* ending = nullptr;
  for (const FaultEnding& e : kEndings)
    if (e.code == status.code) ending = &e;
  if (ending == nullptr) return 0;
  // Standard output may be buffered, so without this the message could overtake what the command
  // printed.
  if (ending->flush_output_first) std::fflush(stdout);
  switch (status.code) {
    case StatusCode::kHostIo:
      perror_with(status.path.c_str(), status.host_errno);
      break;
    case StatusCode::kNotQxl:
      std::fputs("Not a QXL file\n", stderr);
      break;
    case StatusCode::kUnusable:
      std::fprintf(stderr, "Not a usable QXL file (%u sectors per group, %u groups)\n",
                   unsigned{status.sectors_per_group}, unsigned{status.total_groups});
      break;
    case StatusCode::kDiskFull:
      std::fputs("Disk is full!\n", stderr);
      break;
    case StatusCode::kFormatFill:
      perror_with("Format", status.host_errno);
      break;
    case StatusCode::kNone:
    // These have no row in kEndings, so the early return has already taken them.
    case StatusCode::kReadOnly:  // answers, which the commands say themselves
    case StatusCode::kDamaged:
    case StatusCode::kNotFound:
      break;
  }
  return ending->exit_status;
}

void say_waiting(void* image) {
  // The cast is unchecked: `image` must point to an OpenImage.
  const auto& img = *static_cast<const OpenImage*>(image);
  std::fprintf(stderr, "%s\n", waiting_notice(img.path).c_str());
}

}  // namespace vaultix
