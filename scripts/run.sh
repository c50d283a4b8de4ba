#!/usr/bin/env bash
# Installs what is missing, builds, starts the local development service and
# runs the client against it. Extra arguments go to the client.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
BUILD_DIR=${VELTO_BUILD_DIR:-build}

RUN_DIR=$(mktemp -d "${TMPDIR:-/tmp}/velto-dev-XXXXXX")
SETTINGS="$RUN_DIR/deployment.json"
"$BUILD_DIR/tools/dev-service/velto-dev-service" --settings "$SETTINGS" &
SERVICE_PID=$!
trap 'kill "$SERVICE_PID" 2>/dev/null || true; rm -rf "$RUN_DIR"' EXIT
for _ in $(seq 1 100); do
  [ -s "$SETTINGS" ] && break
  kill -0 "$SERVICE_PID" 2>/dev/null || { echo "run.sh: the development service did not start" >&2; exit 1; }
  sleep 0.1
done

# Without a display, fall back to a virtual one.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  env VELTO_SETTINGS="$SETTINGS" xvfb-run -a "$BUILD_DIR/src/app/Velto" "$@"
  exit $?
fi
VELTO_SETTINGS="$SETTINGS" "$BUILD_DIR/src/app/Velto" "$@"
