#!/usr/bin/env bash
# Writes a PNG of the main window, signed in with a line chosen, rendered by
# X (under Xvfb) against the development service.
#
#   scripts/screenshot.sh [picture.png]    (default: $BUILD_DIR/screenshots/main-window.png)
#
# With VELTO_SCREENSHOT_SETTINGS=<file> the settings page over the window is
# pictured too.
#
# The terminal shows only screenshot.sh's own lines; the output of the build,
# the development service and the client goes to $VELTO_SCREENSHOT_LOG, by
# default ~/.cache/Velto/screenshot.log (shown in part when a step fails).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${VELTO_BUILD_DIR:-build}
OUT=${1:-$BUILD_DIR/screenshots/main-window.png}
mkdir -p "$(dirname "$OUT")"
OUT=$(realpath "$OUT")
LOG=${VELTO_SCREENSHOT_LOG:-${XDG_CACHE_HOME:-$HOME/.cache}/Velto/screenshot.log}
mkdir -p "$(dirname "$LOG")"
: > "$LOG"

failed() {
  tail -n 30 "$LOG" >&2
  echo "screenshot.sh: $1; the whole output is in $LOG" >&2
  exit 1
}

echo "screenshot.sh: building (output in $LOG)" >&2
./scripts/build.sh --target shell_tests velto-dev-service >> "$LOG" 2>&1 || failed "the build failed"

RUN_DIR=$(mktemp -d "${TMPDIR:-/tmp}/velto-shot-XXXXXX")
SETTINGS="$RUN_DIR/deployment.json"
"$BUILD_DIR/tools/dev-service/velto-dev-service" --settings "$SETTINGS" >> "$LOG" 2>&1 &
SERVICE_PID=$!
trap 'kill "$SERVICE_PID" 2>/dev/null || true; rm -rf "$RUN_DIR"' EXIT
for _ in $(seq 1 100); do
  [ -s "$SETTINGS" ] && break
  kill -0 "$SERVICE_PID" 2>/dev/null || { echo "screenshot.sh: the development service did not start" >&2; exit 1; }
  sleep 0.1
done

echo "screenshot.sh: rendering under Xvfb" >&2
env VELTO_SETTINGS="$SETTINGS" VELTO_SCREENSHOT="$OUT" VELTO_SCREENSHOT_SETTINGS="${VELTO_SCREENSHOT_SETTINGS:-}" QT_QPA_PLATFORM=xcb LANG=zh_CN.UTF-8 \
  xvfb-run -a -s "-screen 0 1280x800x24" \
  "$BUILD_DIR/tests/shell/shell_tests" --gtest_filter='ScreenshotGui.*' >> "$LOG" 2>&1 || failed "rendering failed"
[ -s "$OUT" ] || failed "no picture was written"
echo "screenshot.sh: $OUT"
