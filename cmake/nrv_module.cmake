# nrv_module(DEPS <targets...> [PUBLIC_DEPS ...] [TEST_DEPS ...] [EXCLUDE <file names...>])
#
# Declares the folder's static library, named after its path ("agent/utility" -> agent_utility), from
# every *.cpp / *.c in the folder except *_test.cpp, main.cpp and the EXCLUDE list; and, when tests are on,
# one test program per folder from its *_test.cpp files, registered with ctest case by case.
# The folder's parent directory is on the include path, so modules include each other as "utility/x.h".
function(nrv_module)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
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
  if(NRV_TESTS AND tests)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${name} ${M_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}_test PRIVATE NRV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                               NRV_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120
                         ENVIRONMENT "NRV_SOURCE_DIR=${CMAKE_SOURCE_DIR};NRV_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  endif()
  set(NRV_MODULE_NAME ${name} PARENT_SCOPE)
endfunction()
