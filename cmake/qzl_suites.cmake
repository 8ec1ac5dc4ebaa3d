# Run after a test program is linked (cmake -P): lists its GoogleTest suites and writes one CTest test per
# suite, `<area>.<Suite>`, which runs the program with `--gtest_filter=<Suite>.*`.
#
# Inputs: EXE (the program), AREA (its folder, the tests' label), OUT (the CTest file to write),
#         TIMEOUT (seconds the listing may take).
#
# A sanitised program's start and exit (the sanitizers' set-up, the leak scan at exit) cost about as much
# as a short test; a process per suite instead of per test pays them once for the whole suite. A suite of
# more than QZL_PART_MAX tests (the end-to-end suites run every case on each chip) is split into parts of at
# most that many, `<area>.<Suite>#<n>`, each naming its tests in the filter: the longest suites then run
# side by side on a machine with cores to spare and none of them comes near the per-test timeout on a
# loaded one.

execute_process(COMMAND "${EXE}" --gtest_list_tests
                RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE errors
                TIMEOUT ${TIMEOUT})
if(NOT result EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "listing the tests of ${EXE} failed (${result}):\n${listing}\n${errors}")
endif()

set(QZL_PART_MAX 8)
set(script "")
set(suites "")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
foreach(line IN LISTS lines)
  # A suite's line starts at the first column and ends in '.', before an optional "  # TypeParam = ..."
  # comment; its tests follow indented, each before an optional "  # GetParam() = ..." comment.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_|/DISABLED_")
      set(suite "")
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "${suite}" key)
    if(NOT DEFINED tests_${key})
      list(APPEND suites "${suite}")
      set(tests_${key} "")
    endif()
  elseif(suite AND line MATCHES "^  ([^ #][^ ]*)")
    set(test "${CMAKE_MATCH_1}")
    if(NOT test MATCHES "^DISABLED_|/DISABLED_")
      list(APPEND tests_${key} "${suite}.${test}")
    endif()
  endif()
endforeach()

function(qzl_add_suite_test name filter)
  string(APPEND script "add_test([==[${name}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n")
  string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES LABELS ${AREA})\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

foreach(suite IN LISTS suites)
  string(MAKE_C_IDENTIFIER "${suite}" key)
  list(LENGTH tests_${key} count)
  if(count LESS_EQUAL QZL_PART_MAX)
    qzl_add_suite_test("${AREA}.${suite}" "${suite}.*")
    continue()
  endif()
  math(EXPR parts "(${count} + ${QZL_PART_MAX} - 1) / ${QZL_PART_MAX}")
  math(EXPR per "(${count} + ${parts} - 1) / ${parts}")
  set(part 1)
  set(index 0)
  while(index LESS count)
    list(SUBLIST tests_${key} ${index} ${per} chunk)
    list(JOIN chunk ":" filter)
    qzl_add_suite_test("${AREA}.${suite}#${part}" "${filter}")
    math(EXPR index "${index} + ${per}")
    math(EXPR part "${part} + 1")
  endwhile()
endforeach()
file(WRITE "${OUT}" "${script}")
