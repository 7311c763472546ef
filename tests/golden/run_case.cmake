cmake_minimum_required(VERSION 3.20)
# Runs the program in a scratch folder on one golden case and compares every
# expected file byte for byte; the folder must hold nothing else afterwards.
# -DEXE=<program> -DCASE=<case folder> -DWORK=<scratch folder>
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${CASE}/input.dat" DESTINATION "${WORK}")
set(stdin_file "${CASE}/stdin.txt")
if(NOT EXISTS "${stdin_file}")
  set(stdin_file /dev/null)
endif()
execute_process(COMMAND "${EXE}" WORKING_DIRECTORY "${WORK}"
  INPUT_FILE "${stdin_file}"
  OUTPUT_FILE "${WORK}/stdout" ERROR_FILE "${WORK}/stderr"
  RESULT_VARIABLE rc)
file(WRITE "${WORK}/rc" "${rc}\n")
file(GLOB expected RELATIVE "${CASE}/expected" "${CASE}/expected/*")
file(GLOB produced RELATIVE "${WORK}" "${WORK}/*")
set(failed "")
foreach(f IN LISTS expected)
  if(NOT EXISTS "${WORK}/${f}")
    list(APPEND failed "${f} (missing)")
  else()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${CASE}/expected/${f}" "${WORK}/${f}"
      RESULT_VARIABLE diff)
    if(NOT diff EQUAL 0)
      list(APPEND failed "${f} (differs)")
    endif()
  endif()
endforeach()
foreach(f IN LISTS produced)
  if(NOT f STREQUAL "input.dat" AND NOT f IN_LIST expected)
    list(APPEND failed "${f} (unexpected)")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "golden case ${CASE}: ${failed}\noutputs kept in ${WORK}")
endif()
