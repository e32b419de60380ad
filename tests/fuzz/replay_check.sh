#!/usr/bin/env bash
# The fuzz replay driver on a planted target (replay_planted.cpp): a folder of inputs that all return
# passes and says how many ran; a kept crash input (an overread, a trap, an integer overflow, a hang past
# the time limit) fails the replay and is named; a path that is absent holds no input, but a replay with
# no input at all fails. Usage: replay_check.sh PLANTED_PROGRAM
set -uo pipefail
prog=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

mkdir -p "$work/corpus" "$work/crashes"
printf 'a' > "$work/corpus/one"
printf 'bc' > "$work/corpus/two"
: > "$work/corpus/empty"

# run NAME WANT_STATUS WANT_TEXT PATH...: the replay exits with WANT_STATUS (0, or "fail" for any other)
# and its output holds WANT_TEXT.
run() {
  local name=$1 want=$2 text=$3
  shift 3
  local out status
  out=$(NRV_FUZZ_INPUT_SECONDS=2 "$prog" "$@" 2>&1)
  status=$?
  if { [ "$want" = 0 ] && [ "$status" -ne 0 ]; } || { [ "$want" = fail ] && [ "$status" -eq 0 ]; }; then
    echo "FAIL $name: exit status $status"
    echo "$out" | tail -n 20
    failures=$((failures + 1))
  elif [[ "$out" != *"$text"* ]]; then
    echo "FAIL $name: wanted \"$text\" in:"
    echo "$out" | tail -n 20
    failures=$((failures + 1))
  fi
}

run "clean corpus, absent crash folder" 0 "3 inputs replayed" "$work/corpus" "$work/none"
for kind in r t u h; do
  rm -f "$work/crashes/"*
  printf '%s' "$kind" > "$work/crashes/crash-$kind"
  run "kept crash input $kind" fail "on input $work/crashes/crash-$kind" "$work/corpus" "$work/crashes"
done
run "nothing to replay" fail "no input" "$work/none"

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "replay_check: all cases passed"
