# nrv_lay_cache_dir(<build folder> <root limits header> <out var>): where the sandbox template of a build
# folder lies, a root itself (<folder>/lay-cache/<16-character key>): <build folder>/lay-cache, or "" where
# the folder's real path holds a blank or a shell character, which the programs that lay it refuse in a
# root, or where the template's real path would be longer than a root may be (kNrvRootMaxLen, read from
# its one line in the header). "" leaves the choice to the run (cmake/nrv_test.cmake).
function(nrv_lay_cache_dir binary_dir limits out)
  file(REAL_PATH "${binary_dir}" real)
  # (The line's ';' makes it a list of two: its number ends the first.)
  file(STRINGS "${limits}" line REGEX "^inline constexpr size_t kNrvRootMaxLen = [0-9]+;$")
  if(NOT line MATCHES " = ([0-9]+)")
    message(FATAL_ERROR "no kNrvRootMaxLen in ${limits}")
  endif()
  set(max ${CMAKE_MATCH_1})
  string(LENGTH "${real}/lay-cache/0123456789abcdef" len)
  if(real MATCHES "^[-A-Za-z0-9_./+,:@%=]+$" AND NOT len GREATER max)
    set(${out} "${binary_dir}/lay-cache" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()
