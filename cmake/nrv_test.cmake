# Test programs: GoogleTest, one precompiled header for all of them, the source and program folders,
# and ctest registration case by case.
#
# Costs, measured on test files of the sanitizer build: code generation for the many small functions a
# test file expands to is most of an object, so test code (not the code under test) builds at -Og, which
# keeps it debuggable and cuts a test object by another third from -O1. Parsing the GoogleTest and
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
target_compile_definitions(nrv_test_dirs PRIVATE NRV_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                           NRV_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
                           NRV_TEST_LAY_CACHE="${CMAKE_BINARY_DIR}/lay-cache")

# Host of the shared precompiled header; its one source is generated and empty.
set(nrv_pch_src ${CMAKE_BINARY_DIR}/nrv_test_pch.cpp)
if(NOT EXISTS ${nrv_pch_src})
  file(WRITE ${nrv_pch_src} "// Host of the test programs' shared precompiled header.\n")
endif()
set(NRV_TEST_CODE_OPTIONS -Og)
add_library(nrv_test_pch OBJECT ${nrv_pch_src})
target_link_libraries(nrv_test_pch PRIVATE GTest::gtest)
target_compile_options(nrv_test_pch PRIVATE ${NRV_TEST_CODE_OPTIONS})
target_precompile_headers(nrv_test_pch PRIVATE <gtest/gtest.h> <string> <vector> <thread> <chrono> <atomic>
                          <functional> <memory> <fstream> <sstream>)
# The header is over 100 MB; a compiler cache would hash all of it for every test object it serves.
# Its checksum beside it (ccache's pch_external_checksum, set by scripts/test) is hashed instead: remade
# whenever the header is, and ahead of every object that uses it (nrv_test_uses_pch).
set(nrv_pch_gch ${CMAKE_BINARY_DIR}/CMakeFiles/nrv_test_pch.dir/cmake_pch.hxx.gch)
add_custom_command(OUTPUT ${nrv_pch_gch}.sum
                   COMMAND sh -c "sha256sum < '${nrv_pch_gch}' > '${nrv_pch_gch}.sum'"
                   DEPENDS nrv_test_pch ${nrv_pch_gch} VERBATIM)
add_custom_target(nrv_test_pch_sum DEPENDS ${nrv_pch_gch}.sum)

function(nrv_test_uses_pch target)
  target_compile_options(${target} PRIVATE ${NRV_TEST_CODE_OPTIONS} -include ${nrv_test_dirs_h})
  target_precompile_headers(${target} REUSE_FROM nrv_test_pch)
  add_dependencies(${target} nrv_test_pch_sum)
endfunction()

# nrv_test_program(<target> [SERIAL] [CPU] [TIMEOUT seconds (300)] [COST seconds])
#   Makes <target> (an executable of *_test.cpp files) a test program and registers its cases with ctest.
#   SERIAL: its cases run alone (a fixed machine-wide name such as an abstract socket).
#   CPU:    its cases keep a core busy rather than waiting; they take NRV_CPU_TEST_SLOTS ctest slots.
#   COST:   about what one case takes: ctest starts costlier cases first while it has no timings of its
#           own yet (a fresh build folder), so that long cases do not start last and run on alone.
#   SHARED_SUITES: suites whose cases share what their SetUpTestSuite made (one agent run): each runs as
#           one ctest entry named after the suite, its cases in one process, rather than case by case
#           (which would make it anew for every case). The output still names each failing case.
function(nrv_test_program target)
  cmake_parse_arguments(T "SERIAL;CPU" "TIMEOUT;COST" "SHARED_SUITES" ${ARGN})
  # A guard against hangs, not a speed goal: a case that takes 30 s on a busy machine takes several times
  # that on a busy two-core one.
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  target_link_libraries(${target} PRIVATE nrv_test_dirs GTest::gtest GTest::gmock GTest::gtest_main)
  # A position-dependent program: a sanitizer-built test program holds some half a million relative
  # relocations, which the loader would apply (and page in) at the start of every case.
  target_link_options(${target} PRIVATE -no-pie)
  nrv_test_uses_pch(${target})
  nrv_unity(${target})
  set(extra "")
  if(T_SERIAL)
    list(APPEND extra RUN_SERIAL TRUE)
  endif()
  if(T_CPU)
    list(APPEND extra PROCESSORS ${NRV_CPU_TEST_SLOTS})
  endif()
  if(T_COST)
    list(APPEND extra COST ${T_COST})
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
