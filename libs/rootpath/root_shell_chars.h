// The characters besides the blank and the control characters that a sandbox root's real path may not
// hold (nrv_root_refused_char): the quotes, the backslash, and what the shell gives a meaning.
// sandbox/root.sh reads the set from the definition below, so that the scripts that lay and start a
// sandbox judge a root as the programs do: keep it whole on its one line.
#pragma once

inline constexpr char kNrvRootShellChars[] = R"chars('"`\$;&|<>()*?[]{}~#!^)chars";
