#!/usr/bin/env bash
# Runs a command inside its own session bus with an unlocked Secret Service
# (gnome-keyring), so keychain tests never touch the developer's own keyring.
# Usage: dbus-run-session -- scripts/with-keyring.sh COMMAND...
set -euo pipefail
export XDG_DATA_HOME="${BRELO_KEYRING_HOME:-$(mktemp -d)}"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
if command -v gnome-keyring-daemon >/dev/null; then
  eval "$(printf '\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true
  export BRELO_SECRET_SERVICE_AVAILABLE=1
fi
exec "$@"
