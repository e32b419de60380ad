#!/usr/bin/env bash
# Test programs and fuzz targets, each run (a few of its cases) with a temporary folder of its own as
# TMPDIR, which it must leave empty: the cases that once left their files there, which nothing removed
# (a folder made once a process, the fixture's root of a case whose death-test child ends the process,
# a root laid again over an earlier one, a fuzz target's file named by its pid). As root, where a mount
# namespace can be had, each runs with a /tmp of its own too (an empty tmpfs, but for the entries that
# hold the clone and its build folder where they lie under /tmp), which must hold nothing more
# afterwards: what a program that names /tmp itself leaves shows there. (Not read-only: GoogleTest
# makes its captured streams, those of the death tests too, in /tmp whatever TMPDIR says.)
# Then the sources: no test program or fuzz target names /tmp for a temporary file of its own.
# Usage: leftovers_test.sh BUILD_DIR SOURCE_DIR.
set -uo pipefail
build=$1
src=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/lo.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}
corpus=$src/tests/fuzz/corpus

# Rows: what | program (under the build folder) | its arguments (blank-separated; @corpus stands for the
# corpus folder, whose path may hold a blank)
rows=(
  "EXPECT_EXIT children of the sub-health start|bin/agent_network_subhealth_test|--gtest_filter=SubhealthStartDeathTest.*"
  "the configuration client's root of the process|bin/agent_cfgclient_test|--gtest_filter=StatusQos.*"
  "the gRPC cases' certificates and keys|bin/agent_report_test|--gtest_filter=GrpcChannelTest.CommonNameOfThePrimaryCertificate"
  "a root laid over the case's bare one|bin/agent_core_test|--gtest_filter=ManageLink.TlsGoesToThePortAbove"
  "the debug shell's socket, an EXPECT_EXIT child's|bin/libs_dbg_test|--gtest_filter=DbgSocketDeathTest.*"
  "an EXPECT_EXIT child of the sampling thread|bin/libs_perf_test|--gtest_filter=PerfDeathTest.*"
  "EXPECT_DEATH children, which end by abort|bin/platform_tesk_test|--gtest_filter=TeskPlatformTest.FailedProcessLockEndsTheProcess"
  "a dump folder the black box makes again after its case|bin/platform_bbox_test|--gtest_filter=FinishFixture.*:BboxSettings.*"
  "a file through a long path|bin/framework_core_test|--gtest_filter=SafeFopen.*"
  "the framework's module log|bin/framework_om_test|--gtest_filter=FrmLog.*"
  "the signal-safe flush's log files|bin/libs_tvlog_test|--gtest_filter=TvlogSignal.*"
  "the remote-call library's channel files|bin/libs_tressel_test|--gtest_filter=TresselTest.EveryOutcomeReachesTheHandlerOnce"
  "the attribute file fuzz target|tests/fuzz/fuzz_frm_attrib_file|@corpus/frm_attrib_file"
  "the XML configuration fuzz target|tests/fuzz/fuzz_frm_xml_config|@corpus/frm_xml_config"
  "the NVRAM id fuzz target|tests/fuzz/fuzz_frm_nvram_id|@corpus/frm_nvram_id"
  "the memory settings fuzz target|tests/fuzz/fuzz_tvumm_conf|@corpus/tvumm_conf"
  "the shared-memory configuration fuzz target|tests/fuzz/fuzz_shm_config|@corpus/shm_config"
  "the bond answers fuzz target|tests/fuzz/fuzz_bond_answers|@corpus/bond_answers"
)
own_tmp=
if [ "$(id -u)" = 0 ] && unshare -m sh -c 'mount -t tmpfs tmpfs /tmp' 2>/dev/null; then
  own_tmp=1
else
  echo "not root, or no mount namespace: /tmp itself is not watched"
fi
# The entries of /tmp that the programs need where the clone, its build folder or this script's work
# folder (the watch's own stand-in below) lies under it: each such top entry of /tmp (a folder, or a
# link, whose target is needed too), of the given paths and of the real paths. The namespace's /tmp
# holds them again, the folders bound in (what a program writes there lands in the tree itself), the
# links made anew; they lie there before the program starts, so only what it adds is judged.
kept_dirs=()
kept_links=()
if [ -n "$own_tmp" ]; then
  declare -A kept_seen
  wanted=("$build" "$src" "$work" "$(realpath -m -- "$build")" "$(realpath -m -- "$src")")
  for ((i = 0; i < ${#wanted[@]}; i++)); do
    path=${wanted[i]}
    [[ $path == /tmp/?* ]] || continue
    top=${path#/tmp/}
    top=/tmp/${top%%/*}
    [ -z "${kept_seen[$top]:-}" ] || continue
    kept_seen[$top]=1
    if [ -L "$top" ]; then
      target=$(readlink -- "$top")
      kept_links+=("$top" "$target")
      [[ $target == /* ]] || target=/tmp/$target
      wanted+=("$target")
    elif [ -d "$top" ]; then
      kept_dirs+=("$top")
    fi
  done
  unset kept_seen
fi
# run PROGRAM ARGS...: PROGRAM run with a TMPDIR of its own (and its own /tmp: own_tmp); its output in
# $work/out, what it left in its TMPDIR in $work/left, and what it left beside it in /tmp in
# $work/left-tmp. The case's NRV_LAY_CACHE (a folder in the run's TMPDIR) is not handed on.
run() {
  if [ -n "$own_tmp" ]; then
    # The namespace's /tmp hides this script's folder: the lists go out on descriptors opened here. The
    # kept folders are opened before it is mounted, and bound in through those descriptors.
    unshare -m bash -c 'dirs=("${@:2:$1}"); shift $(($1 + 1))
      links=("${@:2:$1}"); shift $(($1 + 1))
      fds=()
      for dir in "${dirs[@]}"; do exec {fd}< "$dir" || exit 125; fds+=("$fd"); done
      mount -t tmpfs tmpfs /tmp && mkdir -m 1777 /tmp/own || exit 125
      for i in "${!dirs[@]}"; do
        mkdir -- "${dirs[i]}" && mount --no-canonicalize --bind "/proc/$$/fd/${fds[i]}" "${dirs[i]}" || exit 125
        fd=${fds[i]}
        exec {fd}<&-
      done
      for ((i = 0; i < ${#links[@]}; i += 2)); do ln -s -- "${links[i + 1]}" "${links[i]}" || exit 125; done
      before=$(ls -A /tmp)
      env -u NRV_LAY_CACHE TMPDIR=/tmp/own "$@"
      status=$?
      ls -A /tmp/own >&3
      ls -A /tmp | grep -vxF -e "$before" >&4
      exit "$status"' run "${#kept_dirs[@]}" "${kept_dirs[@]}" "${#kept_links[@]}" "${kept_links[@]}" "$@" \
      > "$work/out" 2>&1 3> "$work/left" 4> "$work/left-tmp"
  else
    local own
    # A short name beside the work folder: the cases' roots and their template lie in it, and a root may
    # have 63 bytes (libs/rootpath/root_limits.h).
    own=$(mktemp -d "${TMPDIR:-/tmp}/XXXXXX")
    env -u NRV_LAY_CACHE TMPDIR="$own" "$@" > "$work/out" 2>&1
    local status=$?
    ls -A "$own" > "$work/left"
    : > "$work/left-tmp"
    rm -rf "$own"
    return "$status"
  fi
}
for row in "${rows[@]}"; do
  IFS='|' read -r what program args <<< "$row"
  read -ra argv <<< "$args"
  argv=("${argv[@]//@corpus/$corpus}")
  run "$build/$program" "${argv[@]}"
  status=$?
  [ "$status" -eq 0 ] || fail "$what: $program ended with status $status: $(tail -n 20 "$work/out")"
  [ ! -s "$work/left" ] || fail "$what: $program left in its TMPDIR: $(paste -sd' ' "$work/left")"
  [ ! -s "$work/left-tmp" ] || fail "$what: $program left in /tmp: $(paste -sd' ' "$work/left-tmp")"
done

# The watch itself: a program that leaves a file in its TMPDIR, and one in /tmp by name where /tmp is
# watched (elsewhere that /tmp is the machine's), is caught. It lies in the work folder: under /tmp
# where the run's TMPDIR is there, as a clone under /tmp has its programs.
cat > "$work/leave-files" <<'SH'
#!/bin/bash
: > "$TMPDIR/left-in-tmpdir"
[ -z "$1" ] || : > /tmp/left-in-tmp
SH
chmod +x "$work/leave-files"
run "$work/leave-files" "$own_tmp"
status=$?
want_tmp=
[ -z "$own_tmp" ] || want_tmp=left-in-tmp
[ "$status" -eq 0 ] && [ "$(cat "$work/left")" = left-in-tmpdir ] && [ "$(cat "$work/left-tmp")" = "$want_tmp" ] ||
  fail "the watch: a program that leaves files ended with status $status, and was seen to leave" \
    "\"$(paste -sd' ' "$work/left")\" in its TMPDIR and \"$(paste -sd' ' "$work/left-tmp")\" in /tmp: $(tail -n 5 "$work/out")"

# A template of mkdtemp or mkstemp in /tmp, tmpfile() (which makes its file in /tmp), /dev/shm as a
# folder, or a temporary file named by the pid (another user's run with the same pid finds it): in the
# test sources (tests/, *_test.cpp, and the test headers beside the code) and the fuzz targets. The one
# fallback to /tmp where TMPDIR is unset is tests/support/temp_files.h.
while IFS= read -r hit; do
  fail "a temporary file in /tmp by name (use tests/support/temp_files.h): $hit"
done < <(cd "$src" && grep -rnE --include='*.cpp' --include='*.h' \
           -e '"/tmp/[^"]*XXXXXX' -e 'std::string\("/tmp/"\)' -e '[^_[:alnum:]]tmpfile\(\)' -e '"/dev/shm"' \
           -e '"/tmp/[^"]*" *\+ *std::to_string\(getpid' \
           -e '(TempDir\(\)|"/tmp|base\)|dir\)) *\+ *"[^"]*" *\+ *std::to_string\(getpid\(\)\)' \
           tests agent cm framework libs platform sorrelin tools 2>/dev/null |
         grep -E '^tests/|_test\.cpp:|_test[_a-z]*\.h:|test_support|_fixture\.h:|_test_root\.h:|_test_util\.h:' |
         grep -v '^tests/fuzz/corpus/')

[ "$failures" -eq 0 ] && echo "temp_leftovers: nothing was left"
exit $((failures > 0))
