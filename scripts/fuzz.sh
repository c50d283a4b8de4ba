#!/usr/bin/env bash
# Builds every fuzz target into build-fuzz (or $VELTO_FUZZ_BUILD_DIR) and runs
# each for $VELTO_FUZZ_SECONDS seconds (default 30; ctest label "fuzz"). With
# clang the targets use libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer and the libraries they test carry coverage
# instrumentation; without it they use the stand-alone driver. New inputs go to
# <build>/fuzz/corpus/<name>, crashing ones to <build>/fuzz/artifacts.
# Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD_DIR=${VELTO_FUZZ_BUILD_DIR:-build-fuzz}
SECONDS_EACH=${VELTO_FUZZ_SECONDS:-30}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(cd .. && pwd)}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  if command -v clang++-14 >/dev/null; then
    CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVELTO_LIBFUZZER=ON -DVELTO_SANITIZE=ON -DVELTO_BUILD_BENCH=OFF -DVELTO_FUZZ_SECONDS="$SECONDS_EACH"
  else
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTO_BUILD_BENCH=OFF \
      -DVELTO_FUZZ_SECONDS="$SECONDS_EACH"
  fi
else
  cmake "$BUILD_DIR" -DVELTO_FUZZ_SECONDS="$SECONDS_EACH" >/dev/null
fi
mapfile -t targets < <(cmake --build "$BUILD_DIR" --target help | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\):.*/\1/p')
[ "${#targets[@]}" -gt 0 ] || { echo "fuzz: no fuzz targets" >&2; exit 1; }
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target "${targets[@]}"

source ./scripts/sanitize-env.sh
cd "$BUILD_DIR"
ctest -L '^fuzz$' --output-on-failure --parallel "$(nproc)" "$@"
