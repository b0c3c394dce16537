// vaultix-mount: a QXL.WIN image as a folder of the host, through FUSE.
#include "image/standard_streams.h"
#include "mount/mount_program.h"

int main(int argc, char** argv) {
  vaultix::hold_standard_streams();
  return vaultix::mount::run_mount(argc, argv);
}
