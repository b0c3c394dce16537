#include "shell/fault_report.h"

#include <cerrno>
#include <cstdio>

#include "image/open_image.h"

namespace vaultix {

namespace {

struct FaultEnding {
  ImageFault fault;
  bool flush_output_first;  // what the command printed goes out before the message
  int exit_status;
};

constexpr FaultEnding kEndings[] = {
    {ImageFault::kHostIo, true, 1},     {ImageFault::kNotQxl, false, 0},     {ImageFault::kUnusable, false, 0},
    {ImageFault::kDiskFull, true, 0},   {ImageFault::kFormatFill, true, 0},
};

void perror_with(const char* prefix, int err) {
  errno = err;
  std::perror(prefix);
}

}  // namespace

int report_fault(const ImageStatus& status) {
  const FaultEnding* ending = nullptr;
  for (const FaultEnding& e : kEndings)
    if (e.fault == status.fault) ending = &e;
  if (ending == nullptr) return 0;
  if (ending->flush_output_first) std::fflush(stdout);
  switch (status.fault) {
    case ImageFault::kHostIo:
      perror_with(status.path.c_str(), status.host_errno);
      break;
    case ImageFault::kNotQxl:
      std::fputs("Not a QXL file\n", stderr);
      break;
    case ImageFault::kUnusable:
      std::fprintf(stderr, "Not a usable QXL file (%u sectors per group, %u groups)\n",
                   unsigned{status.sectors_per_group}, unsigned{status.total_groups});
      break;
    case ImageFault::kDiskFull:
      std::fputs("Disk is full!\n", stderr);
      break;
    case ImageFault::kFormatFill:
      perror_with("Format", status.host_errno);
      break;
    case ImageFault::kNone:
      break;
  }
  return ending->exit_status;
}

void say_waiting(void* image) {
  const auto& img = *static_cast<const OpenImage*>(image);
  std::fprintf(stderr, "%s\n", waiting_notice(img.path).c_str());
}

}  // namespace vaultix
