#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, gui, root, e2e).
# Tests that need root skip themselves with a message when not run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
BUILD_DIR=${VELTO_BUILD_DIR:-build}
cd "$BUILD_DIR"
export QT_QPA_PLATFORM=offscreen
ctest --output-on-failure --parallel "$(nproc)" --timeout 600 --repeat until-pass:2 "$@"
