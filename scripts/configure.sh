#!/usr/bin/env bash
# Configures a development build that talks to the local test service.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
mkdir -p "$BUILD"
BUILD_ABS="$(cd "$BUILD" && pwd)"
cmake -S . -B "$BUILD" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRELO_SERVICE_HOST=127.0.0.1:8443 \
  -DBRELO_MEDIA_HOST=media.brelo.test \
  -DBRELO_LINK_HOST=brelo.test \
  -DBRELO_STUN_SERVERS= \
  -DBRELO_EXTRA_CA_FILE="$BUILD_ABS/testserver-certs/ca.pem" >/dev/null
