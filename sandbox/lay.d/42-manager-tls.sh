#!/usr/bin/env bash
# TLS material of a stand-in management service (ROOT/manager/manager.crt and manager.key): a
# self-signed certificate that the agent trusts as the management service's certificate
# (conf/ssl/uvi_server.cer), so that the outbound link can be tested against a local peer.
set -euo pipefail
: "${ROOT:?}"
umask 077
ssl="$ROOT/opt/kelvane/agent/conf/ssl"
dir="$ROOT/manager"
mkdir -p "$dir" "$ssl"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$dir/manager.key"
openssl req -x509 -new -key "$dir/manager.key" -subj "/CN=norvane manager" -days 3650 -sha256 \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,digitalSignature,keyCertSign" \
  -addext "extendedKeyUsage=serverAuth,clientAuth" \
  -addext "subjectAltName=IP:127.0.0.2,IP:127.0.0.1,DNS:localhost" \
  -out "$dir/manager.crt"
cp "$dir/manager.crt" "$ssl/uvi_server.cer"
