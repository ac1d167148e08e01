# The skip report: printed where cases skipped and the rest passed, never
# where a case failed or none skipped.
# Run as: cmake -DPROBE=<tirlow_skip_report_probe> -DREPORT=<the line> -P CheckSkipReport.cmake
foreach(input PROBE REPORT)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "CheckSkipReport: ${input} is not set")
  endif()
endforeach()
# filter, whether the report is printed, whether the run passes
set(cases
  "Probe.Skips:Probe.Passes|1|1"
  "Probe.Skips|1|1"
  "Probe.Skips:Probe.Fails|0|0"
  "Probe.Skips:Probe.Passes:Probe.Fails|0|0"
  "Probe.Passes|0|1")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 filter)
  list(GET fields 1 reported)
  list(GET fields 2 passes)
  execute_process(COMMAND ${PROBE} --gtest_filter=${filter} RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  string(FIND "${output}" "${REPORT}" at)
  if(at EQUAL -1)
    set(found 0)
  else()
    set(found 1)
  endif()
  if(status EQUAL 0)
    set(passed 1)
  else()
    set(passed 0)
  endif()
  if(NOT found EQUAL reported OR NOT passed EQUAL passes)
    message(FATAL_ERROR "${filter}: report ${found} (expected ${reported}), passed ${passed} (expected ${passes}):\n${output}")
  endif()
endforeach()
