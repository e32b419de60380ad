#!/usr/bin/env bash
# The node's directory tree under ROOT: the agent's folders, its logs, shared memory and run folders.
set -euo pipefail
: "${ROOT:?}"
dirs=(
  /opt/kelvane/agent/conf
  /opt/kelvane/persistence_layer/conf
  /opt/kelvane/agent/conf/ssl
  /opt/kelvane/agent/script
  /opt/kelvane/agent/script/net_sub_health
  /opt/kelvane/agent/tool
  /opt/kelvane/agent/lib
  /opt/kelvane/agent/bin
  /opt/kelvane/agent_safe/conf
  /opt/kelvane/agent_safe/script/rootScript
  /opt/norvane/service
  /opt/norvane/vbs/conf
  /opt/norvane/vbs/script/vsc
  /opt/network
  /var/log/oam/uvo/run
  /var/log/oam/uvo/audit
  /var/log/oam/uvo/core
  /var/run/shm
  /run/log
  /etc
  /etc/nubix
  /usr/bin
)
mkdir -p "${dirs[@]/#/$ROOT}"
