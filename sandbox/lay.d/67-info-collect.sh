#!/usr/bin/env bash
# What the collection and file-placement commands use: the folders of the allowed placement targets and
# of the supervision dump, the collection's encryption switch (off: the FTP password alone goes to the
# script), and the calls whose standard input carries a secret without a last word that says so, masked
# in ROOT/calls.
set -euo pipefail
: "${ROOT:?}"
mkdir -p "$ROOT/tmp/service/dr/update" "$ROOT/opt/norvane/service/dr/cloudbackup/tmp" \
  "$ROOT/opt/kelvane/agent/tool" "$ROOT/var/log/oam/uvo/data"
chmod 750 "$ROOT/var/log/oam/uvo/data"

pmi="$ROOT/opt/kelvane/agent/conf/pmi.cfg"
# (A new temporary file, mode 600: a link at a name made before is never written through.)
[ -f "$pmi" ] || { tmp=$(mktemp "$pmi.XXXXXX") && printf 'rsa_switch=0\n' > "$tmp" && mv -fT "$tmp" "$pmi"; }

add_once() {  # add_once FILE LINE
  touch "$1"
  grep -qxF "$2" "$1" || printf '%s\n' "$2" >> "$1"
}
for pattern in 'agent_file_collect*' 'agent_view_log_collect*' 'agent_private_log_collect*' \
  'get_uvi_backup_file*' 'upload_file_to_manager*'; do
  add_once "$ROOT/secret_stdin" "norvane_agent_handle.sh $pattern"
done
