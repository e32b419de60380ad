#!/usr/bin/env bash
# The gRPC stand-in of the management service: its certificate (ROOT/manager/grpc_server.crt and
# grpc_server.key), signed by the sandbox CA with the node certificate's common name, which the agent's
# channel checks; and the heartbeat and device-information keys of the agent configuration, with
# "grpc_server_port" left for tests to point at the stand-in.
set -euo pipefail
: "${ROOT:?}"
umask 077
dir="$ROOT/manager"
ca="$ROOT/client"
conf="$ROOT/opt/kelvane/agent/conf/norvane_agent_conf"
mkdir -p "$dir"
work=$(mktemp -d "$ROOT/.grpc-tls.XXXXXX")
trap 'rm -rf "$work"' EXIT
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$dir/grpc_server.key"
openssl req -new -key "$dir/grpc_server.key" -subj "/CN=norvane agent" -out "$work/grpc.csr"
printf 'extendedKeyUsage=serverAuth\n' > "$work/grpc.ext"
# The serial file named relative to the work folder: openssl refuses a long name for it (40-tls.sh).
(cd "$work" && openssl x509 -req -in grpc.csr -CA "$ca/ca.crt" -CAkey "$ca/ca.key" -CAcreateserial \
  -CAserial ca.srl -days 3650 -sha256 -extfile grpc.ext -out "$dir/grpc_server.crt")

add_key() {  # add_key KEY VALUE: appends the key unless the file has it
  grep -q "^$1=" "$conf" || printf '%s=%s\n' "$1" "$2" >> "$conf"
}
add_key heartbeat_report_period 120
add_key heartheat_rpc_timeout 5
add_key devinfo_max_delay_start 10
add_key devinfo_collect_period 300
add_key devinfo_timer_period 600
add_key devinfo_retransmit_period 10
add_key devinfo_msgqueue_len 10
