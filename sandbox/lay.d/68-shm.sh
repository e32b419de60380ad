#!/usr/bin/env bash
# The shared-memory channel folder a node provides: the agent's default instance file and its control
# socket lie there. The folder scripts the step calls answer "result=0" as stand-ins by default.
set -euo pipefail
: "${ROOT:?}"
mkdir -p "$ROOT/dev/host_channel"
