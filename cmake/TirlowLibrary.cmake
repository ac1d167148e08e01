# Helpers that declare every library, test program and benchmark alike.

set(TIRLOW_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

# tirlow_library(NAME SOURCES ... [PUBLIC ...] [PRIVATE ...])
# A static library whose headers are included from the repository root.
function(tirlow_library NAME)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${NAME} PRIVATE ${TIRLOW_WARNINGS})
  target_link_libraries(${NAME} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()

# tirlow_tests(NAME SOURCES ... LIBS ...)
# A GoogleTest program whose cases ctest lists one by one.
function(tirlow_tests NAME)
  cmake_parse_arguments(ARG "" "LOCK" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${NAME} ${ARG_SOURCES})
  target_compile_options(${NAME} PRIVATE ${TIRLOW_WARNINGS})
  target_link_libraries(${NAME} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${NAME} PRIVATE
    TIRLOW_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TIRLOW_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Tests keep their data and caches inside the build tree, never in the
  # user's own folders. The variables are set by the program itself before
  # main: a ctest ENVIRONMENT list does not survive test discovery whole, and
  # a program run by hand then behaves as under ctest.
  set(home "${PROJECT_BINARY_DIR}/test-home")
  set(setters "")
  foreach(entry "XDG_DATA_HOME=${home}/data" "XDG_CACHE_HOME=${home}/cache" ${ARG_ENV})
    string(FIND "${entry}" "=" eq)
    if(eq LESS 1)
      message(FATAL_ERROR "tirlow_tests(${NAME}): ENV entry '${entry}' is not NAME=VALUE")
    endif()
    string(SUBSTRING "${entry}" 0 ${eq} key)
    math(EXPR from "${eq} + 1")
    string(SUBSTRING "${entry}" ${from} -1 value)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(APPEND setters "    ::setenv(\"${key}\", \"${value}\", 1);\n")
  endforeach()
  set(envSource "${CMAKE_CURRENT_BINARY_DIR}/${NAME}_environment.cpp")
  file(CONFIGURE OUTPUT "${envSource}" CONTENT
"// Generated: the test program's environment.
#include <cstdlib>
namespace {
struct TestEnvironment {
  TestEnvironment() {
${setters}  }
};
__attribute__((init_priority(101))) const TestEnvironment testEnvironment;
}
" @ONLY)
  target_sources(${NAME} PRIVATE "${envSource}")
  # LOCK names a resource the tests may not share with other tests at once
  # (the machine's JACK servers, for one).
  set(lock)
  if(ARG_LOCK)
    set(lock PROPERTIES RESOURCE_LOCK ${ARG_LOCK})
  endif()
  gtest_discover_tests(${NAME}
    DISCOVERY_TIMEOUT 120
    ${lock})
endfunction()

# tirlow_benchmark(NAME SOURCES ... LIBS ...)
function(tirlow_benchmark NAME)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${NAME} ${ARG_SOURCES})
  target_compile_options(${NAME} PRIVATE ${TIRLOW_WARNINGS})
  target_link_libraries(${NAME} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  target_compile_definitions(${NAME} PRIVATE
    TIRLOW_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TIRLOW_BINARY_DIR="${PROJECT_BINARY_DIR}")
endfunction()

include(GoogleTest)
