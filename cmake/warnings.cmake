# Warnings are errors on every target of ours (not on third-party code).
function(snaprec_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                             -Wsign-conversion -Wcast-align -Wformat=2 -Werror)
  endif()
endfunction()
