# cmake -DREFERENCE=<Linux snaplog> -DSNAPLOG=<snaplog.exe> -DSAMPLE=<snaplog_sample.exe>
#       -DEMULATOR=<wine command, '|' between words> -DWORK=<directory>
#       -P compare_snaplog.cmake
#
# Runs the Linux snaplog (the reference) and snaplog.exe under Wine on the
# same log (snaplog_sample log) with the same arguments, each from WORK, and
# requires the same exit status and output: CSV and NDJSON byte for byte
# (written to standard output or with -o), the text of info, check and the
# messages with the Windows console's CRLF made LF, and SQLite databases with
# the same rows (snaplog_sample rows). --local runs in several zones, given
# to both as TZ (Wine sets Windows' zone from it).
foreach(var REFERENCE SNAPLOG SAMPLE EMULATOR WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
if(NOT EXISTS ${REFERENCE})
  message(FATAL_ERROR "no Linux snaplog to compare with: ${REFERENCE} is missing "
                      "(build the native preset first)")
endif()
string(REPLACE "|" ";" emulator "${EMULATOR}")

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${emulator} ${SAMPLE} log sample.bin WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "snaplog_sample log failed (${status})")
endif()

set(failures 0)

# same_output(<name> raw|text <TZ> <args>...): both builds, same results.
function(same_output name mode tz)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=${tz} ${REFERENCE} ${ARGN}
                  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE linux_status
                  OUTPUT_VARIABLE linux_out ERROR_VARIABLE linux_err)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=${tz} ${emulator} ${SNAPLOG} ${ARGN}
                  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE windows_status
                  OUTPUT_VARIABLE windows_out ERROR_VARIABLE windows_err)
  string(REPLACE "\r\n" "\n" windows_err "${windows_err}")
  if(mode STREQUAL "text")
    string(REPLACE "\r\n" "\n" windows_out "${windows_out}")
  endif()
  set(why "")
  if(NOT linux_status STREQUAL windows_status)
    string(APPEND why " exit status ${linux_status} / ${windows_status};")
  endif()
  if(NOT linux_out STREQUAL windows_out)
    file(WRITE ${WORK}/${name}.linux.out "${linux_out}")
    file(WRITE ${WORK}/${name}.windows.out "${windows_out}")
    string(APPEND why " standard output differs (${name}.*.out);")
  endif()
  if(NOT linux_err STREQUAL windows_err)
    string(APPEND why " standard error differs: [${linux_err}] / [${windows_err}];")
  endif()
  if(linux_out STREQUAL "" AND linux_err STREQUAL "")
    string(APPEND why " no output at all;")
  endif()
  if(why)
    message(SEND_ERROR "${name} (TZ=${tz} snaplog ${ARGN}):${why}")
  else()
    message(STATUS "same: ${name}")
  endif()
endfunction()

# same_file(<name> <Linux file> <Windows file>): byte for byte.
function(same_file name a b)
  file(SHA256 ${WORK}/${a} sum_a)
  file(SHA256 ${WORK}/${b} sum_b)
  if(NOT sum_a STREQUAL sum_b)
    message(SEND_ERROR "${name}: ${a} and ${b} differ")
  else()
    message(STATUS "same: ${name}")
  endif()
endfunction()

same_output(info text UTC info sample.bin)
same_output(info_quick text UTC info --quick sample.bin)
same_output(check text UTC check sample.bin)
same_output(csv raw UTC csv sample.bin)
same_output(csv_epoch_signed raw UTC csv --epoch --signed sample.bin)
same_output(csv_columns raw UTC csv --columns F8:1,N7:0,B3:0/5 sample.bin)
same_output(csv_range raw UTC csv --from 2024-03-31T00:00:00Z --to 1729990801 sample.bin)
# Local times from 2000 on: Windows has no zone history before the years its
# rules cover, and takes the earliest rules it has for 1970 (Australia had no
# summer time then).
set(since_2000 2000-01-01T00:00:00Z)
foreach(zone Europe/Berlin America/New_York Australia/Sydney Asia/Kolkata)
  string(REPLACE "/" "_" z ${zone})
  same_output(csv_local_${z} raw ${zone} csv --local --from ${since_2000} sample.bin)
  same_output(csv_local_range_${z} raw ${zone} csv --local --from 2024-03-31T01:30
              --to "2024-10-27 02:30" sample.bin)
  same_output(json_local_${z} raw ${zone} json --local --from ${since_2000} sample.bin)
endforeach()
same_output(json raw UTC json sample.bin)
same_output(json_epoch raw UTC json --epoch --signed sample.bin)
same_output(tail raw UTC tail -n 5 sample.bin)
same_output(tail_json raw UTC tail -n 3 --json sample.bin)

# Files written with -o, and databases.
execute_process(COMMAND ${REFERENCE} csv sample.bin -o linux.csv WORKING_DIRECTORY ${WORK})
execute_process(COMMAND ${emulator} ${SNAPLOG} csv sample.bin -o windows.csv
                WORKING_DIRECTORY ${WORK})
same_file(csv_file linux.csv windows.csv)
execute_process(COMMAND ${REFERENCE} json sample.bin -o linux.json WORKING_DIRECTORY ${WORK})
execute_process(COMMAND ${emulator} ${SNAPLOG} json sample.bin -o windows.json
                WORKING_DIRECTORY ${WORK})
same_file(json_file linux.json windows.json)

execute_process(COMMAND ${REFERENCE} sqlite sample.bin linux.db WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE linux_status)
execute_process(COMMAND ${emulator} ${SNAPLOG} sqlite sample.bin windows.db
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE windows_status)
foreach(db linux windows)
  execute_process(COMMAND ${emulator} ${SAMPLE} rows ${db}.db WORKING_DIRECTORY ${WORK}
                  OUTPUT_FILE ${db}.rows RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(SEND_ERROR "snaplog_sample rows ${db}.db failed (${status})")
  endif()
endforeach()
file(READ ${WORK}/linux.rows linux_rows)
if(NOT linux_status EQUAL 0 OR NOT windows_status EQUAL 0 OR linux_rows STREQUAL "")
  message(SEND_ERROR "sqlite: exit status ${linux_status} / ${windows_status}, rows [${linux_rows}]")
endif()
same_file(sqlite_rows linux.rows windows.rows)
