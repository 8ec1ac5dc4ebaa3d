# Run after a test program is linked (cmake -P): lists its GoogleTest suites and writes one CTest test per
# suite, `<area>.<Suite>`, which runs the program with `--gtest_filter=<Suite>.*`.
#
# Inputs: EXE (the program), AREA (its folder, the tests' label), OUT (the CTest file to write),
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
  foreach(suite IN LISTS suites)
    string(MAKE_C_IDENTIFIER "${suite}" key)
    if(NOT suite MATCHES "^([^/]+)/[^/]+$")
      list(APPEND plain "${suite}")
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
foreach(suite IN LISTS suites)
  string(MAKE_C_IDENTIFIER "${suite}" key)
  list(LENGTH tests_${key} count)
  if(count LESS_EQUAL QZL_PART_MAX)
    string(MAKE_C_IDENTIFIER "${AREA}.${suite}" entry)
    set(name_${entry} "${AREA}.${suite}")
    set(filter_${entry} "${suite}.*")
    list(APPEND entries ${entry})
    continue()
  endif()
  math(EXPR parts "(${count} + ${QZL_PART_MAX} - 1) / ${QZL_PART_MAX}")
  math(EXPR per "(${count} + ${parts} - 1) / ${parts}")
  set(part 1)
  set(index 0)
  while(index LESS count)
    list(SUBLIST tests_${key} ${index} ${per} chunk)
    string(MAKE_C_IDENTIFIER "${AREA}.${suite}#${part}" entry)
    set(name_${entry} "${AREA}.${suite}#${part}")
    list(JOIN chunk ":" filter_${entry})
    list(APPEND entries ${entry})
    math(EXPR index "${index} + ${per}")
    math(EXPR part "${part} + 1")
  endwhile()
endforeach()

# One CTest test. COST (its CPU seconds) has ctest start the longest first, so that no long
# one starts last and leaves the other cores idle at the end of the run (without it ctest starts them in
# the order they are listed until its own record of a run exists).
function(qzl_add_suite_test name filter cost)
  string(APPEND script "add_test([==[${name}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n")
  string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES LABELS ${AREA}")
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
# every longer one, runs alone.
set(QZL_SHORT_MS 2000)
set(QZL_BUNDLE_MS 6000)
set(bundle "")
set(bundle_ms 0)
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
  string(REPLACE "+${AREA}." "+" name "${name}")
  list(JOIN filters ":" filter)
  math(EXPR whole "${bundle_ms} / 1000")
  math(EXPR frac "${bundle_ms} % 1000 + 1000")
  string(SUBSTRING "${frac}" 1 3 frac)
  qzl_add_suite_test("${name}" "${filter}" "${whole}.${frac}")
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
    qzl_add_suite_test("${name_${entry}}" "${filter_${entry}}" "${cost}")
    continue()
  endif()
  math(EXPR sum "${bundle_ms} + ${ms}")
  if(NOT bundle STREQUAL "" AND sum GREATER QZL_BUNDLE_MS)
    qzl_flush_bundle()
  endif()
  list(APPEND bundle ${entry})
  math(EXPR bundle_ms "${bundle_ms} + ${ms}")
endforeach()
qzl_flush_bundle()
file(WRITE "${OUT}" "${script}")
