# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (the posix-thread flavour, whose C++ runtime
# has std::thread and std::mutex). Everything is linked statically, so a clean Windows needs no MinGW
# DLL beside the executable.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CORLITH_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${CORLITH_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CORLITH_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${CORLITH_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${CORLITH_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
