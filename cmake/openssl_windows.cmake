# OpenSSL for the Windows builds of snaplog (serve's and collect's TLS): the
# version of Debian's libssl-dev that the Linux build uses, built here from
# Debian's source package, since Debian has no MinGW build of it.
#
#   OpenSSL::SSL, OpenSSL::Crypto   static libssl and libcrypto
#
# The upstream tarball and Debian's patches come from Debian's pool, pinned
# by version and SHA-256, and live only in the build tree (never in the
# repository). Debian's fixes are applied; its packaging patches (its own
# build targets, -fPIC, manual sections) are not. Only libssl and libcrypto
# are built: no tests, no engines, no legacy provider, no apps, no ciphers
# that TLS 1.2 and 1.3 here do not use. A build made once is kept under
# _deps/ by the hash of these pins and options: another configure reuses it.

set(SNAPREC_OPENSSL_VERSION 3.0.22)
set(SNAPREC_OPENSSL_DEBIAN 3.0.22-1~deb12u2)
set(SNAPREC_OPENSSL_POOL http://deb.debian.org/debian-security/pool/updates/main/o/openssl)
set(SNAPREC_OPENSSL_ORIG_SHA256 67ebca7e50d17383028045486653492195b83db95f8558709701bb47b5c1ef81)
set(SNAPREC_OPENSSL_DEBIAN_SHA256 48971306c5df8124daea7f2bd0de2be7d711e18f2f53711c11327293732e42aa)
# Debian's patches that are packaging, not OpenSSL: left out.
set(SNAPREC_OPENSSL_SKIP_PATCHES debian-targets.patch man-section.patch no-symbolic.patch pic.patch
                                 c_rehash-compat.patch)
set(SNAPREC_OPENSSL_OPTIONS
    no-shared no-tests no-engine no-legacy no-module no-dso no-ssl3 no-tls1 no-tls1_1 no-dtls
    no-comp no-srp no-idea no-camellia no-seed no-bf no-cast no-md4 no-mdc2 no-rc2 no-rc4 no-rc5
    no-whirlpool no-sm2 no-sm3 no-sm4 no-aria no-siphash no-ocb no-cms no-ts no-ocsp
    no-ui-console no-async no-des no-dsa no-ec2m no-gost no-rmd160 no-md2 no-ct no-srtp
    no-ssl-trace no-scrypt no-deprecated no-autoload-config)

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(openssl_target mingw64)
else()
  set(openssl_target mingw)
endif()

set(openssl_deps ${CMAKE_BINARY_DIR}/_deps)
set(openssl_orig ${openssl_deps}/openssl_${SNAPREC_OPENSSL_VERSION}.orig.tar.gz)
set(openssl_debian ${openssl_deps}/openssl_${SNAPREC_OPENSSL_DEBIAN}.debian.tar.xz)
string(SHA256 openssl_key "${SNAPREC_OPENSSL_ORIG_SHA256}${SNAPREC_OPENSSL_DEBIAN_SHA256}${SNAPREC_OPENSSL_SKIP_PATCHES}${SNAPREC_OPENSSL_OPTIONS}${openssl_target}${SNAPREC_MINGW_TRIPLE}")
string(SUBSTRING "${openssl_key}" 0 16 openssl_key)
set(openssl_root ${openssl_deps}/openssl-${SNAPREC_OPENSSL_VERSION}-${openssl_key})
set(openssl_src ${openssl_root}/src)
set(openssl_build ${openssl_root}/build)
set(openssl_done ${openssl_root}/built)

# Fetches `file` from the pool once, checked against `sum`.
function(snaprec_openssl_fetch file sum)
  get_filename_component(name ${file} NAME)
  if(EXISTS ${file})
    file(SHA256 ${file} have)
    if(have STREQUAL sum)
      return()
    endif()
    file(REMOVE ${file})
  endif()
  string(REPLACE "~" "%7E" url_name "${name}")
  message(STATUS "fetching ${name} from Debian's pool")
  file(DOWNLOAD ${SNAPREC_OPENSSL_POOL}/${url_name} ${file}.part STATUS status)
  list(GET status 0 code)
  if(NOT code EQUAL 0)
    file(REMOVE ${file}.part)
    message(FATAL_ERROR "${SNAPREC_OPENSSL_POOL}/${name}: ${status}")
  endif()
  file(SHA256 ${file}.part have)
  if(NOT have STREQUAL sum)
    file(REMOVE ${file}.part)
    message(FATAL_ERROR "${name}: SHA-256 ${have}, expected ${sum}; removed")
  endif()
  file(RENAME ${file}.part ${file})
endfunction()

if(NOT EXISTS ${openssl_done})
  file(MAKE_DIRECTORY ${openssl_deps})
  snaprec_openssl_fetch(${openssl_orig} ${SNAPREC_OPENSSL_ORIG_SHA256})
  snaprec_openssl_fetch(${openssl_debian} ${SNAPREC_OPENSSL_DEBIAN_SHA256})
  file(REMOVE_RECURSE ${openssl_root})
  file(MAKE_DIRECTORY ${openssl_root})
  file(ARCHIVE_EXTRACT INPUT ${openssl_orig} DESTINATION ${openssl_root})
  file(RENAME ${openssl_root}/openssl-${SNAPREC_OPENSSL_VERSION} ${openssl_src})
  file(ARCHIVE_EXTRACT INPUT ${openssl_debian} DESTINATION ${openssl_src})
  find_program(SNAPREC_PATCH patch REQUIRED)
  find_program(SNAPREC_PERL perl REQUIRED)
  file(STRINGS ${openssl_src}/debian/patches/series patches REGEX "^[^#]")
  foreach(p IN LISTS patches)
    string(STRIP "${p}" p)
    if(p STREQUAL "" OR p IN_LIST SNAPREC_OPENSSL_SKIP_PATCHES)
      continue()
    endif()
    execute_process(COMMAND ${SNAPREC_PATCH} -p1 -s -i debian/patches/${p}
                    WORKING_DIRECTORY ${openssl_src} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "Debian's ${p} does not apply to OpenSSL ${SNAPREC_OPENSSL_VERSION}")
    endif()
  endforeach()
  include(ProcessorCount)
  ProcessorCount(jobs)
  if(jobs LESS 1)
    set(jobs 2)
  elseif(jobs GREATER 6)
    set(jobs 6)
  endif()
  file(MAKE_DIRECTORY ${openssl_build})
  message(STATUS "building OpenSSL ${SNAPREC_OPENSSL_DEBIAN} for ${openssl_target} (libssl, libcrypto; a minute or two)")
  execute_process(COMMAND ${SNAPREC_PERL} ${openssl_src}/Configure ${openssl_target}
                          --cross-compile-prefix=${SNAPREC_MINGW_TRIPLE}-
                          --prefix=C:/snaplog-openssl ${SNAPREC_OPENSSL_OPTIONS}
                  WORKING_DIRECTORY ${openssl_build} RESULT_VARIABLE status
                  OUTPUT_FILE ${openssl_root}/configure.log ERROR_FILE ${openssl_root}/configure.log)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "OpenSSL's Configure failed: see ${openssl_root}/configure.log")
  endif()
  execute_process(COMMAND make -j${jobs} build_libs
                  WORKING_DIRECTORY ${openssl_build} RESULT_VARIABLE status
                  OUTPUT_FILE ${openssl_root}/make.log ERROR_FILE ${openssl_root}/make.log)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "OpenSSL's build failed: see ${openssl_root}/make.log")
  endif()
  file(WRITE ${openssl_done} "${SNAPREC_OPENSSL_DEBIAN}\n")
endif()

add_library(OpenSSL::Crypto STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION ${openssl_build}/libcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES "${openssl_build}/include;${openssl_src}/include"
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;advapi32;user32")
add_library(OpenSSL::SSL STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::SSL PROPERTIES
  IMPORTED_LOCATION ${openssl_build}/libssl.a
  INTERFACE_INCLUDE_DIRECTORIES "${openssl_build}/include;${openssl_src}/include"
  INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
