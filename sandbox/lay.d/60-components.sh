#!/usr/bin/env bash
# The component services' folders: the agent's conf/componentConfig and the install tree of the
# replication component "dr" (script, config and fifo folders per process type). Tests write the
# deployment, cluster, monitor and process files themselves.
set -euo pipefail
: "${ROOT:?}"
# One mkdir for all of them: unit fixtures lay this part for every case, and a process start is most
# of its cost.
dirs=("$ROOT/opt/kelvane/agent/conf/componentConfig" "$ROOT/opt/kelvane/agent/script/comm_adapter"
  "$ROOT/opt/norvane/service/dr/fifo")
for pt in ccdb_monitor ccdb_server cm djob dlm_mm dlm_vm dms zk; do
  dirs+=("$ROOT/opt/norvane/service/dr/$pt/script" "$ROOT/opt/norvane/service/dr/$pt/config")
done
# The data-service dms.cfg folder and the folder of the add command's temporary configuration.
dirs+=("$ROOT/opt/norvane/daz/daz/config" "$ROOT/opt/norvane/agent/conf" "$ROOT/opt/kelvane/agent/tmp")
mkdir -p "${dirs[@]}"
# The metadata volumes of the components: none on a node where no component is deployed.
vol=$ROOT/opt/kelvane/agent/conf/componentConfig/service_vol.cfg
[ -e "$vol" ] || (umask 077 && printf '[global]\n' > "$vol")
