# cmake -DREFERENCE_BIN=<Linux bin dir> -DBIN=<Windows bin dir>
#       -DEMULATOR=<wine command, '|' between words> -DWORK=<directory>
#       -DPROGRAM=<program file> -DLIST=<its address list> -P compare_builds.cmake
#
# Runs the same two sessions with the Linux build (the reference) and, under
# Wine, with the Windows build, each in a fresh directory under WORK, and
# compares what they left (snaprec_scenario compare):
#   scenario   snaprec_scenario run: the module driven step by step through
#              the host stand-in's library (console.txt and three logs)
#   run        tlmhost run of PROGRAM for 120 scans (stdout.txt, with the
#              Windows console's CRLF line ends made LF, and the log)
foreach(var REFERENCE_BIN BIN EMULATOR WORK PROGRAM LIST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

foreach(file snaprec_scenario tlmhost snaprec.tlm)
  if(NOT EXISTS ${REFERENCE_BIN}/${file})
    message(FATAL_ERROR "no Linux build to compare with: ${REFERENCE_BIN}/${file} is missing "
                        "(build the linux-i686 preset first)")
  endif()
endforeach()
string(REPLACE "|" ";" emulator "${EMULATOR}")

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status})")
  endif()
endfunction()

# run_session(<dir> <tlmhost> <module> [emulator...]): tlmhost run in <dir>,
# with the list in <dir>/plc, the module given the path plc\snaprec.tlm.
function(run_session dir tlmhost module)
  file(MAKE_DIRECTORY ${dir}/plc)
  configure_file(${LIST} ${dir}/plc/SNAPREC.LST COPYONLY)
  configure_file(${PROGRAM} ${dir}/run.prg COPYONLY)
  execute_process(COMMAND ${ARGN} ${tlmhost} run --module ${module} --path "plc\\snaprec.tlm"
                          --program run.prg --scans 120
                  WORKING_DIRECTORY ${dir} OUTPUT_VARIABLE out RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "tlmhost run in ${dir} failed (${status})")
  endif()
  string(REPLACE "\r\n" "\n" out "${out}")
  file(WRITE ${dir}/stdout.txt "${out}")
endfunction()

file(REMOVE_RECURSE ${WORK})
set(ref ${REFERENCE_BIN})

run_step("the scenario with the Linux build"
         ${ref}/snaprec_scenario run ${ref}/snaprec.tlm ${WORK}/scenario-linux)
run_step("the scenario with the Windows build"
         ${emulator} ${BIN}/snaprec_scenario.exe run ${BIN}/snaprec.tlm ${WORK}/scenario-windows)
run_step("the comparison of the scenario runs (${WORK})"
         ${ref}/snaprec_scenario compare ${WORK}/scenario-linux ${WORK}/scenario-windows)

run_session(${WORK}/run-linux ${ref}/tlmhost ${ref}/snaprec.tlm)
run_session(${WORK}/run-windows ${BIN}/tlmhost.exe ${BIN}/snaprec.tlm ${emulator})
run_step("the comparison of the tlmhost run sessions (${WORK})"
         ${ref}/snaprec_scenario compare ${WORK}/run-linux ${WORK}/run-windows)

message(STATUS "the Windows build's runs match the Linux build's")
