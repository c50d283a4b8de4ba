#!/usr/bin/env bash
# Runs every test program once with its cases in a random order, each program
# in one process, so that a case that passes only after (or before) another
# one shows. ctest runs each case in a process of its own and cannot see that.
#
#   scripts/shuffle-test.sh            (seed: $VELTO_SHUFFLE_SEED, else a random one)
#
# Unit and gui cases only: the root and e2e cases change machine-wide things
# and run one at a time under ctest. The gallery's program is left out: its
# three cases render every page, which takes minutes and has no order to
# shuffle. The programs run side by side (as ctest runs their cases); each
# one's output goes to $BUILD_DIR/shuffle/<program>.log. A program that fails
# runs once more with the same seed, so the same order: a fault of the order
# fails again, a passing hiccup of a loaded machine does not fail the run.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${VELTO_BUILD_DIR:-build}
./scripts/build.sh > /dev/null
BUILD_DIR=$(cd "$BUILD_DIR" && pwd -P)
SEED=${VELTO_SHUFFLE_SEED:-$(( (RANDOM * 32768 + RANDOM) % 99999 + 1 ))}
LOG_DIR="$BUILD_DIR/shuffle"
rm -rf "$LOG_DIR"
mkdir -p "$LOG_DIR"
export QT_QPA_PLATFORM=offscreen
export VELTO_SHUFFLE_SEED=$SEED VELTO_SHUFFLE_LOGS=$LOG_DIR

mapfile -t programs < <(find "$BUILD_DIR/tests" -name '*_tests' -type f -perm -u+x ! -name gallery_tests | sort)
echo "shuffle-test: ${#programs[@]} programs, cases shuffled with seed $SEED (logs in $LOG_DIR)" >&2

# One program: in its own folder, as ctest runs it; again on a failure.
run_one() {
  local program=$1 name log status attempt
  name=$(basename "$program")
  log="$VELTO_SHUFFLE_LOGS/$name.log"
  for attempt in 1 2; do
    status=0
    (cd "$(dirname "$program")" &&
      timeout 900 "$program" --gtest_shuffle --gtest_random_seed="$VELTO_SHUFFLE_SEED" \
        --gtest_filter='-*Root.*:*E2E.*' > "$log.$attempt" 2>&1) || status=$?
    if [ "$status" = 0 ]; then
      echo "shuffle-test: $name passed$([ "$attempt" = 1 ] || echo " on its second run")" >&2
      return 0
    fi
  done
  grep -E '^\[  FAILED  \]' "$log.2" | sort -u >&2 || true
  echo "shuffle-test: $name FAILED twice with seed $VELTO_SHUFFLE_SEED (status $status; see $log.1 and $log.2;" \
    "again: cd $(dirname "$program") && $program --gtest_shuffle --gtest_random_seed=$VELTO_SHUFFLE_SEED)" >&2
  return 1
}
export -f run_one

failed=0
printf '%s\n' "${programs[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one "$1"' _ {} || failed=1
if [ "$failed" = 1 ]; then
  echo "shuffle-test: some programs fail with their cases in the order of seed $SEED" >&2
  exit 1
fi
echo "shuffle-test: every program passed with seed $SEED" >&2
