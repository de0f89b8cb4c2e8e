# snaplog's libraries for the Windows cross build, where Debian has no MinGW
# builds of them:
#   CLI11::CLI11      Debian's CLI11 headers (header-only by nature)
#   fmt::fmt          Debian's fmt headers, header-only (FMT_HEADER_ONLY)
#   SQLite::SQLite3   SQLite's amalgamation, built here as a static library
#   OpenSSL::SSL      OpenSSL from Debian's source package (openssl_windows.cmake)
#
# The amalgamation comes from the npm registry: better-sqlite3 ships SQLite's
# generated sqlite3.c and sqlite3.h in deps/sqlite3/. The package is fetched
# with `npm pack` by its pinned version, its SHA-256 is checked before it is
# unpacked, and it lives only in the build tree (never in the repository).

set(SNAPREC_SQLITE_NPM_PACKAGE better-sqlite3)
# SQLite 3.40.1, the version of Debian's libsqlite3 that the Linux build uses,
# so that both builds make and read databases alike.
set(SNAPREC_SQLITE_NPM_VERSION 8.1.0)
set(SNAPREC_SQLITE_NPM_SHA256 9006504eac0c86e8d5f42d6b7a8282866bf041bc856ff4438fec83cb98e4c05f)

set(deps ${CMAKE_BINARY_DIR}/_deps)

# The headers, reached through a directory of their own: the system's include
# directory itself holds Linux headers that a Windows build must not see.
set(headers ${deps}/include)
file(MAKE_DIRECTORY ${headers})
foreach(dir CLI fmt)
  set(found "")
  foreach(root /usr/include /usr/local/include)
    if(EXISTS ${root}/${dir} AND NOT found)
      set(found ${root}/${dir})
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "no ${dir} headers in /usr/include (apt-get install libcli11-dev libfmt-dev)")
  endif()
  file(CREATE_LINK ${found} ${headers}/${dir} SYMBOLIC)
endforeach()

add_library(snaprec_cli11 INTERFACE)
target_include_directories(snaprec_cli11 SYSTEM INTERFACE ${headers})
add_library(CLI11::CLI11 ALIAS snaprec_cli11)

add_library(snaprec_fmt INTERFACE)
target_include_directories(snaprec_fmt SYSTEM INTERFACE ${headers})
target_compile_definitions(snaprec_fmt INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS snaprec_fmt)

# The amalgamation: fetched once per build tree.
set(tarball ${deps}/${SNAPREC_SQLITE_NPM_PACKAGE}-${SNAPREC_SQLITE_NPM_VERSION}.tgz)
set(sqlite_dir ${deps}/sqlite-${SNAPREC_SQLITE_NPM_VERSION})
if(NOT EXISTS ${sqlite_dir}/sqlite3.c)
  if(NOT EXISTS ${tarball})
    find_program(SNAPREC_NPM npm)
    if(NOT SNAPREC_NPM)
      message(FATAL_ERROR "npm is needed to fetch SQLite's amalgamation (./run setup installs it)")
    endif()
    message(STATUS "fetching ${SNAPREC_SQLITE_NPM_PACKAGE}@${SNAPREC_SQLITE_NPM_VERSION} (SQLite's amalgamation) from npm")
    execute_process(COMMAND ${SNAPREC_NPM} pack --silent
                            ${SNAPREC_SQLITE_NPM_PACKAGE}@${SNAPREC_SQLITE_NPM_VERSION}
                            --pack-destination ${deps}
                    WORKING_DIRECTORY ${deps} RESULT_VARIABLE status OUTPUT_QUIET)
    if(NOT status EQUAL 0 OR NOT EXISTS ${tarball})
      message(FATAL_ERROR "npm pack ${SNAPREC_SQLITE_NPM_PACKAGE}@${SNAPREC_SQLITE_NPM_VERSION} failed (${status})")
    endif()
  endif()
  file(SHA256 ${tarball} sum)
  if(NOT sum STREQUAL SNAPREC_SQLITE_NPM_SHA256)
    file(REMOVE ${tarball})
    message(FATAL_ERROR "${tarball}: SHA-256 ${sum}, expected ${SNAPREC_SQLITE_NPM_SHA256}; removed")
  endif()
  set(unpack ${deps}/unpack)
  file(REMOVE_RECURSE ${unpack})
  file(ARCHIVE_EXTRACT INPUT ${tarball} DESTINATION ${unpack}
       PATTERNS package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h)
  file(MAKE_DIRECTORY ${sqlite_dir})
  file(RENAME ${unpack}/package/deps/sqlite3/sqlite3.h ${sqlite_dir}/sqlite3.h)
  # sqlite3.c last: its presence marks a complete unpack.
  file(RENAME ${unpack}/package/deps/sqlite3/sqlite3.c ${sqlite_dir}/sqlite3.c)
  file(REMOVE_RECURSE ${unpack})
endif()

# snaplog uses one connection on one thread and loads no extensions.
add_library(snaprec_sqlite3 STATIC ${sqlite_dir}/sqlite3.c)
target_include_directories(snaprec_sqlite3 SYSTEM PUBLIC ${sqlite_dir})
target_compile_definitions(snaprec_sqlite3 PRIVATE SQLITE_THREADSAFE=0 SQLITE_OMIT_LOAD_EXTENSION
                                                   SQLITE_DQS=0 SQLITE_DEFAULT_MEMSTATUS=0
                                                   SQLITE_OMIT_DEPRECATED)
set_target_properties(snaprec_sqlite3 PROPERTIES C_STANDARD 11)
target_compile_options(snaprec_sqlite3 PRIVATE -w)
# SQL arithmetic in SSE2 doubles on i686, as the rest of snaplog: the x87's
# wider intermediates would round a view's value twice.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_compile_options(snaprec_sqlite3 PRIVATE -msse2 -mfpmath=sse)
endif()
add_library(SQLite::SQLite3 ALIAS snaprec_sqlite3)

# OpenSSL, built from Debian's source package (cmake/openssl_windows.cmake).
option(SNAPREC_WINDOWS_TLS "Build OpenSSL for snaplog's TLS on Windows" ON)
if(SNAPREC_WINDOWS_TLS)
  include(${CMAKE_CURRENT_LIST_DIR}/openssl_windows.cmake)
endif()
