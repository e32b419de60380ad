#!/usr/bin/env bash
# The raised-alarm list of a node that has raised no alarm yet: an empty conf/oru_alarm_info. The
# handler script (norvane_agent_handle.sh alarm add|delete ID KEY, a stand-in here) owns the file, so
# laying again keeps what is there.
set -euo pipefail
: "${ROOT:?}"
conf="$ROOT/opt/kelvane/agent/conf"
mkdir -p "$conf"
if [ ! -e "$conf/oru_alarm_info" ]; then
  # (A new temporary file, mode 600: a link at a name made before is never written through.)
  tmp=$(mktemp "$conf/oru_alarm_info.XXXXXX")
  mv -fT "$tmp" "$conf/oru_alarm_info"
fi
