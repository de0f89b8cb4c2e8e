# What both Windows toolchains share (Debian's MinGW-w64 cross compilers):
# included by mingw-i686.cmake and mingw-x64.cmake once they have set
# SNAPREC_MINGW_TRIPLE.
#
# The posix thread model: GoogleTest needs std::mutex, which GCC 12 gives
# only with it. Everything of ours links libgcc, libstdc++ and winpthread
# statically, so the binaries import only KERNEL32 and the C run-time.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${SNAPREC_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SNAPREC_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SNAPREC_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SNAPREC_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# ctest runs the .exe files under Wine, in a prefix of the build tree that the
# tests' set-up creates (cmake/cross_tests.cmake). No dialogs: Mono and Gecko
# are not wanted, and Wine's own diagnostics are off.
set(SNAPREC_WINE_ENV WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all
                     WINEDLLOVERRIDES=mscoree,mshtml=)
set(CMAKE_CROSSCOMPILING_EMULATOR env ${SNAPREC_WINE_ENV} wine)
