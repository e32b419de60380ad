#!/usr/bin/env bash
# The statistics monitor's default answer: no sar command, so a sandboxed agent starts no collectors
# and no NIC-load timer. A test that wants them appends a reply of its own.
set -euo pipefail
: "${ROOT:?}"
defaults=(
  "norvane_agent_handle.sh dfx_operate?check_stat_cmd_exist?sar result=1;value=no sar"
)
. "$(dirname "${BASH_SOURCE[0]}")/../replies.sh"
default_replies "${defaults[@]}"
