# Starts tirlow-scripted in an empty folder for a few seconds, then quits it
# (SIGTERM is a quit): nothing may be left in that folder, and the scratch
# folder it names lies below RUNS. The scratch folder is removed afterwards.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND timeout -s TERM -k 10 4 "${PROGRAM}"
                WORKING_DIRECTORY "${WORK}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(GLOB left "${WORK}/*")
string(REGEX MATCH "scratch folder ([^\n]+)" found "${out}")
set(scratch "${CMAKE_MATCH_1}")
if(found AND NOT scratch STREQUAL "")
  string(FIND "${scratch}" "${RUNS}/" at)
  if(at EQUAL 0)
    file(REMOVE_RECURSE "${scratch}")
  endif()
endif()
file(REMOVE_RECURSE "${WORK}")
if(left)
  message(FATAL_ERROR "tirlow-scripted left ${left} in the folder it was started in")
endif()
if(NOT found)
  message(FATAL_ERROR "tirlow-scripted named no scratch folder:\n${out}\n${err}")
endif()
if(NOT at EQUAL 0)
  message(FATAL_ERROR "the scratch folder ${scratch} is not below ${RUNS}")
endif()
