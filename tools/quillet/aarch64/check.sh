#!/usr/bin/env bash
# check.sh SOURCE_DIR BUILD_DIR HOST_QUILLET: cross-builds quillet for AArch64, checks the binary's
# machine and compares its output under qemu with the host build's on the same inputs.
set -euo pipefail
src=$1 build=$2 host=$3
command -v aarch64-linux-gnu-g++ >/dev/null || { echo "SKIP: needs package g++-aarch64-linux-gnu"; exit 77; }
command -v qemu-aarch64 >/dev/null || { echo "SKIP: needs package qemu-user"; exit 77; }
[ -d /usr/aarch64-linux-gnu ] || { echo "SKIP: needs package g++-aarch64-linux-gnu (sysroot)"; exit 77; }

cmake -S "$src/tools/quillet/aarch64" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$src/cmake/aarch64-linux-gnu.cmake" >/dev/null
cmake --build "$build" >/dev/null
cross=$build/quillet
readelf -h "$cross" | grep -q 'Machine:.*AArch64' || { echo "not an AArch64 binary: $cross"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now=$(date '+%F %H:%M:%S')
old=$(date -d '-60 seconds' '+%F %H:%M:%S')
printf '[%s]\n1 10 vol10 1 2 3 4 0 0 0 5 6 7 0\n1 11 vol11 1 2 3 4 0 0 0 5 6 7 0\n2 12 vol12 10 20 30 40 0 0 0 50 60 70 0\n' \
  "$now" > "$work/fresh"
printf '[%s]\n1 10 vol10 1 2 3 4 0 0 0 5 6 7 0\n' "$old" > "$work/stale"
: > "$work/empty"
expected='1:2,2.000,4.000,6.000,8.000,10.000,12.000,14.000@2:1,10.000,20.000,30.000,40.000,50.000,60.000,70.000'
status=0
for input in fresh stale empty; do
  "$host" < "$work/$input" > "$work/$input.host"
  qemu-aarch64 -L /usr/aarch64-linux-gnu "$cross" < "$work/$input" > "$work/$input.cross"
  if ! cmp -s "$work/$input.host" "$work/$input.cross"; then
    echo "output differs on $input: host '$(cat "$work/$input.host")' aarch64 '$(cat "$work/$input.cross")'"
    status=1
  fi
done
printf '%s' "$expected" > "$work/fresh.expected"
printf 'null' > "$work/stale.expected"
for input in fresh stale; do
  cmp -s "$work/$input.expected" "$work/$input.cross" || { echo "aarch64 $input output: '$(cat "$work/$input.cross")'"; status=1; }
done
[ $status -eq 0 ] && echo "aarch64 quillet matches the host build: $(cat "$work/fresh.cross")"
exit $status
