#!/usr/bin/env bash
# scripts/install-deps run with a PATH of stand-ins only: dpkg-query (every package installed but those
# in MISSING), id (uid FAKE_UID), sudo (absent, or one that asks for a password, or one that runs what
# it is given) and apt-get (fails with APT_STATUS). Each records its call in a calls file.
# Usage: install_deps_test.sh SOURCE_DIR.
set -uo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

tools=$work/tools
mkdir -p "$tools"
for t in bash env grep true; do ln -s "$(type -P "$t")" "$tools/$t"; done
cat > "$tools/dpkg-query" <<'SH'
#!/bin/bash
for p in $MISSING; do [ "$p" = "${!#}" ] && exit 1; done
printf 'install ok installed'
SH
cat > "$tools/id" <<'SH'
#!/bin/bash
[ "$1" = -u ] && echo "$FAKE_UID"
SH
cat > "$tools/apt-get" <<'SH'
#!/bin/bash
echo "apt-get $* (${DEBIAN_FRONTEND:-})" >> "$CALLS"
exit "${APT_STATUS:-0}"
SH
# sudo: SUDO=none leaves it out; SUDO=password refuses -n as sudo does for a user it must ask;
# SUDO=free runs the command.
cat > "$work/sudo" <<'SH'
#!/bin/bash
echo "sudo $*" >> "$CALLS"
if [ "$1" = -n ]; then
  [ "$SUDO" = free ] || { echo "sudo: a password is required" >&2; exit 1; }
  shift
fi
exec "$@"
SH
chmod +x "$tools/dpkg-query" "$tools/id" "$tools/apt-get" "$work/sudo"

# Rows: name | uid | missing | sudo | apt status | exit status | calls (';' between) | standard error
missing_line='missing Debian packages: cmake ninja-build'
root_line='as root, run: apt-get install --no-install-recommends cmake ninja-build'
# What apt-get is asked, and the front end it then has.
update='apt-get update -qq (noninteractive)'
install='apt-get install -y -qq --no-install-recommends cmake ninja-build (noninteractive)'
by_sudo='sudo env DEBIAN_FRONTEND=noninteractive apt-get'
rows=(
  "root, nothing missing|0||none|0|0||"
  "user, nothing missing|1001||none|0|0||"
  "user without sudo|1001|cmake ninja-build|none|0|1||$missing_line;$root_line"
  "user whose sudo asks for a password, no terminal|1001|cmake ninja-build|password|0|1|sudo -n true|$missing_line;$root_line"
  "user whose sudo asks for none|1001|cmake ninja-build|free|0|0|sudo -n true;$by_sudo update -qq;$update;$by_sudo install -y -qq --no-install-recommends cmake ninja-build;$install|"
  "user whose installation fails|1001|cmake ninja-build|free|100|1|sudo -n true;$by_sudo update -qq;$update|$missing_line;$root_line"
  "root, packages missing|0|cmake ninja-build|none|0|0|$update;$install|"
)
for row in "${rows[@]}"; do
  IFS='|' read -r name uid missing sudo apt want_status want_calls want_err <<< "$row"
  dir=$work/run
  rm -rf "$dir" && mkdir -p "$dir/bin"
  [ "$sudo" = none ] || cp "$work/sudo" "$dir/bin/sudo"
  : > "$dir/calls"
  env -i PATH="$dir/bin:$tools" CALLS="$dir/calls" FAKE_UID="$uid" MISSING="$missing" SUDO="$sudo" \
    APT_STATUS="$apt" "$tools/bash" "$src/scripts/install-deps" < /dev/null > "$dir/out" 2> "$dir/err"
  status=$?
  calls=$(paste -sd';' "$dir/calls")
  [ "$status" = "$want_status" ] || fail "$name: exit status $status, not $want_status: $(cat "$dir/err")"
  [ "$calls" = "$want_calls" ] || fail "$name: calls [$calls], not [$want_calls]"
  err=$(paste -sd';' "$dir/err")
  [ "$err" = "$want_err" ] || fail "$name: standard error [$err], not [$want_err]"
done

[ "$failures" -eq 0 ] && echo "install-deps: every row held"
exit $((failures > 0))
