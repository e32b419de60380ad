# nrv_link_time(<target>): the program's g_agent_build_time_text (agent/utility/oru_version.h) is the time
# of the program's last link. Each time the link runs, right before the linker, the time is taken and
# compiled into an object of its own, which the link line names ahead of the libraries; a build that does
# not link the program (nothing of it changed) leaves it with the time of the build that did. A time in an
# ordinary source (__DATE__ and __TIME__) would be the compile's, and the compiler cache, which does not hash
# them (time_macros sloppiness, scripts/ccache-env), hands back an object compiled by an earlier build
# with that build's time. The object defines only that text: the library's own definition
# (agent/utility/oru_build_time.cpp, the only definition in its archive member) is then never taken.
#
# Run as a script by the link (cmake -DNRV_LINK_TIME_CXX=... -DNRV_LINK_TIME_OBJ=... -P this file): writes
# the source beside the object and compiles it. The time is local, in the form __DATE__ " " __TIME__
# have ("Dec  9 2026 18:33:56"); like them, it follows SOURCE_DATE_EPOCH when that is set.
if(CMAKE_SCRIPT_MODE_FILE)
  string(TIMESTAMP now "%b %d %Y %H:%M:%S")
  # __DATE__ pads the day with a blank, not a zero.
  string(REGEX REPLACE "^([A-Za-z]+) 0" "\\1  " now "${now}")
  set(src "${NRV_LINK_TIME_OBJ}.cpp")
  file(WRITE "${src}" "// Written at the link of the program that holds it (cmake/nrv_link_time.cmake).\n"
                      "extern const char g_agent_build_time_text[];\n"
                      "const char g_agent_build_time_text[] = \"${now}\";\n")
  execute_process(COMMAND "${NRV_LINK_TIME_CXX}" -c "${src}" -o "${NRV_LINK_TIME_OBJ}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the link time could not be compiled (${rc}): ${src}")
  endif()
  return()
endif()

set(NRV_LINK_TIME_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(nrv_link_time target)
  set(obj "${CMAKE_CURRENT_BINARY_DIR}/${target}_link_time.o")
  add_custom_command(TARGET ${target} PRE_LINK
                     COMMAND "${CMAKE_COMMAND}" "-DNRV_LINK_TIME_CXX=${CMAKE_CXX_COMPILER}"
                             "-DNRV_LINK_TIME_OBJ=${obj}" -P "${NRV_LINK_TIME_SCRIPT}"
                     VERBATIM)
  # A link option, not a source: the object is made by the link itself, after the build has looked at its
  # inputs.
  target_link_options(${target} PRIVATE "${obj}")
endfunction()
