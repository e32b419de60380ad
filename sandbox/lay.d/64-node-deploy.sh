#!/usr/bin/env bash
# The ZooKeeper server's folders a ZooKeeper deployment writes into: its configuration (zoo.cfg) and
# its data.
set -euo pipefail
: "${ROOT:?}"
mkdir -p "$ROOT/opt/kelvane/persistence_layer/agent/zk/conf" "$ROOT/opt/kelvane/persistence_layer/agent/zk/data"
