# Run after a test program is linked (cmake -P): lists its GoogleTest suites and writes one CTest test per
# suite, `<area>.<Suite>`, which runs the program with `--gtest_filter=<Suite>.*`.
#
# Inputs: EXE (the program), AREA (its folder, the tests' label), OUT (the CTest file to write),
#         TIMEOUT (seconds the listing may take).
#
# A sanitised program's start and exit (the sanitizers' set-up, the leak scan at exit) cost about as much
# as a short test; a process per suite instead of per test pays them once for the whole suite.

execute_process(COMMAND "${EXE}" --gtest_list_tests
                RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE errors
                TIMEOUT ${TIMEOUT})
if(NOT result EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "listing the tests of ${EXE} failed (${result}):\n${listing}\n${errors}")
endif()

set(script "")
set(suites "")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # A suite's line starts at the first column and ends in '.', before an optional "  # TypeParam = ..."
  # comment; its tests follow indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_|/DISABLED_")
      continue()
    endif()
    list(APPEND suites "${suite}")
  endif()
endforeach()
list(REMOVE_DUPLICATES suites)

foreach(suite IN LISTS suites)
  set(name "${AREA}.${suite}")
  string(APPEND script "add_test([==[${name}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n")
  string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES LABELS ${AREA})\n")
endforeach()
file(WRITE "${OUT}" "${script}")
