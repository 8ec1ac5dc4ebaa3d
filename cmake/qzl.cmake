# Shared compile settings.

# A compiler cache, where the machine has one, makes rebuilds of several work trees cheap; a machine
# without it builds as before.
find_program(QZL_CCACHE ccache)
if(QZL_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QZL_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${QZL_CCACHE})
endif()

# LLVM's linker links a sanitised test program in a third of the time the default linker takes
# (scripts/test installs it); a machine without it links as before.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld QZL_HAVE_LLD)
if(QZL_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Links of the sanitised test programs take most of the memory a build needs; at most two at once keeps
# a build of several work trees on one machine within its memory.
set_property(GLOBAL PROPERTY JOB_POOLS qzl_link=2)
set(CMAKE_JOB_POOL_LINK qzl_link)

# The four libraries (the stand-in's two sides, the driver, the simulation) as shared libraries
# (`QZL_SHARED_LIBS`, the dev and tsan presets): each is linked once, and a test program links its own
# files only, against them. Linked statically, every one of the ~50 test programs carried its own copy of
# the sanitised driver, simulation and stand-in with their debug information: their links were a fifth
# of a clean build's CPU and their files 4.4 GB of the build directory. The release preset (the
# driver optimised across its files for the benchmarks) and the fuzz preset link them statically.
#
# Every file is compiled position-independent (`-fPIC`, the test programs' too): a program then reaches
# the libraries' data through its global offset table and never copies a library's variable into its own
# data (a copy relocation), where AddressSanitizer's poisoning of the variable's red zone, done by the
# library, would fall on the program's neighbouring data. The libraries bind their own functions and
# their inlining to themselves (`-fno-semantic-interposition`, `-Bsymbolic-functions`), as the static
# link did: nothing outside replaces a function of the driver.
option(QZL_SHARED_LIBS "build the stand-in, the driver and the simulation as shared libraries" OFF)
if(QZL_SHARED_LIBS)
  set(QZL_LIBRARY_KIND SHARED)
  add_compile_options(-fPIC)
else()
  set(QZL_LIBRARY_KIND STATIC)
endif()
function(qzl_library target)
  add_library(${target} ${QZL_LIBRARY_KIND} ${ARGN})
  if(QZL_SHARED_LIBS)
    target_compile_options(${target} PRIVATE -fno-semantic-interposition)
    target_link_options(${target} PRIVATE -Wl,-Bsymbolic-functions)
  endif()
endfunction()

if(QZL_SANITIZE)
  add_compile_options(-fsanitize=${QZL_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${QZL_SANITIZE})
  if(QZL_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # ThreadSanitizer does not model stand-alone fences; the stand-in's register fence is one.
    add_compile_options(-Wno-tsan)
  endif()
  if(QZL_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

# The thread-local variables of a shared library of the dev build use the initial-exec model: the
# libraries are always loaded with the program, never opened later, so each variable sits at a fixed
# offset from the thread pointer. Under the default model of position-independent code every use of one
# (the stand-in's IRQL and spin-lock count at each spin lock and pool allocation, its current thread,
# the scheduler's per-thread records) was a call of `__tls_get_addr`, which AddressSanitizer intercepts:
# an eighth of the CPU of a device's bring-up. For the libraries that have thread-locals (the stand-in's
# kernel side and the simulation); the flag would change no code of the others.
function(qzl_initial_exec_tls target)
  if(QZL_SHARED_LIBS)
    target_compile_options(${target} PRIVATE -ftls-model=initial-exec)
  endif()
endfunction()

function(qzl_strict_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-unused-parameter)
  # The dev preset's compiler holds the warning standard; the fuzz preset's compiler reports its own
  # extra warnings without stopping the fuzz build.
  if(QZL_FUZZ)
    target_compile_options(${target} PRIVATE -Wno-error)
  endif()
endfunction()

# Driver code is kernel code: no exceptions, no RTTI, strict warnings.
#
# A driver's release build optimises across its own files at link time; the platform's calls stay
# calls into the platform. `QZL_DRIVER_LTO` (the release preset's choice) compiles the driver's files
# with their intermediate code beside the machine code: the programs that link the driver with
# link-time optimisation (the benchmarks, qzl_link_time_optimised) use the former, every other
# program links the machine code as before, with the usual linker.
option(QZL_DRIVER_LTO "link-time optimisation across the driver's own files, for the benchmarks" OFF)
function(qzl_driver_flags target)
  qzl_strict_warnings(${target})
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
                         -Wno-missing-field-initializers)
  if(QZL_DRIVER_LTO AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -flto=auto -ffat-lto-objects)
  endif()
endfunction()

# A program that links the driver with link-time optimisation (GCC's link-time code needs its own
# linker plugin, which LLVM's linker does not load).
function(qzl_link_time_optimised target)
  if(QZL_DRIVER_LTO AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(${target} PRIVATE -flto=auto -fuse-ld=bfd)
  endif()
endfunction()

# GCC 12 reports out-of-bounds copies inside std::vector's own insert once it optimises (a known false
# positive of its libstdc++), and overlapping copies inside std::string; the tests and the simulator
# build byte vectors and texts that way all the time.
function(qzl_byte_vector_warnings target)
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict>)
endfunction()

# The simulated chip, firmware and air, and the stand-in (both sides), are the world a test runs the
# driver in, not what it tests: in a debug build they are compiled optimised (`QZL_WORLD_OPTIMISATION`),
# still under the preset's sanitizers and with their assertions and debug information. Unoptimised, their
# copies of frames and records through the standard containers were a large share of the tests' CPU.
# The stand-in's kernel side is compiled so too: the platform the driver calls, not the driver; its pool,
# fault points and objects through unoptimised standard containers were a fifth of a bring-up's CPU.
# The driver and the test programs keep the build type's flags.
# `-DQZL_WORLD_OPTIMISATION=` compiles them unoptimised again (for instance to step through the simulator).
#
# Optimised, they carry line tables and function names only (`QZL_WORLD_DEBUG_INFO`, `-g1`), as the test
# programs do: the sanitizers' reports and stack traces keep file and line, and what goes is the
# description of where each local variable lives through the optimised code (most of them read as
# optimised out anyway), whose tracking was a third of an optimised file's compile (sim/air/access_point.cpp:
# 45 s of CPU with -g, 32 s with -g1). Compiled unoptimised again, they get the build type's full debug
# information back; `-DQZL_WORLD_DEBUG_INFO=-g` keeps it in the optimised build too.
#
# `-O1` rather than `-O2`: the files compile a third faster (sim/fw/scan_engine.cpp and
# sim/air/access_point.cpp are the dearest files of the libraries), and the world's share of a test's
# CPU is small beside the driver's unoptimised code, the kernel and the sanitizers' runtime.
set(QZL_WORLD_OPTIMISATION "-O1" CACHE STRING "optimisation flag of the simulator and the stand-in's OS side in a debug build")
set(QZL_WORLD_DEBUG_INFO "-g1" CACHE STRING "debug information flag of the simulator and the stand-in's OS side when optimised in a debug build")
function(qzl_world_optimisation target)
  if(QZL_WORLD_OPTIMISATION)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:${QZL_WORLD_OPTIMISATION}>)
    if(QZL_WORLD_DEBUG_INFO)
      target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:${QZL_WORLD_DEBUG_INFO}>)
    endif()
  endif()
endfunction()

# The undefined-behaviour sanitizer stays on the driver, the stand-in's kernel side and the test programs;
# in a debug build the simulator and the stand-in's OS side go without it (`QZL_WORLD_UNDEFINED_SANITIZER`
# OFF) and keep AddressSanitizer. Each of its checks records where it stands (file, line, types) in data
# that points at the names: in a shared library every such pointer is a relocation the dynamic loader
# applies, on a page it writes, at every start of a test program and of the testbed (four in five of a
# library's relocations were these records; a sanitised program's start took 0.7 CPU-s, two fifths of it
# relocating, and the testbed's tests start it a few hundred times). The checks also cost these files
# compile time. `-DQZL_WORLD_UNDEFINED_SANITIZER=ON` checks the world's code for undefined behaviour too.
option(QZL_WORLD_UNDEFINED_SANITIZER "the undefined-behaviour sanitizer on the simulator and the stand-in's OS side in a debug build" OFF)
function(qzl_world_sanitizers target)
  if(QZL_SANITIZE MATCHES "undefined" AND NOT QZL_WORLD_UNDEFINED_SANITIZER)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-fno-sanitize=undefined>)
  endif()
endfunction()

# Debug information of the test programs' own files in a debug build: line tables and function
# names only (`-g1`). The sanitizers' reports and the stack traces keep file and line; what goes is the
# description of every local variable, which made up a fifth of a test file's object and a tenth of its
# compile. `-DQZL_TEST_DEBUG_INFO=-g` brings full debug information back for stepping through a test.
set(QZL_TEST_DEBUG_INFO "-g1" CACHE STRING "debug information flag of the test programs' files in a debug build")
# The undefined-behaviour sanitizer's checks of pointers off in the test programs' and the testbed's own
# files (`QZL_TEST_UNCHECKED`): whether a pointer is null or aligned at each dereference and member access,
# whether its arithmetic wraps, whether an access fits the object the compiler can see, and the dynamic
# type of each polymorphic call and cast. Test code goes through GoogleTest's assertions, fixtures and
# matchers and the standard containers' templates, where these checks sit at every step: they were two
# fifths of a test unit's compile (tests/connect: 62 s of CPU with them, 38 s without) and three fifths
# of its object. These files keep AddressSanitizer (an access outside an object or to freed memory, a
# leak) and the undefined-behaviour sanitizer's checks of values (integer overflow and shifts, array
# bounds, division by zero, bool and enum loads, a missing return, unreachable code); the driver, the
# stand-in's kernel side and their inline functions compiled there keep every check. A null dereference
# still ends the test with AddressSanitizer's report. `-DQZL_TEST_UNCHECKED=` checks everything in the
# tests too.
set(QZL_TEST_UNCHECKED "alignment,null,pointer-overflow,object-size,vptr" CACHE STRING
    "undefined-behaviour sanitizer checks left out of the test programs' files in a sanitised build")
# AddressSanitizer's checks in the test programs' and the testbed's own files are calls of its runtime
# (`QZL_TEST_ASAN_CALLS`) rather than the inline shadow test at every access: the same checks, each a
# call instead of a dozen instructions, in code whose own share of a test's CPU is under a percent (the
# driver, the stand-in and the simulated world run it). The test units, unoptimised, compile a tenth
# cheaper. The driver and the libraries keep the inline checks.
option(QZL_TEST_ASAN_CALLS "AddressSanitizer's checks as calls of its runtime in the test programs' files" ON)
function(qzl_test_sanitizers target)
  if(QZL_SANITIZE MATCHES "undefined" AND QZL_TEST_UNCHECKED)
    target_compile_options(${target} PRIVATE -fno-sanitize=${QZL_TEST_UNCHECKED})
  endif()
  if(QZL_SANITIZE MATCHES "address" AND QZL_TEST_ASAN_CALLS)
    target_compile_options(${target} PRIVATE
                           $<$<CXX_COMPILER_ID:GNU>:--param=asan-instrumentation-with-call-threshold=0>)
  endif()
endfunction()

function(qzl_test_debug_info target)
  if(QZL_TEST_DEBUG_INFO)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:${QZL_TEST_DEBUG_INFO}>)
  endif()
endfunction()

# The files of each test program and of the testbed are compiled together as one translation unit
# (CMake's unity build). Each test file paid the same headers (GoogleTest, the stand-in, the driver's
# records) and emitted the same inline and template code (containers, fixtures, GoogleTest's assertions)
# again; a batch pays and emits them once. A whole folder in one unit (`QZL_UNITY_BATCH` 0) costs a
# third less CPU than batches of eight where a folder has many files (tests/connect, 38 files: 186 s of
# CPU in five units, 106 s in one; ctrl, p2p, kshim and security alike, 534 s against 356 s in all);
# the largest unit (tests/connect) takes 1.4 GB of memory. So the names a file keeps to itself (its
# anonymous namespace, its `static` helpers) are unique within its folder: a clash is a redefinition
# error. A folder that still has one sets a batch size of its own (qzl_unity_batch) until it is renamed.
# `-DQZL_UNITY=OFF` compiles every file on its own again (for instance to check that each includes what
# it uses).
option(QZL_UNITY "compile the files of each test program, of the testbed and of the libraries in batches (unity build)" ON)
set(QZL_UNITY_BATCH "0" CACHE STRING "files per translation unit of a unity build (0: the whole folder)")
function(qzl_unity target)
  if(QZL_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QZL_UNITY_BATCH})
  endif()
endfunction()
# The four libraries compile in batches too (`QZL_LIBRARY_UNITY_BATCH` files a unit; 0 turns it off):
# each of their files paid the parse of the same headers (the driver's `adapter.h` and its records, the
# stand-in's control and the standard library) and emitted the same inline code again (a cold compile
# of the four: 812 s of CPU file by file, 456 s in batches of 16; the driver 345 s against 102 s).
# Batches rather than one unit per library keep a change to one file a small rebuild and leave two
# cores work to share (batches of 32 compiled the driver no cheaper, within the machine's noise). So the names a library file keeps to itself (its anonymous namespace, its `static` helpers and
# variables, its macros) are unique within its library, as a test folder's are; `tools/unity-names`
# (the `layout` label) lists any two files of one library that define the same such name.
set(QZL_LIBRARY_UNITY_BATCH "16" CACHE STRING "files per translation unit of the libraries' unity build (0: each file alone)")
function(qzl_library_unity target)
  if(QZL_UNITY AND TARGET ${target} AND QZL_LIBRARY_UNITY_BATCH GREATER 0)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QZL_LIBRARY_UNITY_BATCH})
    # A batch includes its files, so GCC takes a class a file defines with a member of a type from the
    # file's anonymous namespace for a header's class whose member has internal linkage; in a source
    # file it is not.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()
# A program whose files still clash when compiled together: batches of at most `batch` files (a
# smaller QZL_UNITY_BATCH other than 0 still wins).
function(qzl_unity_batch target batch)
  if(QZL_UNITY AND TARGET ${target} AND (QZL_UNITY_BATCH EQUAL 0 OR QZL_UNITY_BATCH GREATER batch))
    set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${batch})
  endif()
endfunction()

# Precompiled headers. The stand-in and the simulator (host code, not the driver) each precompile the
# standard headers their files share and the stand-in's control: a quarter of a file's compile there
# when each compiled alone. `-DQZL_PCH=OFF` parses every header in every file again (for instance to check
# that each file includes what it uses).
option(QZL_PCH "precompile the headers the stand-in's, the simulator's and the test programs' files share" ON)
set(QZL_HOST_PCH_HEADERS
    <algorithm> <array> <atomic> <cstdint> <cstdio> <cstring> <functional> <map> <memory> <mutex>
    <optional> <string> <vector> [["kshim/host/control.h"]])
function(qzl_host_precompiled_headers target)
  if(QZL_PCH)
    target_precompile_headers(${target} PRIVATE ${QZL_HOST_PCH_HEADERS})
  endif()
endfunction()

# The test programs (one unit per folder, see QZL_UNITY) share one precompiled header of GoogleTest and
# the standard headers their files include most, compiled once with the test support library and
# reused by every program (their compile flags are the same). Each of the ~50 units parsed them again:
# more than half of a small folder's compile (tests/fwevent, two files: 142,000 lines after the
# preprocessor, three quarters of them the standard library). The project's own headers stay out of it:
# with the stand-in's control and the adapter's records the header grew past 100 MB, and loading it
# cost a unit more than the parse it saved.
set(QZL_TEST_PCH_HEADERS
    <algorithm> <array> <atomic> <chrono> <cstdint> <cstdio> <cstring> <filesystem> <functional> <map>
    <memory> <mutex> <optional> <set> <sstream> <string> <thread> <vector> <gtest/gtest.h>)
function(qzl_test_precompiled_headers target)
  if(QZL_PCH)
    target_precompile_headers(${target} PRIVATE ${QZL_TEST_PCH_HEADERS})
  endif()
endfunction()
function(qzl_test_reuse_precompiled_headers target)
  if(QZL_PCH AND TARGET qzl_test_support)
    target_precompile_headers(${target} REUSE_FROM qzl_test_support)
  endif()
endfunction()

# One test program per folder under tests/; each of its GoogleTest suites is a CTest test of its own
# (cmake/qzl_suites.cmake lists them once the program is linked) with the folder's name as its label.
set(QZL_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/qzl_suites.cmake)
# Short suites share a process (see qzl_suites.cmake), after the entries' CPU seconds in
# tests/suite_times.txt (scripts/suite-times measures them); `-DQZL_SUITE_BUNDLES=OFF` runs every suite in
# a process of its own.
option(QZL_SUITE_BUNDLES "run the short test suites of a program several to a process" ON)
set(QZL_SUITE_TIMES ${CMAKE_SOURCE_DIR}/tests/suite_times.txt)
# Each test process runs on one processor of those ctest may use (ctest's PROCESSOR_AFFINITY; with
# `-j N` it hands N of them out, one to each test under way). The threads of a test (driver, stand-in,
# simulated chip and air) hand work to each other all the time; on one processor a wake-up is a switch
# of threads, across processors it is an interrupt to another processor and two schedulers' work, which
# in a virtual machine cost more than the work handed over. `-DQZL_TEST_AFFINITY=OFF` lets a test's
# threads spread over every processor again.
option(QZL_TEST_AFFINITY "run each test process on one processor of those ctest uses" ON)
function(qzl_test_area area)
  qzl_test_program(test_${area} ${area})
endfunction()
# One program for several small folders (`qzl_test_program(test_<name> <folder>...)`, listed in
# tests/CMakeLists.txt): their files compile as one unit. A small folder's unit cost more than its own
# code in what every test unit compiles again (the inline and template code of GoogleTest, the standard
# containers, the stand-in's and the simulated world's headers), and a program more in its link and in
# the listing of its suites. Each suite keeps its folder's name and label (`<folder>.<Suite>`, the folder
# of the file that defines its tests), so the folders' entries, labels and times read as before.
function(qzl_test_program exe)
  set(areas ${ARGN})
  set(sources "")
  foreach(area IN LISTS areas)
    file(GLOB area_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/*.cpp)
    list(APPEND sources ${area_sources})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${exe} ${sources})
  target_link_libraries(${exe} PRIVATE qzl_test_support GTest::gtest GTest::gmock)
  target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  qzl_strict_warnings(${exe})
  qzl_test_sanitizers(${exe})
  qzl_test_debug_info(${exe})
  qzl_unity(${exe})
  qzl_test_reuse_precompiled_headers(${exe})
  # A position-dependent program starts without the dynamic loader relocating every pointer of its
  # (sanitised, large) data first.
  target_link_options(${exe} PRIVATE -no-pie)
  qzl_byte_vector_warnings(${exe})
  set(suites_file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_suites.cmake)
  list(JOIN areas "," area_list)
  add_custom_command(TARGET ${exe} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${exe}> -D AREA=${area_list}
                             -D SOURCES=${CMAKE_CURRENT_SOURCE_DIR}
                             -D OUT=${suites_file} -D TIMEOUT=60 -D TIMES=${QZL_SUITE_TIMES}
                             -D BUNDLE=${QZL_SUITE_BUNDLES} -D AFFINITY=${QZL_TEST_AFFINITY}
                             -D GROUP=$<TARGET_PROPERTY:${exe},QZL_SUITE_GROUP> -P ${QZL_SUITES_SCRIPT}
                     VERBATIM)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${suites_file})
endfunction()

# The fuzz preset instruments every library for coverage; the targets link the fuzzer runtime.
if(QZL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
