#!/usr/bin/env bash
# scripts/test-digest on a real ctest run of planted cases: a GoogleTest failure with a scoped trace, a
# case ended by its time-out, one that exits without a failure line, a sanitizer report, a passing
# case, and enough long failures to overflow the digest's bound. Usage: test_digest_test.sh SOURCE_DIR
# A few seconds (10 on a loaded machine): a cmake configure and a ctest run, one case of which waits out
# a one-second time-out.
set -uo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

long=$(printf 'x%.0s' $(seq 1 400))
cat > "$work/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(planted NONE)
enable_testing()
add_test(NAME Suite.Fails COMMAND sh -c "printf '[ RUN      ] Suite.Fails\\\\n$src/tests/a_test.cpp:182: Failure\\\\nExpected equality of these values:\\\\n  calls\\\\n    Which is: one\\\\nGoogle Test trace:\\\\n$src/tests/a_test.cpp:170: delete bond\\\\n\\\\n/elsewhere/b_test.cpp:9: Failure\\\\nValue of: ok\\\\n[  FAILED  ] Suite.Fails (5 ms)\\\\n'; exit 1")
add_test(NAME Suite.Hangs COMMAND sh -c "exec sleep 30")
set_tests_properties(Suite.Hangs PROPERTIES TIMEOUT 1)
add_test(NAME Suite.Exits COMMAND sh -c "echo '[ RUN      ] Suite.Exits'; echo waiting for the agent; exit 3")
add_test(NAME Suite.Crashes COMMAND sh -c "echo noise; echo '==1==ERROR: AddressSanitizer: heap-use-after-free'; echo more; exit 1")
add_test(NAME Suite.Passes COMMAND sh -c "echo '$src/tests/c_test.cpp:1: Failure'")
CMAKE
for i in $(seq 1 12); do
  echo "add_test(NAME Many.F$i COMMAND sh -c \"echo '/x/m_test.cpp:$i: Failure'; echo 'Expected: $long'; exit 1\")" \
    >> "$work/CMakeLists.txt"
done
(cd "$work" && cmake -S . -B b >/dev/null 2>&1 && cd b && ctest -j8 > ctest-output.txt 2>&1)
digest=$("$src/scripts/test-digest" "$work/b" "$work/b/ctest-output.txt")

# expect NAME TEXT: the digest holds TEXT.
expect() {
  if [[ "$digest" != *"$2"* ]]; then
    echo "FAIL $1: wanted \"$2\""
    failures=$((failures + 1))
  fi
}
# refuse NAME TEXT: the digest does not hold TEXT.
refuse() {
  if [[ "$digest" == *"$2"* ]]; then
    echo "FAIL $1: did not want \"$2\""
    failures=$((failures + 1))
  fi
}
expect "heading counts every failing case" "digest of the 16 failing case(s)"
expect "failure place, relative to the tree, with its trace" \
  "Suite.Fails (***Failed)
  tests/a_test.cpp:182 (trace: tests/a_test.cpp:170: delete bond)
    Expected equality of these values:
    calls
    Which is: one"
expect "second failure of the same case" "  /elsewhere/b_test.cpp:9
    Value of: ok"
expect "time-out named" "Suite.Hangs (***Timeout)"
expect "last lines of a case ended without a failure line" "Suite.Exits (***Failed)
  no failure line"
expect "last line of a case ended without a failure line" "    waiting for the agent"
expect "sanitizer report's line" "Suite.Crashes (***Failed)"
expect "sanitizer report's line" "    ==1==ERROR: AddressSanitizer: heap-use-after-free"
refuse "a passing case is left out" "Suite.Passes"
refuse "a sanitizer report is not padded with other lines" "    noise"
expect "cases beyond the bound are named" "more: "
size=${#digest}
if [ "$size" -gt 3100 ] || [ "$size" -lt 1500 ]; then
  echo "FAIL bound: the digest is $size bytes"
  failures=$((failures + 1))
fi
# The digest is written only after a failing run: a run without failures writes nothing.
mkdir -p "$work/ok/Testing/Temporary"
: > "$work/ok/Testing/Temporary/LastTestsFailed.log"
quiet=$("$src/scripts/test-digest" "$work/ok")
if [ -n "$quiet" ]; then
  echo "FAIL quiet: wrote \"$quiet\" with no failing case"
  failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "digest was:"
  echo "$digest"
  exit 1
fi
echo "test_digest: all cases passed"
