# Test programs: GoogleTest, one precompiled header for all of them, the source and program folders,
# and ctest registration (a whole program per entry, or case by case).
#
# Costs, measured on test files of the sanitizer build: code generation for the many small functions a
# test file expands to is most of an object, so the test programs' own code (not the code under test)
# builds at -O0: a test batch compiles in about 70 % of its -Og time (which cut a third from -O1), with
# the sanitizers' checks all there. The peers and fakes the whole-program cases start stay at -Og
# (NRV_TEST_CODE_OPTIONS): they serve the agent for the whole of a case. Parsing the GoogleTest and
# standard headers is a quarter to a third of what remains, so every test program reuses one precompiled
# header rather than building its own.
#
# The folders of the sources and of the built programs reach a test as NRV_SOURCE_DIR / NRV_BIN_DIR;
# NRV_LAY_CACHE lets sandbox/lay copy a laid template instead of laying every root anew. The test
# program sets the three in its own environment at start (a value already set wins), so that they reach
# the scripts it runs whether it runs under ctest or alone.
# They are not compiled into every test object: an absolute path on the command line makes each object
# of a clone in another folder a compiler-cache miss. One small object (tests/support/test_dirs.cpp)
# holds them, and the macros call it.

# Number of ctest slots a test that keeps a core busy takes: ctest runs twice as many tests as there are
# cores because most wait on child processes, sockets and timers; a busy one counts as a whole core.
set(NRV_CPU_TEST_SLOTS 2)

set(nrv_test_dirs_h ${CMAKE_SOURCE_DIR}/tests/support/test_dirs.h)
# An object library, so that every test program gets the object (and the environment it sets) whether
# or not it names the folders.
add_library(nrv_test_dirs OBJECT ${CMAKE_SOURCE_DIR}/tests/support/test_dirs.cpp)
# It settles the program's temporary folder at its start by the rule of who may change a path.
target_link_libraries(nrv_test_dirs PUBLIC libs_rootpath)
# The sandbox template is laid at its own path, a root: build-test/lay-cache/<key>. Where the build
# folder's real path holds a blank or a shell character (a clone in such a folder), which the programs it
# runs refuse in a root, or where that path is longer than a root may be (kNrvRootMaxLen), no folder is
# compiled in (cmake/nrv_lay_cache.cmake): scripts/test and scripts/test-tsan, which read lay-cache.path
# (empty then), lay it in the run's temporary folder and name it in NRV_LAY_CACHE; a test program run
# alone makes one of its own there (tests/support/test_dirs.cpp).
include(${CMAKE_SOURCE_DIR}/cmake/nrv_lay_cache.cmake)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/libs/rootpath/root_limits.h)
nrv_lay_cache_dir("${CMAKE_BINARY_DIR}" "${CMAKE_SOURCE_DIR}/libs/rootpath/root_limits.h" NRV_LAY_CACHE_DIR)
file(WRITE "${CMAKE_BINARY_DIR}/lay-cache.path" "${NRV_LAY_CACHE_DIR}\n")
target_compile_definitions(nrv_test_dirs PRIVATE NRV_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                           NRV_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
                           NRV_TEST_LAY_CACHE="${NRV_LAY_CACHE_DIR}")
# Header-only helpers of tests/support (a temp sandbox root, ...), for the test programs that name them in
# TEST_DEPS: only those get the include folder, so the others' compile lines (and cache keys) stay as
# they are.
add_library(nrv_test_support INTERFACE)
target_include_directories(nrv_test_support INTERFACE ${CMAKE_SOURCE_DIR}/tests/support)

# Host of the shared precompiled header; its one source is generated and empty.
set(nrv_pch_src ${CMAKE_BINARY_DIR}/nrv_test_pch.cpp)
if(NOT EXISTS ${nrv_pch_src})
  file(WRITE ${nrv_pch_src} "// Host of the test programs' shared precompiled header.\n")
endif()
set(NRV_TEST_CODE_OPTIONS -Og)
set(NRV_TEST_PROGRAM_OPTIONS -O0)
add_library(nrv_test_pch OBJECT ${nrv_pch_src})
target_link_libraries(nrv_test_pch PRIVATE GTest::gtest)
target_compile_options(nrv_test_pch PRIVATE ${NRV_TEST_PROGRAM_OPTIONS})
target_precompile_headers(nrv_test_pch PRIVATE <gtest/gtest.h> <string> <vector> <thread> <chrono> <atomic>
                          <functional> <memory> <fstream> <sstream>)
# The header is over 100 MB; a compiler cache would hash all of it for every test object it serves.
# Its checksum beside it (ccache's pch_external_checksum, set by scripts/test) is hashed instead: remade
# whenever the header is, and ahead of every object that uses it (nrv_test_uses_pch).
# GCC names the header .gch, clang .pch; clang's header carries a timestamp of its making unless told
# not to, which the cache would take for a new header every build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(nrv_pch_gch ${CMAKE_BINARY_DIR}/CMakeFiles/nrv_test_pch.dir/cmake_pch.hxx.gch)
  set(nrv_pch_sum_cmd "sha256sum < '${nrv_pch_gch}'")
else()
  set(nrv_pch_gch ${CMAKE_BINARY_DIR}/CMakeFiles/nrv_test_pch.dir/cmake_pch.hxx.pch)
  target_compile_options(nrv_test_pch PRIVATE -Xclang -fno-pch-timestamp)
  # clang's header records the build folder's path (and offsets that follow from its length), so the
  # header of a clone in another folder never matched and a fresh clone compiled every test object
  # again. Its checksum is that of what it is made from instead: the compiler and the headers'
  # preprocessed text without line markers, the same in every clone (the objects' own flags are hashed
  # by the cache anyway). It is preprocessed under the build's own sanitizer flag, as the header is
  # compiled: the standard headers' text differs between ThreadSanitizer and AddressSanitizer, so each
  # build's header has a checksum of its own. Preprocessed alone, the header's own system_header pragma
  # stands in the main file, which clang warns about.
  set(nrv_pch_text ${nrv_pch_gch}.txt)
  set(nrv_pch_sum_cmd "'${CMAKE_CXX_COMPILER}' -std=gnu++20 -DGTEST_HAS_PTHREAD=1 ${NRV_SANITIZER_FLAG} ${NRV_TEST_PROGRAM_OPTIONS} -Wno-pragma-system-header-outside-header -E -P -x c++-header -o '${nrv_pch_text}' '${CMAKE_BINARY_DIR}/CMakeFiles/nrv_test_pch.dir/cmake_pch.hxx' && { '${CMAKE_CXX_COMPILER}' --version && cat '${nrv_pch_text}'; } | sha256sum")
endif()
add_custom_command(OUTPUT ${nrv_pch_gch}.sum
                   COMMAND sh -c "${nrv_pch_sum_cmd} > '${nrv_pch_gch}.sum'"
                   DEPENDS nrv_test_pch ${nrv_pch_gch} VERBATIM)
add_custom_target(nrv_test_pch_sum DEPENDS ${nrv_pch_gch}.sum)

function(nrv_test_uses_pch target)
  target_compile_options(${target} PRIVATE ${NRV_TEST_PROGRAM_OPTIONS} -include ${nrv_test_dirs_h})
  target_precompile_headers(${target} REUSE_FROM nrv_test_pch)
  add_dependencies(${target} nrv_test_pch_sum)
endfunction()

# nrv_test_program(<target> [OWN_NETWORK] [CPU] [CASES] [SHARDS n] [TIMEOUT seconds] [COST seconds]
#                  [SHARED_SUITES suites...])
#   Makes <target> (an executable of *_test.cpp files) a test program and registers it with ctest: by
#   default the whole program as one ctest entry named <target>, its cases in one process. A process per
#   case would start a sanitizer-built program (a large share of a unit case's time) and lay its fixtures
#   again for every case; run together, the cases must set up and tear down what they share, which also
#   shows state that leaks from one run of the code under test to the next. The output names each case
#   and each failing one (scripts/test-digest picks them out).
#   SHARDS: the program's cases split into n ctest entries <target>.shard<i>of<n> (GoogleTest's own
#           sharding, by case index), for a program long enough to be the last entry of a run alone.
#   OWN_PROCESS: suites that each run in a process of their own, as the entry <target>.<suite>, left out
#           of the program's entries: suites that start what the program under test starts once per
#           process and never ends (a server on a fixed port, threads for the process's life).
#   CASES:  one ctest entry per case instead (whole-program cases, each long and starting its own agent,
#           which ctest spreads over the cores); SHARED_SUITES then names suites whose cases share what
#           their SetUpTestSuite made (one agent run): each runs as one entry named after the suite.
#   OWN_NETWORK: the program binds a name that is one per network namespace (an abstract UNIX socket
#           name, a fixed port): its entry runs it in a namespace of its own (tests/support/own_network),
#           so that another run of the tests on the machine (another clone, another CI job) runs it
#           beside it, or, where the kernel gives none, one at a time with every such run on the machine.
#           A whole program only.
#   CPU:    its entries keep a core busy rather than waiting; they take NRV_CPU_TEST_SLOTS ctest slots.
#   COST:   about what one entry takes: ctest starts costlier entries first while it has no timings (see
#           tests/ctest-costs.txt), so that long entries do not start last and run on alone.
#   TIMEOUT: a guard against hangs, not a speed goal: 300 s for an entry of one case, 1,200 s for a
#           whole program (several times what the longest takes on a busy two-core machine).
function(nrv_test_program target)
  cmake_parse_arguments(T "OWN_NETWORK;CPU;CASES" "TIMEOUT;COST;SHARDS" "SHARED_SUITES;OWN_PROCESS" ${ARGN})
  target_link_libraries(${target} PRIVATE nrv_test_dirs GTest::gtest GTest::gmock GTest::gtest_main)
  # A position-dependent program: a sanitizer-built test program holds some half a million relative
  # relocations, which the loader would apply (and page in) at the start of every run.
  target_link_options(${target} PRIVATE -no-pie)
  nrv_test_uses_pch(${target})
  nrv_unity_deferred(${target} BATCH ${NRV_TEST_UNITY_BATCH})
  set(extra "")
  set(launch "")
  if(T_OWN_NETWORK)
    if(T_CASES OR T_SHARDS OR T_OWN_PROCESS)
      message(FATAL_ERROR "${target}: OWN_NETWORK goes with a whole program of one entry")
    endif()
    set(launch bash ${CMAKE_SOURCE_DIR}/tests/support/own_network)
  endif()
  if(T_CPU)
    list(APPEND extra PROCESSORS ${NRV_CPU_TEST_SLOTS})
  endif()
  if(T_COST)
    list(APPEND extra COST ${T_COST})
  endif()
  if(NOT T_CASES)
    if(T_SHARED_SUITES)
      message(FATAL_ERROR "${target}: SHARED_SUITES goes with CASES (a whole program shares its runs anyway)")
    endif()
    if(NOT T_TIMEOUT)
      set(T_TIMEOUT 1200)
    endif()
    set(rest "")
    foreach(suite IN LISTS T_OWN_PROCESS)
      add_test(NAME ${target}.${suite} COMMAND ${target} --gtest_filter=${suite}.*)
      set_tests_properties(${target}.${suite} PROPERTIES TIMEOUT ${T_TIMEOUT} ${extra})
      string(APPEND rest ":${suite}.*")
    endforeach()
    if(rest)
      string(SUBSTRING "${rest}" 1 -1 rest)
      set(rest --gtest_filter=-${rest})
    endif()
    if(NOT T_SHARDS OR T_SHARDS LESS 2)
      add_test(NAME ${target} COMMAND ${launch} $<TARGET_FILE:${target}> ${rest})
      set_tests_properties(${target} PROPERTIES TIMEOUT ${T_TIMEOUT} ${extra})
      return()
    endif()
    math(EXPR last "${T_SHARDS} - 1")
    foreach(i RANGE ${last})
      math(EXPR n "${i} + 1")
      set(name ${target}.shard${n}of${T_SHARDS})
      add_test(NAME ${name} COMMAND ${target} ${rest})
      set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ${extra}
                           ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${i}")
    endforeach()
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # The test discovery splits a property value at every ';': of an ENVIRONMENT list only the first
  # variable would reach the cases. The environment is set by the nrv_test_dirs object instead.
  set(shared "")
  foreach(suite IN LISTS T_SHARED_SUITES)
    add_test(NAME ${suite} COMMAND ${target} --gtest_filter=${suite}.*)
    set_tests_properties(${suite} PROPERTIES TIMEOUT ${T_TIMEOUT} ${extra})
    string(APPEND shared ":${suite}.*")
  endforeach()
  if(shared)
    string(SUBSTRING "${shared}" 1 -1 shared)
    set(shared TEST_FILTER "-${shared}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${shared}
                       PROPERTIES TIMEOUT ${T_TIMEOUT} ${extra})
endfunction()
