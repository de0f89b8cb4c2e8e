# cmake -DREFERENCE_BIN=<Linux bin dir> -DSCENARIO=<scenario .exe>
#       -DMODULE=<snaprec.tlm DLL> -DEMULATOR=<wine command, '|' between words>
#       -DWORK=<directory> -P compare_builds.cmake
#
# Runs the scenario with the Linux build and, under Wine, with the Windows
# build, each in a fresh directory under WORK, then compares the two runs.
foreach(var REFERENCE_BIN SCENARIO MODULE EMULATOR WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

set(ref_scenario ${REFERENCE_BIN}/snaprec_scenario)
set(ref_module ${REFERENCE_BIN}/snaprec.tlm)
foreach(file ${ref_scenario} ${ref_module})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "no Linux build to compare with: ${file} is missing "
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

file(REMOVE_RECURSE ${WORK})
run_step("the scenario with the Linux build" ${ref_scenario} run ${ref_module} ${WORK}/linux)
run_step("the scenario with the Windows build" ${emulator} ${SCENARIO} run ${MODULE}
         ${WORK}/windows)
run_step("the comparison of the two runs (${WORK})" ${ref_scenario} compare ${WORK}/linux
         ${WORK}/windows)
message(STATUS "the Windows build's run matches the Linux build's")
