#!/usr/bin/env bash
# tests/sandbox_scripts/interrupt_stress.sh SOURCE_DIR TESKA_TOOL [COPIES [TIMES [ROWS]]]: a stress of
# run-sandbox's interrupt rows, not run by ctest: COPIES runs of run_sandbox_test.sh at once (default 6,
# which load the machine; pin them with taskset to load it more), each running the interrupt rows that
# ROWS picks (NRV_INTERRUPT_ROWS, an extended regular expression matched against a row's first two
# fields, e.g. '^built ' for the rows signalled as the build ends; default every row) TIMES times each
# (default 20). Says each copy's failures and count, then the sums; exits 1 when a row failed.
#   taskset -c 0-3 tests/sandbox_scripts/interrupt_stress.sh . build-test/bin/teska_tool 6 100 '^built '
set -uo pipefail
src=$1 teska_tool=$2 copies=${3:-6} times=${4:-20} rows=${5:-}
out=$(mktemp -d "${TMPDIR:-/tmp}/interrupt-stress.XXXXXX")
pids=()
for ((i = 1; i <= copies; i++)); do
  NRV_INTERRUPT_ROWS=$rows NRV_INTERRUPT_TIMES=$times \
    bash "$src/tests/sandbox_scripts/run_sandbox_test.sh" "$src" "$teska_tool" > "$out/$i.out" 2>&1 &
  pids+=($!)
done
wait "${pids[@]}"
run=0 failed=0
for ((i = 1; i <= copies; i++)); do
  grep '^FAIL' "$out/$i.out"
  read -r _ _ r _ f _ < <(grep '^interrupt rows: ' "$out/$i.out")
  [ -n "${r:-}" ] || { echo "copy $i said no count: $(tail -n 3 "$out/$i.out")"; failed=$((failed + 1)); continue; }
  run=$((run + r)) failed=$((failed + f))
done
echo "interrupt rows: $run run, $failed failed ($copies copies; their output in $out)"
[ "$failed" -eq 0 ]
