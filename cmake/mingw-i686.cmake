# i686 Windows: Debian's MinGW-w64 cross compilers (g++-mingw-w64-i686). The
# module and the host stand-in are 32-bit, as the run-time host is; the
# tools built here run on every Windows.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(SNAPREC_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
