#!/usr/bin/env bash
# Connect-to-on time over several whole-road runs: each run builds the network
# namespaces, starts an OpenVPN server and the fake service, connects a
# white-list line through the real helper and Debian's OpenVPN client, and
# reports the time from connect to the state on, with the moments the runner
# reported the tunnel up and the routes and DNS were switched. Needs root.
#
#   bench/connect_bench.sh [build folder] [runs]
#
# The route step comes when the runner reports the tunnel up (8 s at the
# latest) and the state turns on once routes and DNS are switched (10 s at
# the latest).
set -euo pipefail

build=${1:-build}
runs=${2:-5}
exe="$build/tests/connection/connection_tests"
if [ ! -x "$exe" ]; then
  echo "connect_bench: build the connection tests first ($exe not found)" >&2
  exit 1
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "connect_bench: needs root (network namespaces)" >&2
  exit 1
fi

results=$(mktemp)
trap 'rm -f "$results"' EXIT
for i in $(seq "$runs"); do
  line=$("$exe" --gtest_filter=ConnectionE2E.WhiteListLine --gtest_color=no | grep '^connect-to-on:' || true)
  if [ -z "$line" ]; then
    echo "run $i: no result (the whole-road test failed)" >&2
    continue
  fi
  echo "run $i: $line"
  # connect-to-on: <on> ms (runner up at <up> ms, routes and DNS switched at <switched> ms)
  echo "$line" | sed -E 's/^connect-to-on: ([0-9]+) ms \(runner up at (-?[0-9]+) ms, routes and DNS switched at (-?[0-9]+) ms\)$/\1 \2 \3/' >> "$results"
done

[ -s "$results" ] || exit 1
summary() { # column name
  cut -d' ' -f"$1" "$results" | sort -n | awk -v name="$2" '
    { v[NR] = $1; sum += $1 }
    END { printf "%-28s min %6d  median %6d  max %6d  mean %8.1f ms (n=%d)\n", name, v[1], v[int((NR + 1) / 2)], v[NR], sum / NR, NR }'
}
summary 2 "runner reported up"
summary 3 "routes and DNS switched"
summary 1 "connect to on"
