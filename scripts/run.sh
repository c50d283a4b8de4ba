#!/usr/bin/env bash
# Installs what is missing, builds, starts the local development service and
# runs the client against it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
BUILD_DIR=${VELTO_BUILD_DIR:-build}
exec "$BUILD_DIR/src/app/Velto" "$@"
