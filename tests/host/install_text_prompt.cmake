# The prompt in INSTALL.txt is the folder the zip unpacks into,
# snaprec-<version>: every "C:\...>" prompt of the text names it, so that the
# commands work as written once the version changes. Run with -DTEXT=path
# -DVERSION=x.y.z.
file(STRINGS "${TEXT}" lines REGEX "C:\\\\[^ ]*>")
set(folder "C:\\snaprec-${VERSION}>")
set(count 0)
foreach(line IN LISTS lines)
  string(REGEX MATCH "C:\\\\[^ ]*>" prompt "${line}")
  if(NOT prompt STREQUAL folder AND NOT prompt STREQUAL "C:\\>")
    message(FATAL_ERROR "INSTALL.txt: prompt ${prompt} is not ${folder}: ${line}")
  endif()
  math(EXPR count "${count} + 1")
endforeach()
if(count LESS 5)
  message(FATAL_ERROR "INSTALL.txt: only ${count} prompts found")
endif()
