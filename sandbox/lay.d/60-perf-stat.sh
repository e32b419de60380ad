#!/usr/bin/env bash
# The statistics service's view of a node: the collectors' output files in the agent's tmp folder
# (empty: a sandbox runs no collector, and a missing file would restart the collectors every cycle),
# and the handle script's answers of a host whose iostat prints the classic table and of a sandbox that
# collects no disk or volume I/O. A test that wants them appends its own replies and lays the files.
set -euo pipefail
: "${ROOT:?}"
tmp=$ROOT/opt/kelvane/agent/tmp
mkdir -p "$tmp"
chmod 700 "$tmp"
for f in iostat.out memstat.out vmstat.out; do
  [ -e "$tmp/$f" ] || : > "$tmp/$f"
done
defaults=(
  "norvane_agent_handle.sh IsOstrinVerAboveV2R9 result=0;value=0;"
  "norvane_agent_handle.sh stat_operate?check_iostat_version result=0;value=0;"
  "norvane_agent_handle.sh stat_operate?start_stat?* result=0;value=ok;"
  "norvane_agent_handle.sh stat_operate?stop_stat result=0;value=ok;"
  "norvane_agent_handle.sh stat_operate?check_stat_cmd_exist?io_stat result=0;value=0;"
  "norvane_agent_handle.sh stat_operate?check_stat_process_is_exist?* result=0;value=1;"
  "norvane_agent_handle.sh stat_operate?get_cache_disk_info result=0;value="
  "norvane_agent_handle.sh stat_operate?get_volume_iostat_all result=0;value="
  "norvane_stat_iscsi.sh get_iscsi_iostat result=0;value=null;"
  "norvane_stat_iscsi.sh get_iscsi_switch?* result=0;value=close;"
)
. "$(dirname "${BASH_SOURCE[0]}")/../replies.sh"
default_replies "${defaults[@]}"
