# x86-64 Windows: Debian's MinGW-w64 cross compilers (g++-mingw-w64-x86-64),
# for snaplog alone (the module and the host stand-in are 32-bit only). Its
# tests run under Debian's 64-bit Wine (wine64), in a 64-bit prefix.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SNAPREC_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
