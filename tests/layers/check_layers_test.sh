#!/usr/bin/env bash
# The layer check on copies of the tree: the tree as it is passes, and each planted fault fails naming
# its file and line. Usage: check_layers_test.sh SOURCE_DIR
# Some seconds: seven runs of the check, each reading every include.
set -uo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A fresh copy of what the check reads: the layer page, the layered folders and the check itself. Copied
# once; each case gets hard links to that copy, so a planted file replaces its link (rm first), never
# writes through it.
mkdir -p "$work/base"
(cd "$src" && tar cf - docs/layers.md scripts/check-layers $(ls -d agent libs platform cm framework 2>/dev/null)) | (cd "$work/base" && tar xf -)
fresh() {
  rm -rf "$work/tree"
  cp -al "$work/base" "$work/tree"
}

# plant FILE: standard input becomes FILE of the copy.
plant() {
  rm -f "$1"
  cat > "$1"
}

# expect NAME WANT_STATUS WANT_TEXT: runs the check on the copy.
expect() {
  local name=$1 want=$2 text=$3 out status
  out=$("$work/tree/scripts/check-layers" "$work/tree" 2>&1)
  status=$?
  if [ "$status" -ne "$want" ] || [[ "$out" != *"$text"* ]]; then
    echo "FAIL $name: status $status (want $want), output:"
    echo "$out"
    echo "wanted: $text"
    failures=$((failures + 1))
  fi
}

fresh
expect "tree as it is" 0 "no upward include or link"

fresh
printf '#include <stdio.h>\n\n#include "core/agent_frame.h"\n' | plant "$work/tree/agent/utility/planted.cpp"
expect "upward include" 1 "agent/utility/planted.cpp:3: includes \"core/agent_frame.h\" of agent/core"

fresh
printf '#pragma once\n#include "agent_dispatch.h"\n' | plant "$work/tree/agent/alarm/planted.h"
expect "upward include without a folder name" 1 "agent/alarm/planted.h:2: includes \"agent_dispatch.h\" of agent/core"

fresh
printf 'nrv_module(DEPS agent_utility\n           agent_program)\n' | plant "$work/tree/agent/tlv/CMakeLists.txt"
expect "upward link" 1 "agent/tlv/CMakeLists.txt:2: links agent_program of agent/program"

fresh
printf 'nrv_module(DEPS libs_safemem libs_fml)\n' | plant "$work/tree/libs/rootpath/CMakeLists.txt"
expect "link cycle within a layer" 1 "link cycle"

fresh
mkdir -p "$work/tree/agent/planted" && printf 'nrv_module(DEPS agent_core)\n' | plant "$work/tree/agent/planted/CMakeLists.txt"
expect "folder in no layer" 1 "agent/planted/CMakeLists.txt:1: agent/planted is in no layer"

fresh
sed -i '/^    layer /d' "$work/tree/docs/layers.md"
expect "no layer order" 2 "no layer order"

[ "$failures" -eq 0 ] && echo "layer check: every case as expected"
exit "$failures"
