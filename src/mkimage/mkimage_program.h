// vaultix-mkimage: formats a new image and fills it with a host folder's
// tree in one run, the same bytes every time from the same tree.
//
// Exit status: 0 when the whole tree went in, 1 when names the image cannot
// hold or host files that could not be opened were skipped (each said on
// standard error, the image made without them), 2 for a usage error or when no image was made (it would not fit,
// IMAGE exists without -f, a host file could not be read, the image could
// not be written).
#pragma once

namespace vaultix::mkimage {

inline constexpr int kExitDone = 0;
inline constexpr int kExitSkipped = 1;
inline constexpr int kExitFailed = 2;

// Room left free beside the tree when the size is chosen: a tenth of the
// tree's groups, and never less than this many bytes.
inline constexpr unsigned kMinSlackBytes = 64 * 1024;

int run_mkimage(int argc, char** argv);

}  // namespace vaultix::mkimage
