# SPDX-License-Identifier: MIT
# Makes program_tests in the build of configure preset PRESET, configuring that build
# first where it has not been, for another build that runs them on its own tools (see
# tests/program_tests_of.cmake). The lock keeps builds made side by side from building
# there at once.
# Run as: cmake -DSOURCE_DIR=... -DPRESET=ci -P build_program_tests.cmake
file(MAKE_DIRECTORY ${SOURCE_DIR}/build)
file(LOCK ${SOURCE_DIR}/build/${PRESET}.lock GUARD PROCESS TIMEOUT 3600)
# The calling build's make and its jobs are not that build's: it takes its own.
unset(ENV{MAKEFLAGS})
unset(ENV{MFLAGS})
unset(ENV{MAKELEVEL})
if(NOT EXISTS ${SOURCE_DIR}/build/${PRESET}/CMakeCache.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} --preset ${PRESET} WORKING_DIRECTORY ${SOURCE_DIR}
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build --preset ${PRESET} --target program_tests
                WORKING_DIRECTORY ${SOURCE_DIR} COMMAND_ERROR_IS_FATAL ANY)
