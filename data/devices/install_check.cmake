# Installs a build tree into a scratch prefix and runs the installed programs
# from a working directory outside both trees, so that a program that still
# reaches into the build tree (library, device list, device database) fails.
#   cmake -DBUILD_DIR=<build tree> -DPREFIX=<scratch prefix> -DWORK_DIR=<dir>
#         -P install_check.cmake
cmake_minimum_required(VERSION 3.20)

foreach(var BUILD_DIR PREFIX WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install_check: ${var} is not set")
  endif()
endforeach()

# The installed programs must find everything from their own location: no
# search path or database directory handed in from outside.
unset(ENV{LD_LIBRARY_PATH})
unset(ENV{CONFKIT_DEVICE_DB})
set(ENV{OSTREL_INI} "")

file(REMOVE_RECURSE ${PREFIX} ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install_check: cmake --install failed (${rc}):\n${out}${err}")
endif()

# The installed layout: programs in bin/, the library and its data in lib/,
# the programming-control stores in lib/devicedb/programmer.
foreach(path bin/confconv bin/packetlens lib/libconfkit.so lib/pgm_parts.txt)
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "install_check: ${path} is missing from the install")
  endif()
endforeach()
file(GLOB stores ${PREFIX}/lib/devicedb/programmer/*_pcf)
if(NOT stores)
  message(FATAL_ERROR "install_check: no programming-control stores in lib/devicedb/programmer")
endif()
file(GLOB_RECURSE hidden LIST_DIRECTORIES false ${PREFIX}/lib/devicedb/.*)
if(hidden)
  message(FATAL_ERROR "install_check: hidden files in the installed device database: ${hidden}")
endif()

# The installed programs load the installed library, not the build tree's.
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${PREFIX}/bin/confconv ${PREFIX}/bin/packetlens
  RESOLVED_DEPENDENCIES_VAR resolved
  UNRESOLVED_DEPENDENCIES_VAR unresolved
  PRE_INCLUDE_REGEXES "^libconfkit"
  PRE_EXCLUDE_REGEXES ".*")
if(unresolved)
  message(FATAL_ERROR "install_check: unresolved libraries: ${unresolved}")
endif()
file(REAL_PATH ${PREFIX} real_prefix)
set(found_library FALSE)
foreach(library ${resolved})
  file(REAL_PATH ${library} real_library)
  string(FIND ${real_library} "${real_prefix}/" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "install_check: an installed program loads ${real_library}")
  endif()
  set(found_library TRUE)
endforeach()
if(NOT found_library)
  message(FATAL_ERROR "install_check: the installed programs do not load libconfkit")
endif()

# Runs an installed program in WORK_DIR; fails unless it exits with 0 and its
# standard output matches every regular expression given after EXPECT.
function(run_installed)
  cmake_parse_arguments(arg "" "" "COMMAND;EXPECT" ${ARGN})
  list(GET arg_COMMAND 0 program)
  list(REMOVE_AT arg_COMMAND 0)
  string(REPLACE ";" " " shown "${program} ${arg_COMMAND}")
  execute_process(COMMAND ${PREFIX}/bin/${program} ${arg_COMMAND}
    WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "install_check: '${shown}' exited with ${rc}:\n${out}${err}")
  endif()
  foreach(pattern ${arg_EXPECT})
    if(NOT out MATCHES "${pattern}")
      message(FATAL_ERROR "install_check: '${shown}' printed no match for '${pattern}':\n${out}${err}")
    endif()
  endforeach()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run_installed(COMMAND confconv devices EXPECT "^NAME " "\nHY110F780 ")
string(REGEX MATCHALL "\n" lines "${last_output}")
list(LENGTH lines line_count)
if(line_count LESS 10)
  message(FATAL_ERROR "install_check: 'confconv devices' listed only ${line_count} lines")
endif()

run_installed(COMMAND confconv lookup hy110f780c5 EXPECT "HY110F780" "die 174")

run_installed(COMMAND confconv help)
if(last_output MATCHES "\n  pcf ")
  run_installed(COMMAND confconv pcf HY110F780 EXPECT "PCF name: +hy110f780" "Records: ")
endif()

run_installed(COMMAND confconv bootdata-sample sample.o)
run_installed(COMMAND packetlens sample.o EXPECT "Region " "Settings: ")

message(STATUS "install_check: ${PREFIX} runs from ${WORK_DIR}")
