#!/usr/bin/env bash
# Installs what is missing, builds the application when needed, starts the
# local test service on 127.0.0.1:8443 and the application against it.
# Sign-in codes are printed on this console. The service stops when the
# application exits.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD="${BRELO_BUILD_DIR:-build}"
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  bash scripts/configure.sh "$BUILD"
fi
cmake --build "$BUILD" --target brelo -j"$(nproc)"

mkdir -p "$BUILD/testserver-certs"
WORK="$(mktemp -d)"
SERVICE_LOG="$WORK/service.log"
SERVICE_PID=""
TAIL_PID=""
cleanup() {
  [ -n "$TAIL_PID" ] && kill "$TAIL_PID" 2>/dev/null || true
  if [ -n "$SERVICE_PID" ] && kill -0 "$SERVICE_PID" 2>/dev/null; then
    kill "$SERVICE_PID" 2>/dev/null || true
    wait "$SERVICE_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

/usr/bin/python3 testserver/server.py --host 127.0.0.1 --port 8443 \
  --cert-dir "$BUILD/testserver-certs" --media-host media.brelo.test \
  --state-file "$BUILD/testserver-state/state.pickle" \
  >"$SERVICE_LOG" 2>"$WORK/service.err" &
SERVICE_PID=$!

# The service's first line says it is ready.
for _ in $(seq 1 300); do
  if grep -q '"ready": *true' "$SERVICE_LOG" 2>/dev/null; then break; fi
  if ! kill -0 "$SERVICE_PID" 2>/dev/null; then
    echo "run: the test service did not start:" >&2
    cat "$WORK/service.err" >&2
    exit 1
  fi
  sleep 0.1
done
if ! grep -q '"ready": *true' "$SERVICE_LOG"; then
  echo "run: the test service did not become ready" >&2
  exit 1
fi
echo "run: test service ready on 127.0.0.1:8443; sign-in codes appear below"
tail -n +2 -f "$SERVICE_LOG" &
TAIL_PID=$!

APP="$BUILD/bin/brelo"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display; starting the application on a virtual one"
  xvfb-run -a -s "-screen 0 1280x800x24" "$APP" "$@"
else
  "$APP" "$@"
fi
