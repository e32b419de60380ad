#!/usr/bin/env bash
# The disk health watch and the BMC account. The read-only check of "/opt" appends to a file in the
# agent's tmp folder. The BMC's REST script takes its account text (user and passwords) on standard
# input: the stand-in reads that line and records only "stdin=***"; it answers a chassis id as a real
# BMC does. The partition and system-disk SMART scripts answer as on a healthy node.
set -euo pipefail
: "${ROOT:?}" "${SANDBOX:?}"
# shellcheck source=../replies.sh
. "$SANDBOX/replies.sh"
mkdir -p "$ROOT/opt/kelvane/agent/tmp"
# The M.2 checks' settings, as a node has them.
monitor=$ROOT/opt/kelvane/agent/conf/disk_monitor.cfg
[ -e "$monitor" ] || printf '%s\n' m2_flush_check_period=18000 m2_link_check_period=720 m2_flush_exect_time_8=4200 \
  m2_flush_exect_time_16=8400 m2_flush_alarm_count=10 > "$monitor"
line='norvane_send_rest_to_rest_server.sh *'
touch "$ROOT/secret_stdin"
grep -qxF -- "$line" "$ROOT/secret_stdin" || printf '%s\n' "$line" >> "$ROOT/secret_stdin"
default_replies \
  "norvane_send_rest_to_rest_server.sh *ChassisId result=0;value=1;" \
  "norvane_agent_handle.sh get_partition_used* result=0;value=/,1;" \
  "norvane_agent_handle.sh check_file_system_partition* result=0;value=/,0;" \
  "norvane_agent_handle.sh get_partition_inode_used* result=0;value=/,10;" \
  "norvane_agent_handle.sh sys_raid_env_check result=0;value=0;" \
  "norvane_agent_handle.sh sysSmartCheck* result=0;value=0;" \
  "norvane_agent_handle.sh check_dr_ccdb_server_exist result=1;value=none;"
