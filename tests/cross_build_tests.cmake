# SPDX-License-Identifier: MIT
# The tests of a cross build (the windows, i686 and s390x presets), run from this host
# through what stands in for the target here, CMAKE_CROSSCOMPILING_EMULATOR (Wine, or
# QEMU's user mode): the unit tests built for the target, and this host's program tests
# on the target's tools.

find_program(emulator_path ${CMAKE_CROSSCOMPILING_EMULATOR} NO_CACHE)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR OR NOT emulator_path)
  message(FATAL_ERROR "The tests of this ${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR} build run under "
                      "'${CMAKE_CROSSCOMPILING_EMULATOR}', not found on PATH (Debian: wine, or qemu-user)")
endif()

if(WIN32)
  # One Wine session for the whole run, up before any program starts under a held clock.
  add_test(NAME wine_session_start COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/wine_session.sh start)
  add_test(NAME wine_session_stop COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/wine_session.sh stop)
  set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine_session)
  set_tests_properties(wine_session_stop PROPERTIES FIXTURES_CLEANUP wine_session)
  set(host_fixture FIXTURES_REQUIRED wine_session)
  set(unit_tests_name windows_unit_tests)
else()
  set(host_fixture "")
  set(unit_tests_name ${CMAKE_SYSTEM_PROCESSOR}_unit_tests)
endif()
# The emulator comes before the program by itself (CMAKE_CROSSCOMPILING_EMULATOR). The
# unit tests run in shards (GoogleTest's own sharding, which the emulators pass on in the
# environment), side by side and each within its time limit: under Wine each read of the
# tests' in-memory files is a call to its server, and the copies through blocks of one
# byte make many. Started first, not left to run alone at the end.
set(unit_test_shards 4)
math(EXPR last_unit_test_shard "${unit_test_shards} - 1")
foreach(shard RANGE ${last_unit_test_shard})
  add_test(NAME ${unit_tests_name}_${shard} COMMAND unit_tests)
  set_tests_properties(${unit_tests_name}_${shard} PROPERTIES
    TIMEOUT 600 COST 1000 ENVIRONMENT "GTEST_TOTAL_SHARDS=${unit_test_shards};GTEST_SHARD_INDEX=${shard}"
    ${host_fixture})
endforeach()

# What of the program tests runs under QEMU's user mode as well: those whose result the
# target can change, and each tool's main path once. The rest is the same code on every
# Linux host (the safeguards, the streams, the signals, the command line, the names): it
# runs natively and under the sanitizers, in seconds where QEMU took minutes. Wine runs
# the program tests (Windows has a platform layer of its own) but the repeated ones below.
# So a new program test runs natively, under the sanitizers and under Wine, and under QEMU
# once listed here.
set(emulated_program_tests
    # Texts past 4 GiB (a 32-bit off_t) and a clock past 2038 (a 32-bit time_t).
    every_host.*
    tpbuild.indexes_a_text_over_4_gib_whose_strings_begin_below_it
    tpbuild.a_string_that_begins_at_4_gib_makes_the_index_wide
    tpshow.copies_a_string_that_runs_past_4_gib
    # The .tp file's words in the target's byte order, counts past 15 bits, entries past 31.
    texts/tpbuild_builds.* # tpbuild's main path: the .tp file byte for byte
    tpbuild.shows_a_count_above_32767_unsigned
    tpbuild.takes_65535_strings_classic_and_one_more_wide
    pairs/* # tpcheck's main path: every verdict; and tpshow's every string through each pair
    tpcheck.counts_the_entries_a_mix_moved
    texts/tpshow_edge_texts.* # tpshow's main path: every string, and single entries
    stale_and_damaged/tpshow_pairs.*
    tpshow.a_mix_of_many_strings_is_shown_in_the_mixed_order
    # The wide layout: its 64-bit words in the target's byte order, sizes past 32 bits.
    texts/wide_tpbuild.*
    wide_tpbuild_layout.an_empty_and_a_tiny_text_byte_for_byte
    wide_tpmix.shuffles_a_wide_table_whole_as_the_model_with_or_without_full
    wide_tpmix.a_wide_table_comes_out_as_the_full_shuffle_of_the_classic_one
    # The models: a mix from the clock or a seed is the same arithmetic on every host.
    tpmix.with_the_clock_held_still_prints_and_writes_what_the_model_does # tpmix's main path
    tpmix.different_seconds_can_give_the_same_classic_mix
    tpmix_options.a_full_shuffle_from_a_seed_prints_and_writes_what_the_model_does
    tpmix_options.a_seed_alone_mixes_as_the_clock_standing_at_it
    tpmix_options.a_full_shuffle_moves_the_entries_past_32767
    # Numbers on the command line past 32 bits (a 32-bit long).
    tpmix_options.a_seed_that_is_not_a_number_from_0_to_2_to_the_64_less_1_gets_the_usage_line
    tpshow.takes_an_entry_as_decimal_digits_below_the_count
    collections.entries_are_numbered_across_the_pairs_and_end_at_the_total # totals in 64 bits
    # The local date, from the clock.
    tpshow_entry.today_*
    # Wide .tp files: 64-bit counts and entries in the target's byte order and size_t, read
    # from files, pipes and journals, alone and in collections (their verdicts run as
    # pairs/wide_pairs above).
    wide_tables.*
    # tpshow's room and windows, counted in sizes that are 32 bits wide on i686.
    tpshow_gather.texts_around_the_room_s_size_give_the_strings_of_a_plain_reading
    tpshow_gather.a_string_across_the_room_s_end_comes_out_whole
    collections.today_*)
# Wine leaves out the repeated program tests (program_tests_of.cmake) and the runs of every
# filter in every way, whose platform calls the other tests make.
if(WIN32)
  program_tests_but_repeated(program_test_filter
                             collections.a_filter_keeps_the_strings_that_every_string_random_and_today_show)
else()
  list(JOIN emulated_program_tests : program_test_filter)
endif()

add_program_tests_of(${TP_PROGRAM_TESTS_PRESET} FILTER ${program_test_filter} RUNNER ${emulator_path}
                     PROPERTIES ${host_fixture})
