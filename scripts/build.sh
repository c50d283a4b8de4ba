#!/usr/bin/env bash
# Configures and builds the project into ./build (or $VELTO_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${VELTO_BUILD_DIR:-build}
BUILD_TYPE=${VELTO_BUILD_TYPE:-RelWithDebInfo}
# ccache: paths relative to the repository's parent, build folder not hashed,
# so another clone of the repository hits the same cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(cd .. && pwd)}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE"
fi
cmake --build "$BUILD_DIR" --parallel "$(nproc)" "$@"
