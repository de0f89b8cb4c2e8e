# SNAPREC_SANITIZE: every target of the build (the module, the host stand-in,
# the tools and the tests) under AddressSanitizer and UndefinedBehaviorSanitizer.
# Any finding stops the program. The module is a library that the host
# stand-in loads at run time: it is linked against the shared sanitizer
# run-times, which the test programs (linked with the same flags) load first.
option(SNAPREC_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(SNAPREC_SANITIZE)
  if(MSVC OR WIN32)
    message(FATAL_ERROR "SNAPREC_SANITIZE needs a Linux build (gcc or clang)")
  endif()
  set(SNAPREC_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer
                             -fno-sanitize-recover=undefined)
  add_compile_options(${SNAPREC_SANITIZE_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()
