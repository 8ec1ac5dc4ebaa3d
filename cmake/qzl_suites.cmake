# Run after a test program is linked (cmake -P): lists its GoogleTest suites and writes one CTest test per
# suite, `<area>.<Suite>`, which runs the program with `--gtest_filter=<Suite>.*`.
#
# Inputs: EXE (the program), AREA (its folder, the tests' label; the folders of a program of several,
#         comma-separated, see qzl_test_program), SOURCES (the folder that holds the test folders),
#         OUT (the CTest file to write),
#         TIMEOUT (seconds the listing may take), TIMES (the file of the entries' CPU seconds, each
#         alone, tests/suite_times.txt), BUNDLE (ON: short entries share a process), GROUP ("instance":
#         the tests of one instantiation and parameter share a process, see below; empty: by suite),
#         AFFINITY (ON: ctest runs each entry on one processor, see QZL_TEST_AFFINITY in qzl.cmake).
#
# A sanitised program's start and exit (the sanitizers' set-up, the leak scan at exit) cost about as much
# as a short test; a process per suite instead of per test pays them once for the whole suite. A suite of
# more than QZL_PART_MAX tests (the end-to-end suites run every case on each chip) is split into parts of at
# most that many, `<area>.<Suite>#<n>`, each naming its tests in the filter: the longest suites then run
# side by side on a machine with cores to spare and none of them comes near the per-test timeout on a
# loaded one.

cmake_policy(VERSION 3.25)

execute_process(COMMAND "${EXE}" --gtest_list_tests
                RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE errors
                TIMEOUT ${TIMEOUT})
if(NOT result EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "listing the tests of ${EXE} failed (${result}):\n${listing}\n${errors}")
endif()

set(QZL_PART_MAX 8)
set(script "")
if(GROUP)
  # scripts/suite-times lists the entries again as they are grouped here.
  set(script "# group: ${GROUP}\n")
endif()

# A program of several folders: each test belongs to the folder of the file that defines it, which
# GoogleTest's listing in JSON names (`area_<Suite.Test>`).
string(REPLACE "," ";" areas "${AREA}")
list(LENGTH areas area_count)
if(area_count GREATER 1)
  if(GROUP)
    message(FATAL_ERROR "${EXE}: a program of several folders groups its tests by suite only")
  endif()
  set(script "# areas: ${AREA}\n")
  set(json_file "${OUT}.list.json")
  execute_process(COMMAND "${EXE}" --gtest_list_tests "--gtest_output=json:${json_file}"
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors TIMEOUT ${TIMEOUT})
  if(NOT result EQUAL 0 OR NOT EXISTS "${json_file}")
    file(REMOVE "${OUT}" "${json_file}")
    message(FATAL_ERROR "listing the tests of ${EXE} with their files failed (${result}):\n${errors}")
  endif()
  file(READ "${json_file}" json)
  file(REMOVE "${json_file}")
  string(JSON suite_count LENGTH "${json}" testsuites)
  math(EXPR last_suite "${suite_count} - 1")
  foreach(i RANGE 0 ${last_suite})
    if(suite_count EQUAL 0)
      break()
    endif()
    string(JSON suite_name GET "${json}" testsuites ${i} name)
    string(JSON test_count LENGTH "${json}" testsuites ${i} testsuite)
    math(EXPR last_test "${test_count} - 1")
    foreach(j RANGE 0 ${last_test})
      if(test_count EQUAL 0)
        break()
      endif()
      string(JSON test_name GET "${json}" testsuites ${i} testsuite ${j} name)
      string(JSON test_file GET "${json}" testsuites ${i} testsuite ${j} file)
      file(RELATIVE_PATH relative "${SOURCES}" "${test_file}")
      string(REGEX REPLACE "/.*$" "" test_area "${relative}")
      if(NOT test_area IN_LIST areas)
        message(FATAL_ERROR "${EXE}: ${suite_name}.${test_name} is defined in ${test_file}, outside ${AREA}")
      endif()
      string(MAKE_C_IDENTIFIER "${suite_name}.${test_name}" test_key)
      set(area_${test_key} "${test_area}")
    endforeach()
  endforeach()
endif()

# The suites of each folder (`suites`: keys of `<folder>.<Suite>`), with their tests in listing order.
# A folder's suite, `key`, is noted at its first sight with its folder; a suite whose tests lie in
# several folders (a fixture they share) is named test by test (`folders_of_<Suite>`).
macro(qzl_folder_suite folder suite_name)
  string(MAKE_C_IDENTIFIER "${folder}.${suite_name}" key)
  if(NOT DEFINED tests_${key})
    list(APPEND suites "${key}")
    set(suite_${key} "${suite_name}")
    set(area_of_${key} "${folder}")
    set(tests_${key} "")
    string(MAKE_C_IDENTIFIER "${suite_name}" suite_key)
    list(APPEND folders_of_${suite_key} "${folder}")
  endif()
endmacro()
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
    if(area_count EQUAL 1)
      qzl_folder_suite("${AREA}" "${suite}")
    endif()
  elseif(suite AND line MATCHES "^  ([^ #][^ ]*)")
    set(test "${CMAKE_MATCH_1}")
    if(NOT test MATCHES "^DISABLED_|/DISABLED_")
      if(area_count GREATER 1)
        string(MAKE_C_IDENTIFIER "${suite}.${test}" test_key)
        qzl_folder_suite("${area_${test_key}}" "${suite}")
      endif()
      list(APPEND tests_${key} "${suite}.${test}")
    endif()
  endif()
endforeach()

# The CPU seconds of each entry run alone (`<name> <seconds>` a line; `#` starts a comment). An entry the
# file does not name (a suite added since, or a part of a suite that grew past QZL_PART_MAX tests) has no
# time. It may be a long one, so it is started before every entry with a time (QZL_UNTIMED_COST): with no
# cost ctest starts it last, and a long one then runs alone at the end (45 s of a two-core run once, the
# other core idle).
set(times "")
if(TIMES AND EXISTS "${TIMES}")
  file(STRINGS "${TIMES}" times REGEX "^[^#]")
endif()
set(QZL_UNTIMED_COST 1000)
foreach(line IN LISTS times)
  if(line MATCHES "^([^ ]+) ([0-9.]+)$")
    string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" key)
    set(time_${key} "${CMAKE_MATCH_2}")
  endif()
endforeach()

# The program's entries in listing order: a suite, or a part of a long one.
#
# With GROUP "instance", the tests of a parameterised suite's instantiation `<Prefix>/<Suite>.<Test>/<Param>`
# are grouped by prefix and parameter across the suites instantiated under that prefix: one entry
# `<area>.<Prefix>/<Param>` runs them (tests/faults: the five kinds of fault of one scenario on one chip,
# which share the scenario's run without a fault). A test of another form goes with its suite as usual.
set(entries "")
if(GROUP STREQUAL "instance")
  set(plain "")
  foreach(key IN LISTS suites)
    set(suite "${suite_${key}}")
    if(NOT suite MATCHES "^([^/]+)/[^/]+$")
      list(APPEND plain "${key}")
      continue()
    endif()
    set(prefix "${CMAKE_MATCH_1}")
    foreach(test IN LISTS tests_${key})
      if(NOT test MATCHES "/([^/]+)$")
        message(FATAL_ERROR "${test}: a test of an instantiated suite without a parameter name")
      endif()
      string(MAKE_C_IDENTIFIER "${AREA}.${prefix}/${CMAKE_MATCH_1}" entry)
      if(NOT DEFINED name_${entry})
        set(name_${entry} "${AREA}.${prefix}/${CMAKE_MATCH_1}")
        set(area_${entry} "${AREA}")
        set(filter_${entry} "")
        list(APPEND entries ${entry})
      endif()
      list(APPEND filter_${entry} "${test}")
    endforeach()
  endforeach()
  foreach(entry IN LISTS entries)
    list(JOIN filter_${entry} ":" filter_${entry})
  endforeach()
  set(suites "${plain}")
endif()
foreach(key IN LISTS suites)
  set(suite "${suite_${key}}")
  set(area "${area_of_${key}}")
  list(LENGTH tests_${key} count)
  if(count LESS_EQUAL QZL_PART_MAX)
    string(MAKE_C_IDENTIFIER "${area}.${suite}" entry)
    set(name_${entry} "${area}.${suite}")
    set(area_${entry} "${area}")
    string(MAKE_C_IDENTIFIER "${suite}" suite_key)
    list(LENGTH folders_of_${suite_key} folders)
    if(folders GREATER 1)
      list(JOIN tests_${key} ":" filter_${entry})
    else()
      set(filter_${entry} "${suite}.*")
    endif()
    list(APPEND entries ${entry})
    continue()
  endif()
  math(EXPR parts "(${count} + ${QZL_PART_MAX} - 1) / ${QZL_PART_MAX}")
  math(EXPR per "(${count} + ${parts} - 1) / ${parts}")
  set(part 1)
  set(index 0)
  while(index LESS count)
    list(SUBLIST tests_${key} ${index} ${per} chunk)
    string(MAKE_C_IDENTIFIER "${area}.${suite}#${part}" entry)
    set(name_${entry} "${area}.${suite}#${part}")
    set(area_${entry} "${area}")
    list(JOIN chunk ":" filter_${entry})
    list(APPEND entries ${entry})
    math(EXPR index "${index} + ${per}")
    math(EXPR part "${part} + 1")
  endwhile()
endforeach()

# A program of several folders lists a folder's plain suites among the other folders' and its
# parameterised ones after every plain suite: each folder's entries are taken together, in their order,
# so that its short ones share processes as in a program of its own.
if(area_count GREATER 1)
  set(by_folder "")
  foreach(area IN LISTS areas)
    foreach(entry IN LISTS entries)
      if(area_${entry} STREQUAL area)
        list(APPEND by_folder ${entry})
      endif()
    endforeach()
  endforeach()
  set(entries ${by_folder})
endif()

# One CTest test. COST (its CPU seconds) has ctest start the longest first, so that no long
# one starts last and leaves the other cores idle at the end of the run (without it ctest starts them in
# the order they are listed until its own record of a run exists).
function(qzl_add_suite_test name filter cost area)
  string(APPEND script "add_test([==[${name}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n")
  string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES LABELS ${area}")
  if(AFFINITY)
    string(APPEND script " PROCESSOR_AFFINITY ON")
  endif()
  if(NOT cost STREQUAL "")
    string(APPEND script " COST ${cost}")
  endif()
  string(APPEND script ")\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

# A sanitised process's start and exit (the sanitizers' set-up, the leak scan at exit) cost little CPU
# but a loaded machine's scheduling of each start, and half of the suite's entries take under 0.1 s
# of CPU. Entries that take under QZL_SHORT_MS of CPU each share one process, in listing order, up to
# about QZL_BUNDLE_MS together, no longer than the longest entries that run alone; the bundle's name
# joins its entries' names with '+' (`ctest -R <Suite>` still finds it). An entry without a time, and
# every longer one, runs alone. A bundle holds the entries of one folder (its label).
set(QZL_SHORT_MS 2000)
set(QZL_BUNDLE_MS 6000)
set(bundle "")
set(bundle_ms 0)
set(bundle_area "")
function(qzl_flush_bundle)
  list(LENGTH bundle n)
  if(n EQUAL 0)
    return()
  endif()
  set(names "")
  set(filters "")
  foreach(entry IN LISTS bundle)
    list(APPEND names "${name_${entry}}")
    list(APPEND filters "${filter_${entry}}")
  endforeach()
  list(JOIN names "+" name)
  string(REPLACE "+${bundle_area}." "+" name "${name}")
  list(JOIN filters ":" filter)
  math(EXPR whole "${bundle_ms} / 1000")
  math(EXPR frac "${bundle_ms} % 1000 + 1000")
  string(SUBSTRING "${frac}" 1 3 frac)
  qzl_add_suite_test("${name}" "${filter}" "${whole}.${frac}" "${bundle_area}")
  set(script "${script}" PARENT_SCOPE)
  set(bundle "" PARENT_SCOPE)
  set(bundle_ms 0 PARENT_SCOPE)
endfunction()

foreach(entry IN LISTS entries)
  set(ms "")
  if(DEFINED time_${entry})
    # Seconds with up to three decimals to whole milliseconds.
    if(time_${entry} MATCHES "^([0-9]+)(\\.([0-9]*))?$")
      set(whole "${CMAKE_MATCH_1}")
      set(frac "${CMAKE_MATCH_3}000")
      string(SUBSTRING "${frac}" 0 3 frac)
      string(REGEX REPLACE "^0+([0-9])" "\\1" frac "${frac}")
      math(EXPR ms "${whole} * 1000 + ${frac}")
    endif()
  endif()
  if(NOT BUNDLE OR ms STREQUAL "" OR NOT ms LESS QZL_SHORT_MS)
    qzl_flush_bundle()
    set(cost "")
    if(DEFINED time_${entry})
      set(cost "${time_${entry}}")
    else()
      set(cost ${QZL_UNTIMED_COST})
    endif()
    qzl_add_suite_test("${name_${entry}}" "${filter_${entry}}" "${cost}" "${area_${entry}}")
    continue()
  endif()
  math(EXPR sum "${bundle_ms} + ${ms}")
  if(NOT bundle STREQUAL "" AND (sum GREATER QZL_BUNDLE_MS OR NOT bundle_area STREQUAL "${area_${entry}}"))
    qzl_flush_bundle()
  endif()
  set(bundle_area "${area_${entry}}")
  list(APPEND bundle ${entry})
  math(EXPR bundle_ms "${bundle_ms} + ${ms}")
endforeach()
qzl_flush_bundle()
file(WRITE "${OUT}" "${script}")
