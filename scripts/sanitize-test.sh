#!/usr/bin/env bash
# Builds the unit and gui tests with AddressSanitizer and UndefinedBehaviorSanitizer
# (VELTO_SANITIZE=ON) into build-asan (or $VELTO_ASAN_BUILD_DIR) and runs them.
# Any finding (memory error, undefined behaviour, leak) fails the test that ran
# into it. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD_DIR=${VELTO_ASAN_BUILD_DIR:-build-asan}
# ccache keys on paths relative to the repository's parent, so a clone in
# another folder reuses the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(cd .. && pwd)}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  # No optimisation and line tables only (-g1): quickest to build, and enough
  # for the sanitizers' stack traces.
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
    -DVELTO_SANITIZE=ON -DVELTO_BUILD_BENCH=OFF
fi
# Only what the unit and gui tests need: every test program but the
# whole-road one (each velto_add_test_folder NAME x builds x_tests).
targets=()
while read -r name; do
  [ "$name" = e2e ] || targets+=("${name}_tests")
done < <(grep -rhoP 'velto_add_test_folder\(NAME \K\w+' tests --include=CMakeLists.txt | sort -u)
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target "${targets[@]}"

source ./scripts/sanitize-env.sh
cd "$BUILD_DIR"
export QT_QPA_PLATFORM=offscreen
ctest -L '^(unit|gui)$' --output-on-failure --parallel "$(nproc)" --timeout 900 "$@"
