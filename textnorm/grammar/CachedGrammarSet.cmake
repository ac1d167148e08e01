# Writes one embedded grammar set into FOLDER, from a cache of earlier
# builds when one holds it: a second clone of the same commit (or a build
# folder made again) would otherwise spend most of a warm build making the
# same members again. The members are a function of the builder program
# and the shared libraries it runs with, so their bytes are the cache key.
#
# cmake -D BUILDER=... -D FOLDER=... -D SET=... -D MEMBERS=a.fst.gz,b.fst.gz
#       -P CachedGrammarSet.cmake
# The cache lies in $TIRLOW_GRAMMAR_CACHE when set ("off" builds without
# one), else under $XDG_CACHE_HOME (or ~/.cache) in tirlow/grammars.
cmake_minimum_required(VERSION 3.25)

foreach(required BUILDER FOLDER SET MEMBERS)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "CachedGrammarSet: ${required} is not given")
  endif()
endforeach()

string(REPLACE "," ";" MEMBERS "${MEMBERS}")
file(MAKE_DIRECTORY "${FOLDER}")

function(build_set)
  execute_process(COMMAND "${BUILDER}" --repeatable "${FOLDER}" "${SET}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "CachedGrammarSet: building the set ${SET} failed (${result})")
  endif()
endfunction()

set(root "")
if(NOT "$ENV{TIRLOW_GRAMMAR_CACHE}" STREQUAL "")
  if(NOT "$ENV{TIRLOW_GRAMMAR_CACHE}" STREQUAL "off")
    set(root "$ENV{TIRLOW_GRAMMAR_CACHE}")
  endif()
else()
  if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(root "$ENV{XDG_CACHE_HOME}/tirlow/grammars")
  elseif(NOT "$ENV{HOME}" STREQUAL "")
    set(root "$ENV{HOME}/.cache/tirlow/grammars")
  endif()
endif()
if(root STREQUAL "")
  build_set()
  return()
endif()

# The key: the builder's bytes and those of every shared library the loader
# resolves for it, in the loader's order.
file(SHA256 "${BUILDER}" key)
execute_process(COMMAND ldd "${BUILDER}" OUTPUT_VARIABLE libraries RESULT_VARIABLE lddResult ERROR_QUIET)
if(NOT lddResult EQUAL 0)
  build_set()
  return()
endif()
string(REGEX MATCHALL "=> (/[^ \n]+)" resolved "${libraries}")
foreach(entry IN LISTS resolved)
  string(REGEX REPLACE "^=> " "" library "${entry}")
  if(EXISTS "${library}")
    file(SHA256 "${library}" libraryHash)
    string(SHA256 key "${key}${libraryHash}")
  endif()
endforeach()
string(SHA256 key "${key}${SET}")
set(entryFolder "${root}/${key}")

# An entry is renamed into place whole; a member it lacks fails its copy.
if(EXISTS "${entryFolder}/complete")
  set(taken TRUE)
  foreach(member IN LISTS MEMBERS)
    file(COPY_FILE "${entryFolder}/${member}" "${FOLDER}/${member}" RESULT copied)
    if(NOT copied EQUAL 0)
      set(taken FALSE)
    endif()
  endforeach()
  if(taken)
    return()
  endif()
  # A damaged entry gives way to the one made below.
  file(REMOVE_RECURSE "${entryFolder}")
endif()

build_set()
# Kept under a private name first and renamed whole, so that a build beside
# this one never takes a half-written entry; a cache that cannot be written
# only loses the saving.
string(RANDOM LENGTH 12 suffix)
set(staging "${root}/.staging-${suffix}")
file(MAKE_DIRECTORY "${staging}")
foreach(member IN LISTS MEMBERS)
  file(COPY_FILE "${FOLDER}/${member}" "${staging}/${member}" RESULT copied)
  if(NOT copied EQUAL 0)
    file(REMOVE_RECURSE "${staging}")
    return()
  endif()
endforeach()
file(TOUCH "${staging}/complete")
# An entry another build put in place meanwhile holds the same bytes, and
# a folder is never renamed onto one that holds files.
file(RENAME "${staging}" "${entryFolder}" RESULT renamed)
if(NOT renamed EQUAL 0)
  file(REMOVE_RECURSE "${staging}")
endif()

# The cache keeps the newest entries only: about five builders' worth of
# sets, a few tens of megabytes.
set(keep 40)
file(GLOB entries LIST_DIRECTORIES true "${root}/[0-9a-f]*")
list(LENGTH entries count)
if(count GREATER keep)
  set(dated)
  foreach(entry IN LISTS entries)
    file(TIMESTAMP "${entry}/complete" stamp "%Y%m%d%H%M%S" UTC)
    if(stamp STREQUAL "")
      set(stamp "00000000000000")
    endif()
    list(APPEND dated "${stamp}|${entry}")
  endforeach()
  list(SORT dated ORDER DESCENDING)
  list(SUBLIST dated ${keep} -1 old)
  foreach(item IN LISTS old)
    string(REGEX REPLACE "^[0-9]+\\|" "" entry "${item}")
    file(REMOVE_RECURSE "${entry}")
  endforeach()
endif()
