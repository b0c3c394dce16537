# The Windows test programs, built on Linux, run under Wine: ctest starts
# each through wine-run.sh, which keeps Wine quiet and runs every one in the
# one prefix of this build (build/windows/wineprefix), made on first use.
# A wineserver kept up while the tests run (`wineserver -p`, as .ci/run
# does) saves starting one per program.
find_program(VAULTIX_WINE wine)
if(NOT VAULTIX_WINE)
  message(FATAL_ERROR "wine not found: apt-get install wine64")
endif()
set(VAULTIX_WINEPREFIX ${PROJECT_BINARY_DIR}/wineprefix CACHE PATH "The Wine prefix the Windows tests run in")
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${PROJECT_BINARY_DIR}/wine-run.sh @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run.sh)
