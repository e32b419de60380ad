#!/usr/bin/env bash
# conf/command_map: the common commands a node forwards to its storage processes, one line each
# (agent code, process code, acknowledgement code, meaning, process type, then byte-order items
# "offset=N,type_bit=16|32" counted from the first byte behind the manager IP). One line per target
# kind; 0x395 is relayed to every VBS of the management service and 0x400 has a built-in conversion.
set -euo pipefail
: "${ROOT:?}"
conf="$ROOT/opt/kelvane/agent/conf"
mkdir -p "$conf"
# (A new temporary file, mode 600: a link at a name made before is never written through.)
tmp=$(mktemp "$conf/command_map.XXXXXX")
cat > "$tmp" <<'MAP'
# agent code@process code@ack code@meaning@process type@byte-order items
0x395@0x29000327@0x29000328@notify vbs config change@vbs
0x390@0x29000390@0x29000391@lun to host@VBS
0xe01@0x29000e01@0x29000e02@query vbs common counters@vbs@offset=0,type_bit=32@offset=4,type_bit=16
0x400@0x19000400@0x19000401@add vfs to mdc@mdc
0xe02@0x19000e02@0x19000e03@query mdc common counters@mdc@offset=0,type_bit=32
0xe03@0x31000e03@0x31000e04@query vfs common counters@vfs@offset=0,type_bit=16@offset=2,type_bit=32
0xe04@0x41000e04@0x41000e05@query kvs common counters@kvs_server@offset=0,type_bit=32
0xe05@0x29000e05@0x29000e06@query vbs common version@vbs
0xe06@0x51000e06@0x51000e07@query osd common counters@osd
MAP
mv -fT "$tmp" "$conf/command_map"
