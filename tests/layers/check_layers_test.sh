#!/usr/bin/env bash
# The layer check on copies of the tree: the tree as it is passes, and each planted fault fails naming
# its file and line: an upward include or link, and a connect or send that bypasses the destination rule.
# Usage: check_layers_test.sh SOURCE_DIR
# Some seconds: twelve runs of the check, each reading every include; the tree is copied once.
set -uo pipefail
# plant runs at the end of a pipe: in this shell, so that fresh knows what it planted.
shopt -s lastpipe
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A copy of what the check reads: the layer page, the layered folders and the check itself, kept as it
# was (base), and the tree the cases run on, hard links to it made once. A case's plant replaces a link
# (rm first), never writes through it, and names the path; fresh puts back only those paths.
mkdir -p "$work/base"
(cd "$src" && tar cf - docs/layers.md scripts/check-layers $(ls -d agent libs platform cm framework sorrelin tools 2>/dev/null)) | (cd "$work/base" && tar xf -)
cp -al "$work/base" "$work/tree"
planted=()
fresh() {
  local p
  for p in "${planted[@]}"; do
    rm -rf "${work:?}/tree/$p"
    if [ -e "$work/base/$p" ]; then ln "$work/base/$p" "$work/tree/$p"; fi
  done
  planted=()
}

# plant PATH: standard input becomes PATH (relative to the tree) of the copy; a folder it needs is made
# and put back with it.
plant() {
  local dir=${1%/*}
  if [ ! -d "$work/tree/$dir" ]; then
    mkdir -p "$work/tree/$dir"
    planted+=("$dir")
  fi
  planted+=("$1")
  rm -f "$work/tree/$1"
  cat > "$work/tree/$1"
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

# planted PATH NAME WANT_STATUS WANT_TEXT: standard input becomes PATH of a fresh copy, and the check runs.
planted() {
  fresh
  plant "$1"
  expect "$2" "$3" "$4"
}

fresh
expect "tree as it is" 0 "no upward include or link"

# Planted files, one a row: the path in the copy|the case|the check's status|what it says (a part)|the
# file (a printf format).
planted_cases=(
  'agent/utility/planted.cpp|upward include|1|agent/utility/planted.cpp:3: includes "core/agent_frame.h" of agent/core|#include <stdio.h>\n\n#include "core/agent_frame.h"\n'
  'agent/alarm/planted.h|upward include without a folder name|1|agent/alarm/planted.h:2: includes "agent_dispatch.h" of agent/core|#pragma once\n#include "agent_dispatch.h"\n'
  'agent/tlv/CMakeLists.txt|upward link|1|agent/tlv/CMakeLists.txt:2: links agent_program of agent/program|nrv_module(DEPS agent_utility\n           agent_program)\n'
  'libs/rootpath/CMakeLists.txt|link cycle within a layer|1|link cycle|nrv_module(DEPS libs_safemem libs_fml)\n'
  'agent/planted/CMakeLists.txt|folder in no layer|1|agent/planted/CMakeLists.txt:1: agent/planted is in no layer|nrv_module(DEPS agent_core)\n'
  'libs/tvuc/planted.cpp|raw sendto system call|1|libs/tvuc/planted.cpp:2: sendto() bypasses the destination rule|void Planted(int fd) {\n  (void)syscall(SYS_sendto, fd, 0, 0, 0, 0, 0);\n}\n'
  'agent/report/planted.cpp|a gRPC channel elsewhere|1|agent/report/planted.cpp:2: a gRPC channel (CreateChannel) whose target is not judged|auto Planted(const std::string &target) {\n  return grpc::CreateChannel(target, nullptr);\n}\n'
)
for c in "${planted_cases[@]}"; do
  IFS='|' read -r path name want text file <<< "$c"
  # shellcheck disable=SC2059
  printf "$file" | planted "$path" "$name" "$want" "$text"
done

sed '/^    layer /d' "$work/base/docs/layers.md" |
  planted docs/layers.md "no layer order" 2 \
    "no layer order"

# The destination rule: of the calls below only the last is the C library's connect, made raw.
planted agent/utility/planted.cpp "raw connect" 1 \
  "agent/utility/planted.cpp:9: connect() bypasses the destination rule (nrv_connect of libs/bindrule/dest_rule.h; 1 such call(s) here, 0 in" <<'EOF'
// connect(fd, sa, len) in a comment
/* sendto(fd, b, n, 0, sa, len) */
const char *kText = "connect(fd, sa, len)";
void Planted(Link *link, Link &other, int fd, const sockaddr *sa, socklen_t len) {
  link->connect(fd);
  other.connect(fd);
  nrv::connect(fd, sa, len);
  (void)nrv_connect(fd, sa, len);
  (void)::connect(fd, sa, len);
}
EOF

# A count is exact: a file with fewer raw calls than its row (one of the free-ARP sender's two gone
# through the rule) fails as one with more does, so that the row is mended with it.
sed 's/= sendto(fd, &v6\./= nrv_sendto(fd, \&v6./' "$work/base/agent/network_subhealth/free_arp_sender.cpp" |
  planted agent/network_subhealth/free_arp_sender.cpp "a call fewer than the table's row" 1 \
    "agent/network_subhealth/free_arp_sender.cpp:51: sendto() bypasses the destination rule (nrv_sendto of libs/bindrule/dest_rule.h; 1 such call(s) here, 2 in the check's table of raw calls)"

sed 's/(sendto(fd, /(nrv_sendto(fd, /' "$work/base/sorrelin/vemra_sender_main.cpp" |
  planted sorrelin/vemra_sender_main.cpp "a row of the table with no call left" 1 \
    "sorrelin/vemra_sender_main.cpp:1: no sendto() left here"

[ "$failures" -eq 0 ] && echo "layer check: every case as expected"
exit "$failures"
