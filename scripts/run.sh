#!/usr/bin/env bash
# Installs what is missing and starts the local test service on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD="${BRELO_BUILD_DIR:-build}"
mkdir -p "$BUILD"
exec /usr/bin/python3 testserver/server.py --host 127.0.0.1 --port 8443 \
  --cert-dir "$BUILD/testserver-certs" --media-host media.brelo.test
