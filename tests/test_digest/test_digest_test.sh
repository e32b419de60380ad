#!/usr/bin/env bash
# scripts/test-digest on a real ctest run of planted cases: a GoogleTest failure with a scoped trace, a
# case ended by its time-out, one that exits without a failure line, a sanitizer report, a passing
# case, whole programs (a failing case among passing and skipped ones with a leak report at exit, and
# a case ended by the program's time-out), skipped entries (a script's exit status 77, a GoogleTest
# case's skip) with their reasons, a run that passes with a skipped case, a start the agent refused, whose long line keeps the user
# named at its end and whose sandbox logs were kept, and enough long failures to overflow the digest's bound. Usage: test_digest_test.sh SOURCE_DIR
# A few seconds (10 on a loaded machine): a cmake configure and a ctest run, one case of which waits out
# a one-second time-out.
set -uo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

long=$(printf 'x%.0s' $(seq 1 400))
# Whole programs, as GoogleTest prints them.
cat > "$work/whole.sh" <<SH
cat <<'OUT'
[==========] Running 3 tests from 1 test suite.
[ RUN      ] Whole.Passes
[       OK ] Whole.Passes (1 ms)
[ RUN      ] Whole.Fails
$src/tests/w_test.cpp:7: Failure
Value of: whole
[  FAILED  ] Whole.Fails (2 ms)
[ RUN      ] Whole.Skips
$src/tests/w_test.cpp:12: Skipped
needs root for a network namespace

[  SKIPPED ] Whole.Skips (0 ms)
[==========] 3 tests from 1 test suite ran. (3 ms total)
[  FAILED  ] 1 test, listed below:
[  FAILED  ] Whole.Fails

==7==ERROR: LeakSanitizer: detected memory leaks
OUT
exit 1
SH
# A start the agent refused, as the harness says it: its refusal on the line of the launcher's status,
# longer than a digest line, naming at its end whose objects stopped it.
refused="the launcher ended with wait status 256, the agent saying: norvane_agent: not started: UVO_INIT: Init uvo module step (5:OpenSSL) failed. NORVANE_TESK_Initialize failed 1: the key store's shared-memory segment at key 0x0caa7262 (id 196625) of sandbox root /tmp/nrv.euJeVf/nrv_agent.qGUWWF belongs to user nobody (uid 65534), not to this process's user root (uid 0): not used"
cat > "$work/refused.sh" <<SH
cat <<'OUT'
[ RUN      ] Agent.Refused
$src/tests/r_test.cpp:36: Failure
Value of: agent_.Start(&why)
  Actual: false
Expected: true
$refused
run log:
a run log line
the failed case's sandbox logs are kept in $src/build-test/Testing/kept/Agent.Refused.AbC123
[  FAILED  ] Agent.Refused (5 ms)
OUT
exit 1
SH
# Its lines must be out before the time-out ends it: 10 s, so that a loaded machine still starts the shell
# and writes them in time (1 s was not always enough); the run waits for it alongside the other cases.
cat > "$work/hangs.sh" <<'SH'
echo '[ RUN      ] Hanging.First'
echo '[       OK ] Hanging.First (1 ms)'
echo '[ RUN      ] Hanging.Waits'
echo 'waiting on the peer'
exec sleep 30
SH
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
add_test(NAME whole_test COMMAND sh $work/whole.sh)
add_test(NAME Agent.Refused COMMAND sh $work/refused.sh)
add_test(NAME hanging_test COMMAND sh $work/hangs.sh)
set_tests_properties(hanging_test PROPERTIES TIMEOUT 10)
add_test(NAME Cross.Skips COMMAND sh -c "echo 'cross-building'; echo 'SKIP: needs package qemu-user'; exit 77")
set_tests_properties(Cross.Skips PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME Alone.Skips COMMAND sh -c "printf '[ RUN      ] Alone.Skips\\\\n$src/tests/s_test.cpp:303: Skipped\\\\nno ICMP socket for this user: the probes cannot go out\\\\n\\\\n[  SKIPPED ] Alone.Skips (0 ms)\\\\n'")
set_tests_properties(Alone.Skips PROPERTIES SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]")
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
expect "heading counts every failing case" "digest of the 20 failing case(s)"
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
expect "a whole program's failing case, named with its entry" "Whole.Fails (whole_test: ***Failed)
  tests/w_test.cpp:7
    Value of: whole"
expect "a failure after a whole program's cases" "whole_test (***Failed) after its cases
  no failure line"
expect "its report" "    ==7==ERROR: LeakSanitizer: detected memory leaks"
expect "the case running when the program was ended" "Hanging.Waits (hanging_test: ***Timeout; the case did not end)"
expect "the last line of the case" "    waiting on the peer"
expect "a long message line keeps its start and the cause at its end" \
  "    the launcher ended with wait status 256, the agent saying: norvane_agent: not started: UVO_INIT:  ... agent.qGUWWF belongs to user nobody"
expect "the user whose objects refused the start" \
  "belongs to user nobody (uid 65534), not to this process's user root (uid 0): not used"
expect "where a failed case's sandbox logs were kept, relative to the tree" \
  "  its sandbox logs: build-test/Testing/kept/Agent.Refused.AbC123"
refuse "a passing case of a whole program is left out" "Whole.Passes"
refuse "a skipped case is no failure" "Whole.Skips (whole_test: "
# Each entry ctest skipped, after the failures, with the skip's own message.
expect "the skipped cases, counted" "---- 2 skipped case(s) ----"
expect "a script's skip (its exit status 77), its last line" "Cross.Skips: SKIP: needs package qemu-user"
expect "a GoogleTest case's skip, its message" "Alone.Skips: no ICMP socket for this user: the probes cannot go out"
refuse "a skipped case within an entry that ran is no skip of the run's" "needs root for a network namespace"
refuse "a case that ended is left out" "Hanging.First"
expect "cases beyond the bound are named" "more: "
size=${#digest}
if [ "$size" -gt 3100 ] || [ "$size" -lt 1500 ]; then
  echo "FAIL bound: the digest is $size bytes"
  failures=$((failures + 1))
fi
# A run without failures writes nothing but its skipped cases.
mkdir -p "$work/ok/Testing/Temporary"
: > "$work/ok/Testing/Temporary/LastTestsFailed.log"
quiet=$("$src/scripts/test-digest" "$work/ok")
if [ -n "$quiet" ]; then
  echo "FAIL quiet: wrote \"$quiet\" with no failing case"
  failures=$((failures + 1))
fi
mkdir -p "$work/skips"
cat > "$work/skips/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(planted_skips NONE)
enable_testing()
add_test(NAME Passes COMMAND true)
add_test(NAME Cross.Skips COMMAND sh -c "echo 'SKIP: needs package g++-aarch64-linux-gnu'; exit 77")
set_tests_properties(Cross.Skips PROPERTIES SKIP_RETURN_CODE 77)
CMAKE
(cd "$work/skips" && cmake -S . -B b >/dev/null 2>&1 && cd b && ctest > ctest-output.txt 2>&1)
# (An earlier run's list of failures, which ctest leaves as it was after a run that fails none.)
echo "1:Passes" > "$work/skips/b/Testing/Temporary/LastTestsFailed.log"
skipped=$("$src/scripts/test-digest" "$work/skips/b" "$work/skips/b/ctest-output.txt")
if [ "$skipped" != "---- 1 skipped case(s) ----
Cross.Skips: SKIP: needs package g++-aarch64-linux-gnu" ]; then
  echo "FAIL a run that passes with a skipped case, an earlier run's failure listed: wrote \"$skipped\""
  failures=$((failures + 1))
fi

# A build folder without a test run: said on standard error, exit status 1.
mkdir -p "$work/none"
none_out=$("$src/scripts/test-digest" "$work/none" 2>"$work/none.err")
none_status=$?
if [ "$none_status" -ne 1 ] || [ -n "$none_out" ] || ! grep -q "^no test run found in $work/none" "$work/none.err"; then
  echo "FAIL no run: exit status $none_status, wrote \"$none_out\", said \"$(cat "$work/none.err")\""
  failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "digest was:"
  echo "$digest"
  exit 1
fi
[ -n "${NRV_DIGEST_SHOW:-}" ] && echo "$digest"
echo "test_digest: all cases passed"
