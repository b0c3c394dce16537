// vaultix-mkimage: builds a QXL.WIN image from a host folder.
#include "image/standard_streams.h"
#include "image/utf8_arguments.h"
#include "mkimage/mkimage_program.h"

int main(int argc, char** argv) {
  vaultix::hold_standard_streams();
  vaultix::Utf8Arguments args(argc, argv);
  return vaultix::mkimage::run_mkimage(args.argc(), args.argv());
}
