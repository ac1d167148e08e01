# Run after a test program is linked (cmake -P): lists its cases and writes
# the ctest file that runs them in shards, whole test suites packed in order
# into one process each up to SHARD_SIZE cases (a larger suite is cut into
# pieces of that size). Starting a test process costs about a quarter of a
# second of CPU (it maps some 160 shared libraries), more than most cases
# take, so one process per case spent most of the suite's time starting.
#
# Variables: PROGRAM (the test program), NAME (its target name), OUTPUT (the
# ctest file), WORKING_DIRECTORY, SHARD_SIZE, TIMEOUT (for the listing),
# CASE_TIMEOUT (seconds a case may take), LOCK (a resource lock or empty),
# LABELS (labels every shard carries besides its suites', or empty),
# SKIPS_NOT_RUN (ON: a shard in which a case skipped and none failed counts
# as not run) and SKIP_REPORT (the line the program then prints, no
# regular expression's special characters in it).

foreach(var PROGRAM NAME OUTPUT WORKING_DIRECTORY SHARD_SIZE TIMEOUT CASE_TIMEOUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "TirlowTestShards: ${var} is not set")
  endif()
endforeach()

set(ENV{OPENBLAS_NUM_THREADS} 1)
execute_process(
  COMMAND "${PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  TIMEOUT ${TIMEOUT}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listingErrors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NAME}: listing its tests failed (${result}):\n${listing}\n${listingErrors}")
endif()

# Suites in the program's order, each with its cases. Listing lines are
# "Suite." (with "  # TypeParam = …" for typed suites) and "  Case" (with
# "  # GetParam() = …" for parameterised ones).
set(suites)
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
foreach(line IN LISTS lines)
  if(line STREQUAL "" OR line MATCHES "^Running main\\(\\)")
    continue()
  endif()
  string(REGEX REPLACE " +#.*$" "" line "${line}")
  if(line MATCHES "^  +([^ ]+)$")
    if(suite STREQUAL "")
      message(FATAL_ERROR "${NAME}: a case before any suite in its listing: '${line}'")
    endif()
    list(APPEND cases_${suiteIndex} "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(LENGTH suites suiteIndex)
    list(APPEND suites "${suite}")
    set(cases_${suiteIndex})
  endif()
endforeach()

# The C library's allocator, for the test processes only (the product keeps
# its defaults). By default a block from 128 KiB up is a fresh mapping,
# zero-filled by the kernel page by page on first touch and unmapped when
# freed, and the tests' models and buffers come and go by the megabyte:
# faulting in fresh pages was a large share of the suite's CPU. Here blocks
# under 32 MiB (as far as its own sliding threshold would go) are reused
# from the heap, which is given back only past 1 GiB free, and the heap and
# the larger blocks come in transparent huge pages; the peak resident sizes
# stay as they were. Under the sanitizers their allocator replaces malloc
# and this is ignored.
set(allocator "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=1073741824:glibc.malloc.hugetlb=1")

set(content "# Generated from ${NAME}'s listing: its cases in shards.\n")
set(shard 0)
set(filter "")
set(labels "")
set(count 0)

# Writes the shard collected so far, if any.
macro(tirlow_flush_shard)
  if(count GREATER 0)
    string(LENGTH "${shard}" digits)
    set(index "${shard}")
    while(digits LESS 3)
      string(PREPEND index "0")
      math(EXPR digits "${digits} + 1")
    endwhile()
    list(GET labels 0 first)
    set(testName "${NAME}.${index}.${first}")
    list(LENGTH labels suiteCount)
    if(suiteCount GREATER 1)
      string(APPEND testName "+")
    endif()
    if(NOT LABELS STREQUAL "")
      list(APPEND labels ${LABELS})
    endif()
    # Each case may take the time one case is allowed; the limit is there to
    # end a hung shard, and three cases' worth covers the slowest suites.
    if(count LESS 3)
      math(EXPR timeout "${CASE_TIMEOUT} * ${count}")
    else()
      math(EXPR timeout "${CASE_TIMEOUT} * 3")
    endif()
    string(APPEND content
      "add_test([==[${testName}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${testName}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
      " ENVIRONMENT [==[OPENBLAS_NUM_THREADS=1;${allocator}]==] TIMEOUT ${timeout} LABELS [==[${labels}]==]")
    if(NOT LOCK STREQUAL "")
      string(APPEND content " RESOURCE_LOCK [==[${LOCK}]==]")
    endif()
    if(SKIPS_NOT_RUN)
      # ctest's skip pattern outranks the exit status: on gtest's own
      # "SKIPPED" a failed case beside a skipped one would count as not run.
      string(APPEND content " SKIP_REGULAR_EXPRESSION [==[${SKIP_REPORT}]==]")
    endif()
    string(APPEND content ")\n")
    math(EXPR shard "${shard} + 1")
    set(filter "")
    set(labels "")
    set(count 0)
  endif()
endmacro()

list(LENGTH suites suiteTotal)
if(suiteTotal EQUAL 0)
  message(FATAL_ERROR "${NAME}: the program lists no tests")
endif()
math(EXPR lastSuite "${suiteTotal} - 1")
foreach(i RANGE ${lastSuite})
  list(GET suites ${i} suite)
  list(LENGTH cases_${i} n)
  if(n EQUAL 0)
    continue()
  endif()
  if(n LESS_EQUAL SHARD_SIZE)
    math(EXPR total "${count} + ${n}")
    if(total GREATER SHARD_SIZE)
      tirlow_flush_shard()
    endif()
    if(NOT filter STREQUAL "")
      string(APPEND filter ":")
    endif()
    string(APPEND filter "${suite}.*")
    list(APPEND labels "${suite}")
    math(EXPR count "${count} + ${n}")
  else()
    # A large suite: pieces of SHARD_SIZE cases, each named case by case.
    tirlow_flush_shard()
    foreach(case IN LISTS cases_${i})
      if(NOT filter STREQUAL "")
        string(APPEND filter ":")
      endif()
      string(APPEND filter "${suite}.${case}")
      if(count EQUAL 0)
        list(APPEND labels "${suite}")
      endif()
      math(EXPR count "${count} + 1")
      if(count EQUAL SHARD_SIZE)
        tirlow_flush_shard()
      endif()
    endforeach()
    tirlow_flush_shard()
  endif()
endforeach()
tirlow_flush_shard()

file(WRITE "${OUTPUT}" "${content}")
