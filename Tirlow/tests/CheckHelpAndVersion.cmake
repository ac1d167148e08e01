# The built program asked for its usage or its version, with no display to
# open a window on: it prints them on standard output, names every form of
# the program, and exits 0 at once.
# Run as: cmake -DPROGRAM=<tirlow> -DVERSION=<x.y.z> -P CheckHelpAndVersion.cmake
set(usage "Usage: tirlow \\[PROJECT.tirlow...\\]\n.*--install-pack ID\\.\\.\\..*--list-packs.*--models DIR.*--keep-sources.*--version")
set(version "^Tirlow ${VERSION} \\([^)\n]*\\)\n$")
foreach(case "--help|${usage}" "-h|${usage}" "--version|${version}" "-V|${version}"
             "--install-pack;--help|${usage}" "--list-packs;--version|${version}" "/x/a.tirlow;--help|${usage}")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts -1 expected)
  list(REMOVE_AT parts -1)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
                          ${PROGRAM} ${parts}
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 20)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "tirlow ${parts} exited with ${code}: ${err}")
  endif()
  if(NOT out MATCHES "${expected}")
    message(FATAL_ERROR "tirlow ${parts} printed:\n${out}\nexpected to match: ${expected}")
  endif()
  if(NOT err STREQUAL "")
    message(FATAL_ERROR "tirlow ${parts} wrote to standard error: ${err}")
  endif()
endforeach()
