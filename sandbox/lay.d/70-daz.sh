#!/usr/bin/env bash
# The data-service process table conf/daz_process_para_info.cfg (product paths of each process type's
# control script, configuration file and, for the two-phase type ccdbx, notification script) and the
# folders of those configuration files. The control scripts are stand-ins (sandbox/scripts/standins.list).
set -euo pipefail
: "${ROOT:?}"
table=$ROOT/opt/kelvane/agent/conf/daz_process_para_info.cfg
mkdir -p "${table%/*}"
# (A new temporary file, mode 600: a link at a name made before is never written through.)
tmp=$(mktemp "$table.XXXXXX")
{
  while read -r type script cfg; do
    printf '%s_processScriptPath=%s\n%s_processConfigFile=%s\n' "$type" "$script" "$type" "$cfg"
    mkdir -p "$ROOT${cfg%/*}"
  done <<'ROWS'
daz /opt/norvane/daz/daz/script/appctl_uvo.sh /opt/norvane/daz/daz/conf/ebs_server.conf
edsf /opt/norvane/daz/daz-f/script/appctl_uvo.sh /opt/norvane/daz/daz-f/conf/ebs_server.conf
daz_repair /opt/norvane/daz/daz/script/appctl_repair_uvo.sh /opt/norvane/daz/daz/conf/ebs_repair_server.conf
edsf_repair /opt/norvane/daz/daz-f/script/appctl_repair_uvo.sh /opt/norvane/daz/daz-f/conf/ebs_repair_server.conf
cm /opt/norvane/infrastructure/cm/script/cm_handle.sh /opt/norvane/infrastructure/cm/config/cm.cfg
kms /opt/nubix/oam/oam-u/kmm-server/script/kms_handle.sh /opt/nubix/oam/oam-u/data/kmm-server/kmm_server.cfg
dlm_mm /opt/norvane/infrastructure/dlm_mm/script/dlm_mm_handle.sh /opt/norvane/infrastructure/dlm_mm/config/dlm_mm.cfg
dlm_vm /opt/norvane/infrastructure/dlm_vm/script/dlm_vm_handle.sh /opt/norvane/infrastructure/dlm_vm/config/dlm_vm.cfg
djob /opt/norvane/infrastructure/djob/script/djob_handle.sh /opt/norvane/infrastructure/djob/config/djob.cfg
ccdb_server /opt/norvane/infrastructure/ccdb/ccdb_server/script/ccdb_server_handle.sh /opt/norvane/infrastructure/ccdb/ccdb_server/config/ccdb_server.cfg
ccdb_monitor /opt/norvane/infrastructure/ccdb/ccdb_monitor/script/ccdb_monitor_handle.sh /opt/norvane/infrastructure/ccdb/ccdb_monitor/config/ccdb_monitor.cfg
cmsworker /opt/norvane/infrastructure/olm/OLX/script/cmsworker_handle.sh /opt/norvane/infrastructure/olm/OLX/config/cmsworker.cfg
ccdbx /opt/norvane/infrastructure/ccdbx/script/ccdb_server_handle.sh /opt/norvane/infrastructure/ccdbx/config/ccdb_server.cfg
arb_ctrl_agent /opt/norvane/infrastructure/cm/script/arb_ctrl_handle.sh /opt/norvane/infrastructure/cm/config/arb_ctrl.cfg
ROWS
  echo "ccdbx_processNotifyScriptPath=/opt/norvane/infrastructure/ccdbx/script/ccdb_server_process_handle.sh"
} > "$tmp"
mv -fT "$tmp" "$table"
