// vaultix-mkimage: builds a QXL.WIN image from a host folder.
#include "image/standard_streams.h"
#include "mkimage/mkimage_program.h"

int main(int argc, char** argv) {
  vaultix::hold_standard_streams();
  return vaultix::mkimage::run_mkimage(argc, argv);
}
