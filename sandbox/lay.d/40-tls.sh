#!/usr/bin/env bash
# TLS material of the node, made with the openssl tool: a test CA, the node's certificate chain and its
# encrypted private key, the management service's certificate, a client certificate (ROOT/client/), the
# node key store (made by the key-management component under the node's constant tesk_kdf_constant,
# written to the agent's settings here) and the key password, stored only enciphered (domain 50), in
# conf/ssl/uvo_ssl_password (mode 0600), which the stand-in handle script's "get_ssl_passwd" reads.
# Laid again (sandbox/lay does it when the stand-ins, tools or port changed), it makes fresh material.
set -euo pipefail
: "${ROOT:?}" "${SANDBOX:?}"
umask 077

# The teska_tool runs as this account: judged first (sandbox/root.sh's nrv_lay_tool, as sandbox/lay
# judges it before it lays anything), and run by the real path judged.
. "$SANDBOX/root.sh"
if nrv_lay_tool "$SANDBOX" teska_tool; then
  tool=$REPLY
else
  echo "40-tls.sh: $REPLY" >&2
  exit 1
fi

ssl="$ROOT/opt/kelvane/agent/conf/ssl"
tesk="$ROOT/opt/norvane/agent/conf/tesk"
client="$ROOT/client"
work=$(mktemp -d "$ROOT/.tls.XXXXXX")
# The key-store lock and counter the tool's runs made under this root are removed once they are done:
# nothing of the root runs yet, and whatever runs later makes them again (a cached template's would
# stay behind for good).
trap 'rm -rf "$work"; "$tool" release "$ROOT" || true' EXIT
mkdir -p "$ssl" "$tesk/conf" "$tesk/bkp" "$client"

# What openssl says on standard error along the way sandbox/lay shows only when a part fails. The CA's
# serial file is named relative to the work folder: openssl refuses a serial file's name of 256 bytes
# or more ("File name too long"), which a deep root's would be.
ec() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1"; }
sign() {  # sign NAME CN EXT: NAME.crt for NAME.key, signed by the CA
  openssl req -new -key "$work/$1.key" -subj "/CN=$2" -out "$work/$1.csr"
  printf '%s\n' "$3" > "$work/$1.ext"
  (cd "$work" && openssl x509 -req -in "$1.csr" -CA ca.crt -CAkey ca.key -CAcreateserial \
    -days 3650 -sha256 -extfile "$1.ext" -out "$1.crt")
}

ec "$work/ca.key"
openssl req -x509 -new -key "$work/ca.key" -subj "/CN=norvane sandbox CA" -days 3650 -sha256 \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out "$work/ca.crt"
for n in node uvi client; do ec "$work/$n.key"; done
sign node "norvane agent" "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost
extendedKeyUsage=serverAuth,clientAuth"
sign uvi "norvane manager" "subjectAltName=IP:127.0.0.1,DNS:localhost
extendedKeyUsage=serverAuth,clientAuth"
sign client "norvane manager client" "extendedKeyUsage=clientAuth"

# The key password: random, kept in a 0600 file only while laying; the key is written encrypted.
openssl rand -hex 16 > "$work/pass"
openssl pkey -in "$work/node.key" -aes256 -passout "file:$work/pass" -out "$ssl/uvo_server.key"
cat "$work/node.crt" "$work/ca.crt" > "$ssl/uvo_server.cer"
cp "$work/ca.crt" "$ssl/rootCA.cer"
cp "$work/uvi.crt" "$ssl/uvi_server.cer"
rm -f "$ssl/uvk_server.cer"
printf 'ssl.protocol=TLSv1.2\n' > "$ssl/uvo_ssl_protocol.conf"

# The key store's constant: a fresh one with each fresh store, in the agent's settings (mode 600).
agent_conf="$ROOT/opt/kelvane/agent/conf/norvane_agent_conf"
touch "$agent_conf"
# grep -v ends 1 when it keeps no line (an empty file), 2 when it cannot read.
grep -v '^tesk_kdf_constant=' "$agent_conf" > "$work/agent_conf" || [ $? -eq 1 ]
printf 'tesk_kdf_constant=%s\n' "$(openssl rand -hex 32)" >> "$work/agent_conf"
# The domains whose master keys the agent pushes to the device monitor: the node's own (UVO_ENCRYPT),
# which gets a key below. A test that lists others sets the key itself.
grep -q '^encryption_domain_list=' "$work/agent_conf" || printf 'encryption_domain_list=1-50\n' >> "$work/agent_conf"
chmod 600 "$work/agent_conf"
mv -f "$work/agent_conf" "$agent_conf"

rm -f "$tesk/conf/primary_ks.key" "$tesk/bkp/standby_ks.key"
NORVANE_ROOT="$ROOT" "$tool" keygen "$tesk/conf/primary_ks.key"
cp -p "$tesk/conf/primary_ks.key" "$tesk/bkp/standby_ks.key"
# Master key 1 of domain 50, as the management service registers one on a deployed node.
openssl rand -hex 32 | NORVANE_ROOT="$ROOT" "$tool" addkey "$tesk/conf/primary_ks.key" "$tesk/bkp/standby_ks.key" 50 1
NORVANE_ROOT="$ROOT" "$tool" encrypt "$tesk/conf/primary_ks.key" 50 < "$work/pass" > "$ssl/uvo_ssl_password"

# The handle script's "get_ssl_passwd" answers from that file itself (the stand-in's built-in action),
# as a node's script does: no copy of the password stands in the reply table, which is as readable as
# the caller's umask made it. An answer a root laid before put there goes.
replies="$ROOT/replies"
touch "$replies"
grep -v '^norvane_agent_handle.sh get_ssl_passwd ' "$replies" > "$work/replies" || [ $? -eq 1 ]
cat "$work/replies" > "$replies"

cp "$work/ca.crt" "$client/ca.crt"
cp "$work/ca.key" "$client/ca.key"  # signs the gRPC stand-in's certificate (44-grpc-tls.sh)
cp "$work/client.crt" "$client/client.crt"
cp "$work/client.key" "$client/client.key"
# A certificate from a CA the agent does not trust, for tests of refused peers.
ec "$work/rogue_ca.key"
openssl req -x509 -new -key "$work/rogue_ca.key" -subj "/CN=rogue CA" -days 3650 -out "$work/rogue_ca.crt"
ec "$client/rogue.key"
openssl req -new -key "$client/rogue.key" -subj "/CN=rogue" -out "$work/rogue.csr"
(cd "$work" && openssl x509 -req -in rogue.csr -CA rogue_ca.crt -CAkey rogue_ca.key -CAcreateserial \
  -days 3650 -out "$client/rogue.crt")
