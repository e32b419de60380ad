#!/usr/bin/env bash
# The BMC's REST script takes its account text (user and passwords) on standard input: the stand-in
# reads that line and records only "stdin=***". It answers a chassis id as a real BMC does.
set -euo pipefail
: "${ROOT:?}" "${SANDBOX:?}"
# shellcheck source=../replies.sh
. "$SANDBOX/replies.sh"
line='norvane_send_rest_to_rest_server.sh *'
touch "$ROOT/secret_stdin"
grep -qxF -- "$line" "$ROOT/secret_stdin" || printf '%s\n' "$line" >> "$ROOT/secret_stdin"
default_replies "norvane_send_rest_to_rest_server.sh *ChassisId result=0;value=1;"
