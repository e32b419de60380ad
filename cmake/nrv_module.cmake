# nrv_module(DEPS <targets...> [PUBLIC_DEPS ...] [TEST_DEPS ...] [EXCLUDE <file names...>]
#            [TEST_SUPPORT <file names...>] [TEST_OPTIONS <nrv_test_program options...>])
#
# Declares the folder's static library, named after its path ("agent/utility" -> agent_utility), from
# every *.cpp / *.c in the folder except *_test.cpp, main.cpp and the EXCLUDE list; and, when tests are on,
# one test program per folder from its *_test.cpp files, registered with ctest case by case (see
# nrv_test.cmake). TEST_SUPPORT names *_test.cpp files of helpers that other test programs share too:
# they are compiled once, into the library <name>_test_support.
# The folder's parent directory is on the include path, so modules include each other as "utility/x.h".
function(nrv_module)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS;EXCLUDE;TEST_SUPPORT;TEST_OPTIONS" ${ARGN})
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
    list(APPEND M_TEST_DEPS ${name}_test_support)
  endif()
  if(NRV_TESTS AND tests)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${name} ${M_TEST_DEPS})
    nrv_test_program(${name}_test ${M_TEST_OPTIONS})
  endif()
  set(NRV_MODULE_NAME ${name} PARENT_SCOPE)
endfunction()
