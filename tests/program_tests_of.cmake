# SPDX-License-Identifier: MIT
# add_program_tests_of(<preset> [FILTER <gtest filter>] [RUNNER <program>] [PROPERTIES <test properties>...])
#
# This build's tools tested by the program tests that the build of configure preset
# <preset> makes (build/<preset>, as the presets place their builds), made there first if
# need be: one build of them serves every host and the sanitizer build. RUNNER is what
# starts this build's tools (Wine, QEMU's user mode); FILTER picks the tests.
# The program tests that run a tool hundreds of times over to count what it draws, or to
# reach every entry in every way: each run is the same code on every host. The sanitizer
# build and Wine leave them out, where they took minutes and found nothing the other tests
# do not (a seeded shuffle, a few runs of random, --equal and each way to one entry, and a
# stale pair among several at a few calls of each, take their paths there; the draws of
# each host's random source are counted by the unit test
# system_draw_below.every_value_comes_about_equally_often); they run natively.
set(repeated_program_tests
    collections.random_takes_every_string_of_every_pair_equally_often
    collections.equal_takes_each_pair_equally_often_whatever_its_size
    collections.a_stale_second_pair_is_refused_at_every_call_of_random_and_today
    tpmix_options.a_full_shuffle_brings_out_every_order_of_four_about_equally_often
    tpshow_entry.an_unchanged_text_shows_every_entry
    tpshow_entry.words_inserted_in_the_middle_ask_for_a_rebuild_whichever_entry
    tpshow_entry.a_saying_appended_after_the_index_was_built_asks_for_a_rebuild
    # The storms of SIGKILLs at random moments, 300 rounds each: under the sanitizers the
    # kill at each call of every write path (kill_at_each_call) takes the same paths.
    *_kill_storm.*)

# The gtest filter of every program test but `repeated_program_tests` and the tests
# named after them, into `variable`.
function(program_tests_but_repeated variable)
  list(JOIN ARGN : others)
  list(JOIN repeated_program_tests : repeated)
  if(others)
    set(repeated "${repeated}:${others}")
  endif()
  set(${variable} "*-${repeated}" PARENT_SCOPE)
endfunction()

function(add_program_tests_of preset)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FILTER;RUNNER" "PROPERTIES")
  if(NOT arg_FILTER)
    set(arg_FILTER *)
  endif()
  add_custom_target(program_tests_of_${preset} ALL
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DPRESET=${preset}
            -P ${CMAKE_SOURCE_DIR}/cmake/build_program_tests.cmake
    COMMENT "program_tests in build/${preset}, for this build's tools"
    VERBATIM)
  add_executable(program_tests IMPORTED)
  set_target_properties(program_tests PROPERTIES IMPORTED_LOCATION ${CMAKE_SOURCE_DIR}/build/${preset}/bin/program_tests
                                                 CROSSCOMPILING_EMULATOR "")
  # Found when CTest starts, as that build may have changed them since this one was made.
  gtest_discover_tests(program_tests DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES TEST_FILTER ${arg_FILTER}
                       PROPERTIES TIMEOUT 600 ${arg_PROPERTIES})

  # The tools under test, for each program test found (see test_programs.h).
  if(TP_EMULATED_HUGE_TEXTS)
    set(huge_texts 1)
  else()
    set(huge_texts 0)
  endif()
  set(environment TP_TOOLS_DIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY} TP_TOOLS_RUNNER=${arg_RUNNER}
                  TP_EMULATED_HUGE_TEXTS=${huge_texts})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/program_tests_environment.cmake)
  file(WRITE ${script}
       "if(program_tests_TESTS)\n"
       "  set_tests_properties(\${program_tests_TESTS} PROPERTIES ENVIRONMENT \"${environment}\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
