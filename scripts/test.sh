#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD="${BRELO_BUILD_DIR:-build}"
bash scripts/configure.sh "$BUILD"
cmake --build "$BUILD" -j"$(nproc)"
JOBS="$(nproc)"
dbus-run-session -- bash scripts/with-keyring.sh \
  ctest --test-dir "$BUILD" --output-on-failure -j"$JOBS"
