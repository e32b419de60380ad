# The service framework is one static library, `framework`, built from the folders framework/core,
# attrib, om and mem: their code calls across them both ways, so one library per folder would link in a
# cycle. Each folder's CMakeLists.txt calls nrv_framework_folder(), which adds the folder's sources to
# the library and builds the folder's test program, framework_<folder>_test, from its *_test.cpp.
#
# nrv_framework_folder([DEPS <targets...>] [TEST_DEPS <targets...>])
#   DEPS are linked into `framework` itself (lower layers only: agent/utility and libs/).
include_guard(GLOBAL)

function(nrv_framework_folder)
  cmake_parse_arguments(F "" "" "DEPS;TEST_DEPS" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(REMOVE_ITEM srcs ${tests})
  if(NOT TARGET framework)
    add_library(framework STATIC)
    target_include_directories(framework PUBLIC ${CMAKE_SOURCE_DIR}/framework)
    # The unity batches are made once every folder has added its sources, at the end of the top level.
    # Batches of 8: file-local seam helpers repeat across the folders (e.g. seam_physical_flag).
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL nrv_unity framework BATCH 8)
  endif()
  target_sources(framework PRIVATE ${srcs})
  target_link_libraries(framework PUBLIC ${F_DEPS})
  if(NRV_TESTS AND tests)
    add_executable(framework_${folder}_test ${tests})
    target_link_libraries(framework_${folder}_test PRIVATE framework ${F_TEST_DEPS})
    nrv_test_program(framework_${folder}_test)
  endif()
endfunction()
