#!/bin/sh
# Makes a throwaway certificate authority and, in the folder given, these
# PEM files: ca.crt (the authority), server.crt/server.key (signed by it,
# for localhost and 127.0.0.1) and selfsigned.crt/selfsigned.key (the same
# names, signed by nobody). Only for tests: trust ca.crt inside a mount
# namespace by bind-mounting it over /etc/ssl/certs/ca-certificates.crt.
set -eu
dir=${1:?usage: make_test_ca.sh <folder>}
mkdir -p "$dir"
cd "$dir"
quiet() { "$@" >/dev/null 2>&1 || { "$@"; exit 1; }; }
san="subjectAltName=DNS:localhost,IP:127.0.0.1"

quiet openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj "/CN=Test update authority" -keyout ca.key -out ca.crt \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"

quiet openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=localhost" \
  -keyout server.key -out server.csr
printf '%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" > server.ext
quiet openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
  -extfile server.ext -out server.crt

quiet openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=localhost" \
  -addext "$san" -keyout selfsigned.key -out selfsigned.crt
rm -f server.csr server.ext ca.srl
