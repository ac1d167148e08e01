# Helpers that declare every library, test program and benchmark alike.

set(TIRLOW_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

# Test and benchmark programs keep line tables only: their full debug
# information was most of the build folder and of the link time.
set(TIRLOW_PROGRAM_DEBUG $<$<CONFIG:RelWithDebInfo,Debug>:-g1>)

# Test programs' own code is assertions and fixtures: at -Og it compiles in
# about 45 % of the time -O2 takes (-O1: 60 %). The libraries they test keep
# -O2, and benchmark programs keep it too.
# GCC 12 at -Og takes every std::stop_source a test declares for one that
# may be read uninitialised; the libraries, at -O2, keep the warning.
set(TIRLOW_TEST_OPTIMIZE $<$<CONFIG:RelWithDebInfo>:-Og>
    $<$<AND:$<CONFIG:RelWithDebInfo>,$<CXX_COMPILER_ID:GNU>>:-Wno-maybe-uninitialized>)

# A build for continuous integration (CI set in the environment when it is
# first configured) keeps line tables only in the libraries as well: full
# debug information is a third of a library object's compile time, and no
# one steps through CI's objects. A developer's build keeps all of it.
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" STREQUAL "false")
  set(tirlowFullDebugDefault OFF)
else()
  set(tirlowFullDebugDefault ON)
endif()
option(TIRLOW_FULL_DEBUG "Full debug information in the libraries of a RelWithDebInfo build" ${tirlowFullDebugDefault})
if(NOT TIRLOW_FULL_DEBUG)
  add_compile_options($<$<CONFIG:RelWithDebInfo,Debug>:-g1>)
endif()

# Where the benchmark programs are built for a build for continuous
# integration (TIRLOW_BENCHMARKS_IN_ALL set on, or a benchmark named as a
# target), they are compiled unoptimised and without debug information, in
# less than half the time. Everywhere else they are optimised like the
# libraries they measure.
option(TIRLOW_OPTIMIZED_BENCHMARKS "Compile the benchmark programs' own code optimised" ${tirlowFullDebugDefault})
if(TIRLOW_OPTIMIZED_BENCHMARKS)
  set(TIRLOW_BENCH_OPTIONS ${TIRLOW_PROGRAM_DEBUG})
else()
  set(TIRLOW_BENCH_OPTIONS $<$<CONFIG:RelWithDebInfo,Release,Debug>:-O0> -g0)
  # Nor do they keep the libraries' line tables there.
  set(TIRLOW_BENCH_LINK_OPTIONS -Wl,--strip-debug)
endif()

# In a build for continuous integration the libraries of the application
# and the speech package compile at -O1, in about 70 % of the time -O2
# takes: their own code does little of the suite's work. The runtime, DSP,
# noise-reducer and text-normalisation libraries, where the suite spends
# its time, keep -O2; so does every developer's build.
if(tirlowFullDebugDefault)
  set(tirlowLightDefault OFF)
else()
  set(tirlowLightDefault ON)
endif()
option(TIRLOW_LIGHT_LIBRARIES "Compile the application and speech libraries at -O1" ${tirlowLightDefault})

# gcc collects its garbage from 128 MB of heap on, each time the heap has
# doubled, and a large unity batch spends a tenth to a fifth of its compile
# time there. Where each build job (one per core this process may use, as
# scripts/build runs them) has 4 GiB of memory or more, collecting starts at
# 1 GiB: the heaviest test batches then peak at 1.9 GB instead of 1.5 GB.
# The objects come out the same.
set(tirlowHeapDefault OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  execute_process(COMMAND nproc OUTPUT_VARIABLE tirlowJobs OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE tirlowJobsResult ERROR_QUIET)
  cmake_host_system_information(RESULT tirlowMemory QUERY TOTAL_PHYSICAL_MEMORY)
  if(tirlowJobsResult EQUAL 0 AND tirlowJobs MATCHES "^[1-9][0-9]*$")
    math(EXPR tirlowMemoryPerJob "${tirlowMemory} / ${tirlowJobs}")
    if(tirlowMemoryPerJob GREATER_EQUAL 4096)
      set(tirlowHeapDefault ON)
    endif()
  endif()
endif()
option(TIRLOW_LARGE_COMPILER_HEAP "Let gcc's heap grow to 1 GiB before it collects garbage" ${tirlowHeapDefault})
if(TIRLOW_LARGE_COMPILER_HEAP AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(--param=ggc-min-heapsize=1048576)
endif()

# In a build for continuous integration every function and datum sits in a
# section of its own and each program keeps only the sections it reaches: a
# test program links the whole of the libraries it tests but calls a part of
# them, and about 120 programs made most of the build folder.
option(TIRLOW_COLLECT_SECTIONS "Leave the code a program never reaches out of it" ${tirlowLightDefault})
if(TIRLOW_COLLECT_SECTIONS)
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-Wl,--gc-sections>)
endif()

# mold links several times faster than the default linker; without it the
# build links the same, more slowly.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=mold TIRLOW_HAVE_MOLD)
if(TIRLOW_HAVE_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# Debug information goes into .dwo files beside the objects, so links do not
# copy it into every program.
option(TIRLOW_SPLIT_DWARF "Keep debug information in split DWARF files" ON)
if(TIRLOW_SPLIT_DWARF)
  # Without the name tables gcc writes by default for split DWARF, and the
  # debugger index made from them: together they were half of every program,
  # each holding those of every library it links; gdb finds names without.
  add_compile_options($<$<CONFIG:RelWithDebInfo,Debug>:-gsplit-dwarf> $<$<CONFIG:RelWithDebInfo,Debug>:-gno-pubnames>)
endif()

# The line and address tables left in each program are a third of its size
# and forty programs link them; compressed, gdb reads them the same.
check_linker_flag(CXX -Wl,--compress-debug-sections=zlib TIRLOW_HAVE_COMPRESSED_DEBUG)
if(TIRLOW_HAVE_COMPRESSED_DEBUG)
  add_link_options($<$<CONFIG:RelWithDebInfo,Debug>:-Wl,--compress-debug-sections=zlib>)
endif()

# Static libraries as thin archives, which name their objects instead of
# holding a second copy of each.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

# A compiler cache where one is installed. Paths below the checkout are taken
# relative to it and the build folder is left out of the key, so a second
# clone of the same commit in another folder hits the same entries.
option(TIRLOW_CCACHE "Compile through ccache when it is installed" ON)
find_program(TIRLOW_CCACHE_PROGRAM ccache)
if(TIRLOW_CCACHE AND TIRLOW_CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # The precompiled headers are made just before their users and carry their
  # own definitions, which the cache must be told to accept. The include files
  # are taken from the compiler's own dependency list: a miss then costs no
  # extra preprocessing of its batch (some 120 CPU-s over a cold build).
  set(launcher /usr/bin/env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=true
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime CCACHE_DEPEND=true
      ${TIRLOW_CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()

# Source paths in the code (__FILE__ in test assertions) are taken from the
# checkout's root, so objects do not depend on where the checkout lies.
add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)

# Sources compiled in batches: headers are parsed once per batch, not once
# per file.
option(TIRLOW_UNITY "Compile each target's sources in unity batches" ON)
set(TIRLOW_LIBRARY_BATCH_SIZE 16)
if(TIRLOW_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 16)
  # A batch's later files count as headers to gcc, which then warns about
  # every test fixture kept in an anonymous namespace.
  list(APPEND TIRLOW_WARNINGS $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()

# Precompiled headers for targets of more than two unity batches: the
# standard library, nlohmann-json, and GoogleTest or Qt where the target
# uses them. Only headers from outside the checkout, whose paths are the
# same in every clone.
option(TIRLOW_PCH "Precompile the common outside headers of the larger targets" ON)
set(TIRLOW_PCH_COMMON
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstring> <filesystem> <fstream>
  <functional> <limits> <map> <memory> <mutex> <optional> <set> <span> <sstream> <stdexcept>
  <stop_token> <string> <string_view> <thread> <utility> <variant> <vector>
  <nlohmann/json.hpp>)
set(TIRLOW_PCH_TESTS <gmock/gmock.h> <gtest/gtest.h>)
set(TIRLOW_PCH_QT
  <QAbstractButton> <QAccessible> <QApplication> <QCoreApplication> <QHBoxLayout> <QKeyEvent>
  <QLabel> <QLineEdit> <QLocale> <QMenu> <QObject> <QPainter> <QPointer> <QString>
  <QVBoxLayout> <QWidget>)
set(TIRLOW_PCH_QT_TESTS <QSignalSpy> <QTest>)

# tirlow_precompile(TARGET SOURCE_COUNT LIBS... [TESTS])
function(tirlow_precompile TARGET count)
  if(NOT TIRLOW_PCH OR count LESS_EQUAL 16)
    return()
  endif()
  set(libs ${ARGN})
  set(headers ${TIRLOW_PCH_COMMON})
  list(FIND libs TESTS tests)
  if(tests GREATER -1)
    list(APPEND headers ${TIRLOW_PCH_TESTS})
  endif()
  set(qt OFF)
  foreach(lib ${libs})
    if(lib MATCHES "^Qt6::" OR lib STREQUAL "TirlowApp")
      set(qt ON)
    endif()
  endforeach()
  if(qt)
    list(APPEND headers ${TIRLOW_PCH_QT})
    if(tests GREATER -1)
      list(APPEND headers ${TIRLOW_PCH_QT_TESTS})
    endif()
  endif()
  set(cxx)
  foreach(header ${headers})
    string(REPLACE ">" "$<ANGLE-R>" header "${header}")
    list(APPEND cxx "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
  target_precompile_headers(${TARGET} PRIVATE ${cxx})
endfunction()

# tirlow_test_precompile(TARGET SOURCE_COUNT LIBS...)
# Test programs without Qt share one precompiled header, made by a program
# of their options that defines no macro beyond those every test program
# has (gcc takes a header only where each macro defined when it was made is
# defined alike): the standard library, nlohmann-json and GoogleTest were
# most of the compile of a program of one or two unity batches, which made
# none of its own. gcc warns (-Winvalid-pch) and reads the headers as text
# where the header does not fit. Qt test programs, and clang's builds, keep
# one per larger program.
function(tirlow_test_precompile TARGET count)
  set(qt OFF)
  foreach(lib ${ARGN})
    if(lib MATCHES "^Qt6::" OR lib STREQUAL "TirlowApp")
      set(qt ON)
    endif()
  endforeach()
  if(NOT TIRLOW_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR qt)
    tirlow_precompile(${TARGET} ${count} ${ARGN} TESTS)
    return()
  endif()
  set(owner tirlow_test_headers)
  if(NOT TARGET ${owner})
    set(source ${PROJECT_BINARY_DIR}/generated/tirlow_test_headers.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// Generated: makes the test programs' shared precompiled header.\n")
    add_executable(${owner} ${source})
    set_property(TARGET ${owner} PROPERTY RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/generated)
    target_compile_options(${owner} PRIVATE ${TIRLOW_WARNINGS} ${TIRLOW_PROGRAM_DEBUG} ${TIRLOW_TEST_OPTIMIZE})
    target_include_directories(${owner} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${owner} PRIVATE GTest::gmock GTest::gtest_main)
    tirlow_precompile(${owner} 17 TESTS)
    tirlow_build_paths(${owner} TIRLOW_SOURCE_DIR=${PROJECT_SOURCE_DIR} TIRLOW_BINARY_DIR=${PROJECT_BINARY_DIR})
  endif()
  set_property(TARGET ${TARGET} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM ${owner})
endfunction()

# tirlow_benchmark_precompile(TARGET LIBS...)
# Benchmark programs without Qt share one precompiled header of the standard
# library, nlohmann-json and Google Benchmark, made as the test programs' is
# (tirlow_test_precompile) by a program of their options.
function(tirlow_benchmark_precompile TARGET)
  if(NOT TIRLOW_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  foreach(lib ${ARGN})
    if(lib MATCHES "^Qt6::" OR lib STREQUAL "TirlowApp")
      return()
    endif()
  endforeach()
  set(owner tirlow_benchmark_headers)
  if(NOT TARGET ${owner})
    set(source ${PROJECT_BINARY_DIR}/generated/tirlow_benchmark_headers.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// Generated: makes the benchmark programs' shared precompiled header.\nint main() { return 0; }\n")
    add_executable(${owner} ${source})
    # Made only for the benchmark programs: where they are left out of the
    # whole tree, so is it, and a benchmark named as a target still makes it.
    if(NOT TIRLOW_BENCHMARKS_IN_ALL)
      set_target_properties(${owner} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
    set_property(TARGET ${owner} PROPERTY RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/generated)
    target_include_directories(${owner} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_options(${owner} PRIVATE ${TIRLOW_WARNINGS} ${TIRLOW_BENCH_OPTIONS})
    target_link_options(${owner} PRIVATE ${TIRLOW_BENCH_LINK_OPTIONS})
    target_link_libraries(${owner} PRIVATE benchmark::benchmark)
    set(cxx)
    foreach(header ${TIRLOW_PCH_COMMON} <benchmark/benchmark.h>)
      string(REPLACE ">" "$<ANGLE-R>" header "${header}")
      list(APPEND cxx "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
    endforeach()
    target_precompile_headers(${owner} PRIVATE ${cxx})
    tirlow_build_paths(${owner} TIRLOW_SOURCE_DIR=${PROJECT_SOURCE_DIR} TIRLOW_BINARY_DIR=${PROJECT_BINARY_DIR})
  endif()
  set_property(TARGET ${TARGET} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM ${owner})
endfunction()

# tirlow_share_precompiled_headers(OWNER TARGET...)
# The TARGETs use OWNER's precompiled header instead of making their own
# copy of the same one: they must be compiled with the same options and take
# the same outside headers. gcc warns (-Winvalid-pch) and reads the headers
# as text where a header does not fit.
function(tirlow_share_precompiled_headers owner)
  # clang refuses a precompiled header on smaller differences of options
  # than gcc does; its builds (fuzzing, the syntax check) keep one per target.
  if(NOT TIRLOW_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  get_target_property(ownerHeaders ${owner} PRECOMPILE_HEADERS)
  if(NOT ownerHeaders)
    message(FATAL_ERROR "tirlow_share_precompiled_headers: ${owner} has no precompiled header")
  endif()
  list(REMOVE_DUPLICATES ownerHeaders)
  foreach(target ${ARGN})
    get_target_property(headers ${target} PRECOMPILE_HEADERS)
    list(REMOVE_DUPLICATES headers)
    if(NOT "${headers}" STREQUAL "${ownerHeaders}")
      message(FATAL_ERROR "tirlow_share_precompiled_headers: ${target} precompiles other headers than ${owner}")
    endif()
    set_property(TARGET ${target} PROPERTY PRECOMPILE_HEADERS)
    set_property(TARGET ${target} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM ${owner})
  endforeach()
endfunction()

# tirlow_lighten_generators(): in a build with light libraries, the model and
# asset generators (make_*, tirlow-scripted) compile at -Og like the test
# programs, in about a third of the time -O2 takes (-O1: half); each runs
# once per build, on small profiles, and writes the same bytes.
function(tirlow_lighten_generators)
  if(NOT TIRLOW_LIGHT_LIBRARIES)
    return()
  endif()
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE" AND target MATCHES "^(make_|tirlow-scripted$)")
        target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-Og>)
      endif()
    endforeach()
  endwhile()
endfunction()

# tirlow_split_entry(ENTRY WHERE KEY_VAR VALUE_VAR): NAME=VALUE cut at its
# first "="; WHERE names the caller in the error.
function(tirlow_split_entry entry where keyVar valueVar)
  string(FIND "${entry}" "=" eq)
  if(eq LESS 1)
    message(FATAL_ERROR "${where}: '${entry}' is not NAME=VALUE")
  endif()
  string(SUBSTRING "${entry}" 0 ${eq} key)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${entry}" ${from} -1 value)
  set(${keyVar} "${key}" PARENT_SCOPE)
  set(${valueVar} "${value}" PARENT_SCOPE)
endfunction()

# tirlow_build_paths(TARGET NAME=VALUE ...)
# Folders and files of the checkout and the build tree that TARGET's code
# names: NAME expands to tirlow_build_path("NAME") (cmake/BuildPaths.h),
# looked up at run time, so no object holds where the checkout lies and a
# compiler cache serves every clone. VALUE may hold generator expressions;
# one NAME has one VALUE throughout the build.
function(tirlow_build_paths TARGET)
  foreach(entry ${ARGN})
    tirlow_split_entry("${entry}" "tirlow_build_paths(${TARGET})" key value)
    get_property(known GLOBAL PROPERTY TIRLOW_BUILD_PATH_${key} SET)
    if(known)
      get_property(old GLOBAL PROPERTY TIRLOW_BUILD_PATH_${key})
      if(NOT old STREQUAL value)
        message(FATAL_ERROR "tirlow_build_paths(${TARGET}): ${key} is '${old}' elsewhere, not '${value}'")
      endif()
    else()
      set_property(GLOBAL PROPERTY TIRLOW_BUILD_PATH_${key} "${value}")
      set_property(GLOBAL APPEND PROPERTY TIRLOW_BUILD_PATH_NAMES ${key})
    endif()
    target_compile_definitions(${TARGET} PRIVATE "${key}=tirlow_build_path(\"${key}\")")
  endforeach()
  # With precompiled headers the declaration joins them, as gcc takes a
  # precompiled header only before any other code.
  get_target_property(pch ${TARGET} PRECOMPILE_HEADERS)
  get_target_property(reused ${TARGET} PRECOMPILE_HEADERS_REUSE_FROM)
  if(pch)
    target_precompile_headers(${TARGET} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:\"cmake/BuildPaths.h\">")
  elseif(reused)
    # The shared header, its owner's, declares it already.
  else()
    target_compile_options(${TARGET} PRIVATE "SHELL:-include ${PROJECT_SOURCE_DIR}/cmake/BuildPaths.h")
  endif()
  target_link_libraries(${TARGET} PRIVATE tirlow_build_paths)
endfunction()

# Writes the table behind tirlow_build_path(); called once all targets exist.
function(tirlow_write_build_paths)
  get_property(names GLOBAL PROPERTY TIRLOW_BUILD_PATH_NAMES)
  set(rows "")
  foreach(name IN LISTS names)
    get_property(value GLOBAL PROPERTY TIRLOW_BUILD_PATH_${name})
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(APPEND rows "    {\"${name}\", \"${value}\"},\n")
  endforeach()
  set(source ${PROJECT_BINARY_DIR}/generated/BuildPaths.cpp)
  file(GENERATE OUTPUT ${source} CONTENT
"// Generated: the build's paths by name.
#include \"cmake/BuildPaths.h\"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
struct Row {
  const char* name;
  const char* value;
};
const Row rows[] = {
${rows}    {nullptr, nullptr},
};
}  // namespace

extern \"C\" const char* tirlow_build_path(const char* name) {
  for (const Row* row = rows; row->name != nullptr; ++row) {
    if (std::strcmp(row->name, name) == 0) return row->value;
  }
  std::fprintf(stderr, \"tirlow_build_path: no path named %s\\n\", name);
  std::abort();
}
")
  add_library(tirlow_build_paths STATIC ${source})
  target_include_directories(tirlow_build_paths PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# tirlow_library(NAME SOURCES ... [PUBLIC ...] [PRIVATE ...])
# A static library whose headers are included from the repository root.
function(tirlow_library NAME)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${NAME} STATIC ${ARG_SOURCES})
  # A library's sources share more of their headers than a test program's
  # do, so a larger batch saves more: two batches of eight compile in about
  # 20 % more time than the same sixteen files as one.
  set_target_properties(${NAME} PROPERTIES UNITY_BUILD_BATCH_SIZE ${TIRLOW_LIBRARY_BATCH_SIZE})
  target_include_directories(${NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${NAME} PRIVATE ${TIRLOW_WARNINGS})
  if(TIRLOW_LIGHT_LIBRARIES AND NAME MATCHES "^(Dezerezizi|dezerezizi_|TirlowApp$|TirlowDemo$|TirlowCore$)")
    target_compile_options(${NAME} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1>)
  endif()
  target_link_libraries(${NAME} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  list(LENGTH ARG_SOURCES count)
  tirlow_precompile(${NAME} ${count} ${ARG_PUBLIC} ${ARG_PRIVATE})
endfunction()

# The sanitizer builds leave the test programs and benchmarks out of the
# whole tree's build: a sanitized test program links at over half a
# gigabyte, so scripts/test builds, runs and deletes them a few at a time.
option(TIRLOW_TESTS_IN_ALL "Build the test programs with the whole tree" ON)
# A build for continuous integration leaves them out too: it never runs
# them, and every developer's build compiles them with the tree.
option(TIRLOW_BENCHMARKS_IN_ALL "Build the benchmark programs with the whole tree" ${tirlowFullDebugDefault})

# Cases per test process at most; see cmake/TirlowTestShards.cmake.
set(TIRLOW_TEST_SHARD_SIZE 16 CACHE STRING "Test cases run in one test process at most")

# tirlow_tests(NAME SOURCES ... LIBS ... [ENV ...] [LOCK NAME] [LABELS ...]
#              [CASE_TIMEOUT SECONDS] [SKIPS_NOT_RUN])
# A GoogleTest program whose cases ctest runs in shards of whole suites,
# each shard labelled with its suites' names (ctest -L SUITE) and LABELS.
# CASE_TIMEOUT (600 unless given) is what one case may take.
# With SKIPS_NOT_RUN a shard whose case skipped (GTEST_SKIP) and none failed
# is reported as not run, never as passed: for tests that need what a
# machine may lack.
# The line a test program with SKIPS_NOT_RUN prints where some cases skipped
# and none failed (cmake/SkipReport.cpp says the same; the TirlowSkipReport
# test checks that they agree).
set(TIRLOW_SKIP_REPORT "tirlow: some cases were skipped, none failed")

function(tirlow_tests NAME)
  cmake_parse_arguments(ARG "SKIPS_NOT_RUN" "LOCK;CASE_TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  set(caseTimeout 600)
  if(ARG_CASE_TIMEOUT)
    set(caseTimeout ${ARG_CASE_TIMEOUT})
  endif()
  add_executable(${NAME} ${ARG_SOURCES})
  if(NOT TIRLOW_TESTS_IN_ALL)
    set_target_properties(${NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  target_compile_options(${NAME} PRIVATE ${TIRLOW_WARNINGS} ${TIRLOW_PROGRAM_DEBUG} ${TIRLOW_TEST_OPTIMIZE})
  target_link_libraries(${NAME} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  list(LENGTH ARG_SOURCES count)
  # The shared header is C++ only: a program with C sources keeps to its own.
  if(ARG_SOURCES MATCHES "\\.c(;|$)")
    tirlow_precompile(${NAME} ${count} ${ARG_LIBS} TESTS)
  else()
    tirlow_test_precompile(${NAME} ${count} ${ARG_LIBS})
  endif()
  tirlow_build_paths(${NAME}
    TIRLOW_SOURCE_DIR=${PROJECT_SOURCE_DIR}
    TIRLOW_BINARY_DIR=${PROJECT_BINARY_DIR})
  # Tests keep their data and caches inside the build tree, never in the
  # user's own folders. The variables are set by the program itself before
  # main: a ctest ENVIRONMENT list does not survive test discovery whole, and
  # a program run by hand then behaves as under ctest.
  # The build tree's path is read from the build-path table at run time, so
  # that this file, the same in every checkout, comes from the compiler
  # cache in a fresh clone.
  set(home "${PROJECT_BINARY_DIR}/test-home")
  # The user's own cache stays named, for tests whose downloads a second run
  # must not fetch again.
  set(setters "    if (const char* cache = std::getenv(\"XDG_CACHE_HOME\"); cache && *cache) {
      ::setenv(\"TIRLOW_USER_CACHE_HOME\", cache, 0);
    } else if (const char* user = std::getenv(\"HOME\"); user && *user) {
      ::setenv(\"TIRLOW_USER_CACHE_HOME\", Joined(user, \"/.cache\").text, 0);
    }
    const char* build = tirlow_build_path(\"TIRLOW_BINARY_DIR\");
")
  # Qt's runtime folder too: unset, Qt makes one in the temporary folder and
  # leaves it there. It must exist, private, before Qt looks at it.
  string(APPEND setters "    ::mkdir(Joined(build, \"/test-home\").text, 0700);\n")
  string(APPEND setters "    ::mkdir(Joined(build, \"/test-home/runtime\").text, 0700);\n")
  string(LENGTH "${PROJECT_BINARY_DIR}" buildLength)
  foreach(entry "XDG_DATA_HOME=${home}/data" "XDG_CACHE_HOME=${home}/cache" "XDG_RUNTIME_DIR=${home}/runtime" ${ARG_ENV})
    tirlow_split_entry("${entry}" "tirlow_tests(${NAME}): ENV" key value)
    set(base "\"\"")
    string(FIND "${value}/" "${PROJECT_BINARY_DIR}/" at)
    if(at EQUAL 0)
      string(SUBSTRING "${value}" ${buildLength} -1 value)
      set(base "build")
    endif()
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(APPEND setters "    ::setenv(\"${key}\", Joined(${base}, \"${value}\").text, 1);\n")
  endforeach()
  set(envSource "${CMAKE_CURRENT_BINARY_DIR}/${NAME}_environment.cpp")
  file(CONFIGURE OUTPUT "${envSource}" CONTENT
"// Generated: the test program's environment.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
extern \"C\" const char* tirlow_build_path(const char* name);
namespace {
// Two strings end to end, for as long as the statement lasts (setenv copies
// its value). C strings, not std::string: compiled in every test program,
// <string> made this file's compile ten times as long.
struct Joined {
  char* text;
  Joined(const char* head, const char* tail) {
    const std::size_t h = std::strlen(head), t = std::strlen(tail);
    text = static_cast<char*>(std::malloc(h + t + 1));
    if (!text) std::abort();
    std::memcpy(text, head, h);
    std::memcpy(text + h, tail, t + 1);
  }
  ~Joined() { std::free(text); }
  Joined(const Joined&) = delete;
  Joined& operator=(const Joined&) = delete;
};
struct TestEnvironment {
  TestEnvironment() {
${setters}  }
};
__attribute__((init_priority(101))) const TestEnvironment testEnvironment;
}
" @ONLY)
  target_sources(${NAME} PRIVATE "${envSource}")
  if(ARG_SKIPS_NOT_RUN)
    # Compiled once for every program that reports its skips so.
    if(NOT TARGET tirlow_skip_report)
      add_library(tirlow_skip_report OBJECT ${PROJECT_SOURCE_DIR}/cmake/SkipReport.cpp)
      target_compile_options(tirlow_skip_report PRIVATE ${TIRLOW_WARNINGS} ${TIRLOW_PROGRAM_DEBUG} ${TIRLOW_TEST_OPTIMIZE})
      target_link_libraries(tirlow_skip_report PRIVATE GTest::gtest)
    endif()
    target_sources(${NAME} PRIVATE $<TARGET_OBJECTS:tirlow_skip_report>)
  endif()
  # Loading a precompiled header takes longer than this file's compile.
  set_source_files_properties("${envSource}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
  # LOCK names a resource the tests may not share with other tests at once
  # (the machine's JACK servers, for one).
  set(lock)
  if(ARG_LOCK)
    set(lock RESOURCE_LOCK ${ARG_LOCK})
  endif()
  # The cases run in shards of whole suites (cmake/TirlowTestShards.cmake
  # says why), listed once the program is linked. OpenBLAS starts a
  # spinning thread per core when it is loaded, before any code of ours can
  # tell it that the runtime calls it on one thread only, so each shard
  # runs with one.
  set(shards "${CMAKE_CURRENT_BINARY_DIR}/${NAME}_shards.cmake")
  add_custom_command(TARGET ${NAME} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
      -D "PROGRAM=$<TARGET_FILE:${NAME}>" -D "NAME=${NAME}" -D "OUTPUT=${shards}"
      -D "WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}" -D "SHARD_SIZE=${TIRLOW_TEST_SHARD_SIZE}"
      -D TIMEOUT=120 -D CASE_TIMEOUT=${caseTimeout} -D "LOCK=${ARG_LOCK}" -D "LABELS=${ARG_LABELS}"
      -D "SKIPS_NOT_RUN=${ARG_SKIPS_NOT_RUN}" -D "SKIP_REPORT=${TIRLOW_SKIP_REPORT}"
      -P ${PROJECT_SOURCE_DIR}/cmake/TirlowTestShards.cmake
    BYPRODUCTS ${shards}
    VERBATIM)
  # The listing is made after each link: a changed shard script relinks.
  set_property(TARGET ${NAME} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/TirlowTestShards.cmake)
  set(include "${CMAKE_CURRENT_BINARY_DIR}/${NAME}_include.cmake")
  file(WRITE "${include}"
"if(EXISTS [==[${shards}]==])
  include([==[${shards}]==])
else()
  add_test([==[${NAME}_NOT_BUILT]==] [==[${NAME}_NOT_BUILT]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include}")
  set_property(GLOBAL APPEND PROPERTY TIRLOW_TEST_PROGRAMS ${NAME})
  set_property(TARGET ${NAME} PROPERTY TIRLOW_TEST_LABELS "${ARG_LABELS}")
endfunction()

# build/test-programs.txt: one line per test program, its target name, its
# file and its labels, for scripts/test to build and run them a few at a
# time.
function(tirlow_write_test_programs)
  get_property(programs GLOBAL PROPERTY TIRLOW_TEST_PROGRAMS)
  set(lines "")
  foreach(program IN LISTS programs)
    get_property(labels TARGET ${program} PROPERTY TIRLOW_TEST_LABELS)
    string(REPLACE ";" "," labels "${labels}")
    string(APPEND lines "${program} $<TARGET_FILE:${program}> ${labels}\n")
  endforeach()
  file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/test-programs.txt" CONTENT "${lines}")
endfunction()

# tirlow_benchmark(NAME SOURCES ... LIBS ...)
function(tirlow_benchmark NAME)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${NAME} ${ARG_SOURCES})
  if(NOT TIRLOW_BENCHMARKS_IN_ALL)
    set_target_properties(${NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  target_compile_options(${NAME} PRIVATE ${TIRLOW_WARNINGS} ${TIRLOW_BENCH_OPTIONS})
  target_link_options(${NAME} PRIVATE ${TIRLOW_BENCH_LINK_OPTIONS})
  target_link_libraries(${NAME} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  tirlow_benchmark_precompile(${NAME} ${ARG_LIBS})
  tirlow_build_paths(${NAME}
    TIRLOW_SOURCE_DIR=${PROJECT_SOURCE_DIR}
    TIRLOW_BINARY_DIR=${PROJECT_BINARY_DIR})
endfunction()


# tirlow_unity_skip(DIR FILE ...)
# Sources of the targets made in DIR (relative to the repository root) that
# are compiled on their own, not in a unity batch: their file-local names
# clash with those of other files.
function(tirlow_unity_skip DIR)
  set(files)
  foreach(file ${ARGN})
    list(APPEND files ${PROJECT_SOURCE_DIR}/${DIR}/${file})
  endforeach()
  set_source_files_properties(${files} DIRECTORY ${PROJECT_SOURCE_DIR}/${DIR}
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
