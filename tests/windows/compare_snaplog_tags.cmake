# cmake -DREFERENCE_BIN=<Linux bin dir> -DREFERENCE_SNAPLOG=<native snaplog>
#       -DBIN=<Windows bin dir> -DEMULATOR=<wine command, '|' between words>
#       -DWORK=<directory> -DEXAMPLES=<examples dir> -P compare_snaplog_tags.cmake
#
# Makes the demo's log with the Linux build (tlmhost run of the shipped
# example), puts the example tag file beside it, and has the native snaplog
# (the reference) and snaplog.exe under Wine export it the same ways: their
# standard output, and the files of --split, must be the same bytes.
foreach(var REFERENCE_BIN REFERENCE_SNAPLOG BIN EMULATOR WORK EXAMPLES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
foreach(file ${REFERENCE_BIN}/tlmhost ${REFERENCE_BIN}/snaprec.tlm ${REFERENCE_SNAPLOG})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "no reference build to compare with: ${file} is missing "
                        "(build the linux-i686 and native presets first)")
  endif()
endforeach()
string(REPLACE "|" ";" emulator "${EMULATOR}")

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/plc)
configure_file(${EXAMPLES}/SNAPREC.LST ${WORK}/plc/SNAPREC.LST COPYONLY)
configure_file(${EXAMPLES}/demo.prg ${WORK}/demo.prg COPYONLY)
configure_file(${EXAMPLES}/SNAPREC.tags.csv ${WORK}/SNAPREC.tags.csv COPYONLY)
execute_process(COMMAND ${REFERENCE_BIN}/tlmhost run --module ${REFERENCE_BIN}/snaprec.tlm
                        --path "plc\\snaprec.tlm" --program demo.prg --scans 300
                WORKING_DIRECTORY ${WORK} OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "tlmhost run of the demo in ${WORK} failed (${status})")
endif()

# compare(<name> <args...>): both snaplogs in WORK; stdout into <name>.linux
# and <name>.windows, which must match.
function(compare name)
  execute_process(COMMAND ${REFERENCE_SNAPLOG} ${ARGN} WORKING_DIRECTORY ${WORK}
                  OUTPUT_FILE ${WORK}/${name}.linux RESULT_VARIABLE linux_status)
  execute_process(COMMAND ${emulator} ${BIN}/snaplog.exe ${ARGN} WORKING_DIRECTORY ${WORK}
                  OUTPUT_FILE ${WORK}/${name}.windows RESULT_VARIABLE windows_status)
  if(NOT linux_status EQUAL 0 OR NOT windows_status EQUAL 0)
    message(FATAL_ERROR "snaplog ${ARGN}: exit ${linux_status} (Linux), ${windows_status} (Windows)")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/${name}.linux
                          ${WORK}/${name}.windows RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "snaplog ${ARGN}: the builds' outputs differ (${WORK}/${name}.*)")
  endif()
endfunction()

compare(csv csv SNAPREC.BIN)
compare(excel csv SNAPREC.BIN --excel --decimal ,)
compare(raw csv SNAPREC.BIN --raw --signed --epoch)
compare(json json SNAPREC.BIN --columns "door closed,N7:0,F8:1")
compare(tail tail SNAPREC.BIN -n 5 --sep | --decimal ,)
execute_process(COMMAND ${REFERENCE_SNAPLOG} csv SNAPREC.BIN --split hour -o split-linux
                WORKING_DIRECTORY ${WORK} OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND ${emulator} ${BIN}/snaplog.exe csv SNAPREC.BIN --split hour -o split-windows
                WORKING_DIRECTORY ${WORK} OUTPUT_QUIET ERROR_QUIET)
file(GLOB split_files RELATIVE ${WORK}/split-linux ${WORK}/split-linux/*)
file(GLOB windows_files RELATIVE ${WORK}/split-windows ${WORK}/split-windows/*)
if(NOT split_files OR NOT split_files STREQUAL windows_files)
  message(FATAL_ERROR "--split: the builds made other files (${split_files} / ${windows_files})")
endif()
foreach(f ${split_files})
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/split-linux/${f}
                          ${WORK}/split-windows/${f} RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "--split: ${f} differs between the builds")
  endif()
endforeach()
message(STATUS "snaplog.exe's exports match the native snaplog's")
