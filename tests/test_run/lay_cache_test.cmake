# cmake -DSOURCE_DIR=... -P lay_cache_test.cmake: where cmake/nrv_lay_cache.cmake puts the sandbox
# template of build folders: in the folder where its real path can be a root, nowhere ("") where it holds
# a blank or a shell character or would be too long. A header of its own sets the limit, 40 bytes more
# than the work folder takes. The work folder lies in the temporary folder, not the build folder, whose
# path may hold a blank itself.
include(${SOURCE_DIR}/cmake/nrv_lay_cache.cmake)
set(tmp "$ENV{TMPDIR}")
if(tmp STREQUAL "")
  set(tmp /tmp)
endif()
# A new folder of its own (mktemp), not a name that may already be there, made by another user.
execute_process(COMMAND mktemp -d "${tmp}/lcd.XXXXXXXXXX" OUTPUT_VARIABLE WORK OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE made)
if(NOT made EQUAL 0 OR WORK STREQUAL "")
  message(FATAL_ERROR "cannot make a folder in ${tmp}")
endif()
file(REAL_PATH "${WORK}" work)
set(limits "${work}/root_limits.h")
string(LENGTH "${work}/" used)
math(EXPR max "${used} + 40")
file(WRITE "${limits}" "// limits\ninline constexpr size_t kNrvRootMaxLen = ${max};\ninline constexpr size_t kNrvBinDirMaxLen = 40;\n")
# A folder whose template's real path is n bytes: <work>/<x...> + "/lay-cache/" + 16.
function(folder_of_template_length n out)
  math(EXPR pad "${n} - ${used} - 27")
  string(REPEAT "x" ${pad} name)
  set(${out} "${work}/${name}" PARENT_SCOPE)
endfunction()
folder_of_template_length(${max} at_limit)
math(EXPR over "${max} + 1")
folder_of_template_length(${over} over_limit)
set(blank "${work}/a b")
set(dollar "${work}/a$b")
set(clean "${work}/clean")
foreach(d IN ITEMS "${at_limit}" "${over_limit}" "${blank}" "${dollar}" "${clean}")
  file(MAKE_DIRECTORY "${d}")
endforeach()
file(CREATE_LINK "${clean}" "${work}/l b" SYMBOLIC)
file(CREATE_LINK "${blank}" "${work}/lb" SYMBOLIC)
# Rows: what;build folder;expected ("-": none)
set(rows
    "a clean folder|${clean}|${clean}/lay-cache"
    "the template's path at the limit|${at_limit}|${at_limit}/lay-cache"
    "a byte over the limit|${over_limit}|-"
    "a blank|${blank}|-"
    "a shell character|${dollar}|-"
    "a name with a blank, the real path clean|${work}/l b|${work}/l b/lay-cache"
    "a clean name, the real path with a blank|${work}/lb|-")
set(failures 0)
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 what)
  list(GET row 1 dir)
  list(GET row 2 want)
  if(want STREQUAL "-")
    set(want "")
  endif()
  nrv_lay_cache_dir("${dir}" "${limits}" got)
  if(NOT got STREQUAL want)
    message("FAIL ${what}: \"${got}\", not \"${want}\"")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} rows failed")
endif()
message("lay_cache_dir: every row held")
