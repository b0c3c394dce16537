# Cross-building the programs for 64-bit Windows with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64-posix), and running what is built, tests among
# them, under Wine: cmake --preset windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VAULTIX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_CXX_COMPILER ${VAULTIX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_C_COMPILER ${VAULTIX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_RC_COMPILER ${VAULTIX_MINGW_TRIPLE}-windres)

# Libraries and headers of the target only; programs of the build host.
set(CMAKE_FIND_ROOT_PATH /usr/${VAULTIX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Each .exe runs alone: the C++ runtime and winpthreads are linked in, so
# only the system's own DLLs are asked for.
# No link time in the PE header, so that the same sources give the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")

# What is built runs on this machine under Wine (tests, discovery).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
