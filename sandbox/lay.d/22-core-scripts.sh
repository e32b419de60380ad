#!/usr/bin/env bash
# Stand-ins for the scripts the agent core runs at start-up, and their default answers for an x86 node.
set -euo pipefail
: "${ROOT:?}"
impl=$ROOT/.standin/standin.sh
dir=$ROOT/opt/kelvane/agent/script
mkdir -p "$dir"
for name in norvane_inqury_server_type.sh norvane_handle_sdi_platform.sh modify_electronic_label.py; do
  ln -sfnr "$impl" "$dir/$name"
done
# Default answers go first in the reply table: the last matching line wins, so a test appends its own.
. "$(dirname "${BASH_SOURCE[0]}")/../replies.sh"
default_replies 'norvane_inqury_server_type.sh * result=0;value=X86-Server;'
