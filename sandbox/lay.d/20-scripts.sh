#!/usr/bin/env bash
# The product scripts' stand-ins, the script user map and the stand-in sudo (see sandbox/scripts/).
set -euo pipefail
: "${ROOT:?}" "${SANDBOX:?}"
src=$SANDBOX/scripts
impl=$ROOT/.standin/standin.sh
paths=()
dirs=("$ROOT/.standin" "$ROOT/usr/bin" "$ROOT/opt/kelvane/agent_safe/conf")
while IFS= read -r path; do
  case "$path" in ''|'#'*) continue ;; esac
  paths+=("$path")
  dirs+=("$ROOT${path%/*}")
done < "$src/standins.list"
mkdir -p "${dirs[@]}"
# Copies, which take the root they run in (NORVANE_ROOT, else where they lie): a root moved or reached
# by another path keeps its calls. Each is written whole under a name of its own (mktemp: never one that
# another run of this part writes too, nor a link) and then moved over the stand-in's, so that no caller
# runs a half-written one.
tmp_impl= tmp_sudo=
trap 'rm -f -- ${tmp_impl:+"$tmp_impl"} ${tmp_sudo:+"$tmp_sudo"}' EXIT
tmp_impl=$(mktemp "$impl.XXXXXX")
tmp_sudo=$(mktemp "$ROOT/usr/bin/sudo.XXXXXX")
cp -f "$src/standin.sh" "$tmp_impl"
cp -f "$src/sudo" "$tmp_sudo"
chmod 755 "$tmp_impl" "$tmp_sudo"
mv -f "$tmp_impl" "$impl"
mv -f "$tmp_sudo" "$ROOT/usr/bin/sudo"
tmp_impl= tmp_sudo=
for path in "${paths[@]}"; do
  ln -sfnr "$impl" "$ROOT$path"
done
cp -f "$src/omm_sudo_user_info" "$ROOT/opt/kelvane/agent_safe/conf/omm_sudo_user_info"
: >> "$ROOT/calls"
: >> "$ROOT/replies"
: >> "$ROOT/secret_stdin"
: >> "$ROOT/secret_args"
# A call whose last word is value_on_stdin takes its secret on standard input (docs/scripts.md): the
# stand-in knows that form itself, reads the line and records only "stdin=***". ROOT/secret_stdin names
# the calls that carry a secret there without saying so.
