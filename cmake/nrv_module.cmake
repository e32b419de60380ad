# nrv_module(DEPS <targets...> [PUBLIC_DEPS ...] [TEST_DEPS ...] [EXCLUDE <file names...>]
#            [TEST_SUPPORT <file names...>] [TEST_OPTIONS <nrv_test_program options...>]
#            [UNITY_BATCH n])
#
# Declares the folder's static library, named after its path ("agent/utility" -> agent_utility), from
# every *.cpp / *.c in the folder except *_test.cpp, main.cpp and the EXCLUDE list; and, when tests are on,
# one test program per folder from its *_test.cpp files, registered with ctest as a whole (see
# nrv_test.cmake). TEST_SUPPORT names *_test.cpp files of helpers that other test programs share too:
# they are compiled once, into the library <name>_test_support.
# The folder's parent directory is on the include path, so modules include each other as "utility/x.h".
# Unity builds: a target's C++ sources are compiled NRV_UNITY_BATCH at a time, each batch one generated
# file that includes them. Parsing the same headers and instantiating the same templates once per batch
# rather than once per file more than halves a cold build (a test file spends most of its compile on
# them). The generated files include the sources by paths relative to themselves, so that a fresh clone
# in another folder hashes them alike and reuses the compiler cache; CMake's own unity files name
# absolute paths. A source whose SKIP_UNITY_BUILD_INCLUSION is set compiles alone, an object of its own.
# NRV_UNITY=OFF compiles file by file (e.g. to find which file a diagnostic is about).
# Each batch is one translation unit: file-local names (static functions, anonymous namespaces, macros)
# must not repeat within a folder.
# Test programs take larger batches (NRV_TEST_UNITY_BATCH): a test file's own code is cheap to compile
# at -O0, and most of a test batch is what every test file instantiates again (the standard library's
# and GoogleTest's templates, the fixtures' helpers), so fewer batches per program cut its compile by
# about a fifth. Library batches of 16 rather than 8 parse the standard headers half as often (most of
# a library batch at -Og); a folder whose file-local names still repeat takes UNITY_BATCH 8 until they
# are mended.
option(NRV_UNITY "Compile each target's sources in batches" ON)
set(NRV_UNITY_BATCH 16 CACHE STRING "C++ sources per unity batch")
set(NRV_TEST_UNITY_BATCH 24 CACHE STRING "C++ sources per unity batch of a test program")

# nrv_unity_deferred(<target> [BATCH n]): nrv_unity at the end of the current folder's CMakeLists.txt,
# so that sources its subfolders add to the target (cm/common's cpp/ and fsm/) join the batches instead
# of compiling one by one.
function(nrv_unity_deferred target)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL nrv_unity [[${target}]] ${ARGN})")
endfunction()

# nrv_unity(<target> [BATCH n]): n sources per batch, NRV_UNITY_BATCH by default.
function(nrv_unity target)
  if(NOT NRV_UNITY)
    return()
  endif()
  cmake_parse_arguments(U "" "BATCH" "" ${ARGN})
  if(NOT U_BATCH)
    set(U_BATCH ${NRV_UNITY_BATCH})
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(cxx "")
  set(rest "")
  foreach(src IN LISTS sources)
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${source_dir})
    get_source_file_property(generated ${abs} GENERATED)
    get_source_file_property(alone ${abs} SKIP_UNITY_BUILD_INCLUSION)
    if(abs MATCHES "\\.(cpp|cc)$" AND NOT generated AND NOT alone)
      list(APPEND cxx ${abs})
    else()
      list(APPEND rest ${src})
    endif()
  endforeach()
  list(LENGTH cxx count)
  if(count LESS 2)
    return()
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/nrv_unity)
  set(batches "")
  set(index 0)
  foreach(start RANGE 0 ${count} ${U_BATCH})
    if(start EQUAL count)
      break()
    endif()
    list(SUBLIST cxx ${start} ${U_BATCH} part)
    set(text "")
    foreach(src IN LISTS part)
      file(RELATIVE_PATH rel ${dir} ${src})
      string(APPEND text "#include \"${rel}\"\n")
    endforeach()
    set(batch ${dir}/${target}_${index}.cpp)
    nrv_unity_write(${batch} "${text}")
    list(APPEND batches ${batch})
    math(EXPR index "${index} + 1")
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${batches} ${rest})
  # An included source counts as a header to the compiler, which then warns about every class that
  # uses a file-local type; in its own translation unit that is no fault (a GCC warning; clang has none).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
endfunction()

# Rewrites a batch file only when its text changes, so that a new configure does not rebuild every batch.
function(nrv_unity_write path text)
  set(text "// Generated: one unity batch of the target's sources.\n${text}")
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${path} "${text}")
endfunction()

function(nrv_module)
  cmake_parse_arguments(M "" "UNITY_BATCH" "DEPS;TEST_DEPS;EXCLUDE;TEST_SUPPORT;TEST_OPTIONS" ${ARGN})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" name ${rel})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(REMOVE_ITEM srcs ${tests} ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  foreach(x IN LISTS M_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  get_filename_component(parent ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${parent} ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${M_DEPS})
    if(M_UNITY_BATCH)
      nrv_unity_deferred(${name} BATCH ${M_UNITY_BATCH})
    else()
      nrv_unity_deferred(${name})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${parent} ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()
  if(NRV_TESTS AND M_TEST_SUPPORT)
    list(TRANSFORM M_TEST_SUPPORT PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    list(REMOVE_ITEM tests ${M_TEST_SUPPORT})
    add_library(${name}_test_support STATIC ${M_TEST_SUPPORT})
    target_link_libraries(${name}_test_support PUBLIC ${name} GTest::gtest)
    nrv_test_uses_pch(${name}_test_support)
    nrv_unity_deferred(${name}_test_support BATCH ${NRV_TEST_UNITY_BATCH})
    list(APPEND M_TEST_DEPS ${name}_test_support)
  endif()
  if(NRV_TESTS AND tests)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${name} ${M_TEST_DEPS})
    nrv_test_program(${name}_test ${M_TEST_OPTIONS})
  endif()
  set(NRV_MODULE_NAME ${name} PARENT_SCOPE)
endfunction()

# The cluster-manager client library as a program carries it: whole (every exported entry point is in
# the program, though the program's own code may call none of them), so that each library's static
# registrar fills the client core's up-calls before main. Their objects are the program's own, not
# whole-archive items: another library of the program links some of them plainly, and the same archive
# given twice whole would define everything twice; an archive member is never pulled for a symbol that
# an object already defines.
function(nrv_link_cm_client_library target)
  foreach(lib IN ITEMS cm_common cm_adapter cm_msg cm_client cm_om cm_ns_client cm_diag cm_agent)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${lib}>)
  endforeach()
  target_link_libraries(${target} PRIVATE cm_agent)  # and, through it, what the objects need
endfunction()
