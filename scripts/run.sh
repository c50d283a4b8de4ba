#!/usr/bin/env bash
# Installs what is missing, builds, starts the local development service and
# runs the client against it. Extra arguments go to the client.
#
# As root it first builds a demo network (scripts/demo-lab.sh): network
# namespaces with a real OpenVPN server and the development service on one
# side and the client on the other, so that connecting brings a real tunnel
# up, without touching this machine's own routes or DNS. When the client ends
# (or on Ctrl-C, or on an error) everything of the demo network is removed.
# VELTO_DEMO_LAB=0 runs as root without it.
#
#   scripts/run.sh [--fresh] [client arguments]
#   scripts/run.sh --self-test    (root) build the demo network, connect
#                                 headless through it, remove it, and check
#                                 that nothing is left
#
# The demo user's data outlives the run: the client's store (its settings
# folder), its keyring and the development service's sessions are kept in
# ${XDG_DATA_HOME:-~/.local/share}/Velto/demo, so the next run starts signed in
# with the chosen line. --fresh removes that folder first.
#
# Only what the client needs is built (Velto with its feature modules,
# ZKHelper, ZKProvider, velto-dev-service; the self-test adds its test
# program). The terminal shows run.sh's own lines, among them the payment
# gateway's address and the command that makes an order of the demo account;
# the client's output (and that of the tools around it) goes to
# $VELTO_RUN_LOG, by default ~/.cache/Velto/run.log, beside the client's own
# log files (~/.cache/Velto/qv). The previous run's is kept as run.log.1.
#
# One run at a time: a second run.sh while one runs says "already running"
# and ends (status 1) before it builds anything or touches a log or the demo
# user's data.
set -euo pipefail
cd "$(dirname "$0")/.."

LOG_DIR="${XDG_CACHE_HOME:-$HOME/.cache}/Velto"
mkdir -p "$LOG_DIR"
# The lock is flock's, on descriptor 9 of this script: the kernel lets it go
# when the script ends in any way, kill -9 included. The programs the script
# starts do not inherit the descriptor (see the call of main at the end), so
# a client or service left running after the script was killed does not keep
# the next run out. The lock file holds the running script's process id.
LOCK="$LOG_DIR/run.lock"
exec 9>> "$LOCK"
if ! flock -n 9; then
  echo "run.sh: already running (process $(cat -- "$LOCK" 2> /dev/null || true)); quit its client or press Ctrl-C in its terminal first" >&2
  exit 1
fi
echo "$$" > "$LOCK"

main() {
self_test=0
DEMO_DIR="${XDG_DATA_HOME:-$HOME/.local/share}/Velto/demo"
if [ "${1:-}" = "--fresh" ]; then
  shift
  echo "run.sh: starting afresh: removing the demo user's data in $DEMO_DIR" >&2
  rm -rf -- "$DEMO_DIR"
fi
if [ "${1:-}" = "--self-test" ]; then
  self_test=1
  shift
  [ "$(id -u)" -eq 0 ] || { echo "run.sh: --self-test needs root" >&2; exit 1; }
fi

./scripts/install-deps.sh
RUN_LOG=${VELTO_RUN_LOG:-$LOG_DIR/run.log}
mkdir -p "$LOG_DIR" "$(dirname "$RUN_LOG")"
TARGETS=(Velto ZKHelper ZKProvider velto-dev-service)
[ "$self_test" = 0 ] || TARGETS+=(connection_tests)
BUILD_LOG="$LOG_DIR/build.log"
echo "run.sh: building ${TARGETS[*]} (build output in $BUILD_LOG)" >&2
if ! ./scripts/build.sh --target "${TARGETS[@]}" > "$BUILD_LOG" 2>&1; then
  tail -n 40 "$BUILD_LOG" >&2
  echo "run.sh: the build failed; the whole output is in $BUILD_LOG" >&2
  exit 1
fi
BUILD_DIR=$(cd "${VELTO_BUILD_DIR:-build}" && pwd -P)
VELTO="$BUILD_DIR/src/app/Velto"
[ ! -e "$RUN_LOG" ] || mv -f -- "$RUN_LOG" "$RUN_LOG.1"
: > "$RUN_LOG"

if [ "$self_test" = 1 ]; then
  # Not exec: the lock stays with this script until the self-test ends.
  local status=0
  ./scripts/demo-lab.sh self-test "$BUILD_DIR" || status=$?
  exit "$status"
fi

# The demo user's own folders, kept between runs: the client's settings
# folder (its store), a keyring with the password that unlocks it, and the
# development service's sessions.
mkdir -p "$DEMO_DIR/config" "$DEMO_DIR/keyring"
chmod 700 "$DEMO_DIR" "$DEMO_DIR/keyring"
if [ ! -s "$DEMO_DIR/keyring-password" ]; then
  (umask 077 && head -c 12 /dev/urandom | base64 | tr -d "\n" > "$DEMO_DIR/keyring-password")
fi
export VELTO_DEMO_SESSIONS="$DEMO_DIR/dev-sessions.json"
# Runs the client with the demo user's store, and (on a session bus of its
# own, gone with it) the demo keyring unlocked, so the client keeps its
# secrets there without asking for a keyring password.
with_demo_user() {
  local client=(env XDG_CONFIG_HOME="$DEMO_DIR/config" "$@")
  if command -v dbus-run-session > /dev/null; then
    if command -v gnome-keyring-daemon > /dev/null; then
      client=(sh -c 'XDG_DATA_HOME="$0/keyring" gnome-keyring-daemon --unlock --components=secrets < "$0/keyring-password" > /dev/null 2>&1; exec "$@"' "$DEMO_DIR" "${client[@]}")
    fi
    client=(dbus-run-session -- "${client[@]}")
  fi
  DEMO_CLIENT=("${client[@]}")
}

# Prints the payment gateway's address, read from the development service's
# output in <log>, and the command that makes an order of the demo account
# and prints its payment address; [prefix] runs it where the service is.
print_payment_help() {
  local log=$1 prefix=${2:-} service="" gateway=""
  for _ in $(seq 1 50); do
    service=$(sed -n 's/^velto-dev-service: listening on \([^,]*\),.*/\1/p' "$log" | tail -n 1)
    gateway=$(sed -n 's/^velto-dev-service: payment gateway on //p' "$log" | tail -n 1)
    [ -n "$service" ] && [ -n "$gateway" ] && break
    sleep 0.1
  done
  [ -n "$gateway" ] || return 0
  echo "run.sh: payment gateway: $gateway; an order of the demo account and its payment address:" >&2
  echo "run.sh:   ${prefix}curl -s $service/control/demo-order" >&2
}

# --- without the demo network ---------------------------------------------------
if [ "$(id -u)" -ne 0 ] || [ "${VELTO_DEMO_LAB:-1}" = 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "run.sh: not run as root, so there is no demo network: signing in, games and lines work," \
      "connecting does not (run as root to connect for real)." >&2
  fi
  RUN_DIR=$(mktemp -d "${TMPDIR:-/tmp}/velto-dev-XXXXXX")
  SETTINGS="$RUN_DIR/deployment.json"
  "$BUILD_DIR/tools/dev-service/velto-dev-service" --settings "$SETTINGS" --sessions "$VELTO_DEMO_SESSIONS" >> "$RUN_LOG" 2>&1 &
  SERVICE_PID=$!
  trap 'kill "$SERVICE_PID" 2>/dev/null || true; rm -rf "$RUN_DIR"' EXIT
  for _ in $(seq 1 100); do
    [ -s "$SETTINGS" ] && break
    kill -0 "$SERVICE_PID" 2>/dev/null || { echo "run.sh: the development service did not start" >&2; exit 1; }
    sleep 0.1
  done

  print_payment_help "$RUN_LOG"
  echo "run.sh: the client runs; sign in as 13800138000 with the SMS code 123456." >&2
  echo "run.sh: its output goes to $RUN_LOG; the demo user's data stays in $DEMO_DIR (--fresh starts afresh)" >&2
  with_demo_user env VELTO_SETTINGS="$SETTINGS" "$VELTO" "$@"
  # Without a display, fall back to a virtual one.
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    xvfb-run -a "${DEMO_CLIENT[@]}" >> "$RUN_LOG" 2>&1
    exit $?
  fi
  "${DEMO_CLIENT[@]}" >> "$RUN_LOG" 2>&1
  exit $?
fi

# --- with the demo network (root) -------------------------------------------------
LAB=./scripts/demo-lab.sh
TAG="velto-demo-$$"
CLIENT_NS="$TAG-client"
"$LAB" sweep
# Whatever bears this process's tag is a leftover of a run long gone.
"$LAB" down "$TAG"
LAB_DIR=$(mktemp -d "${TMPDIR:-/tmp}/$TAG.XXXXXX")
chmod 0700 "$LAB_DIR"

# The client first, so that it takes its tunnel down through the helper; then
# the rest of the lab.
cleanup() {
  local status=$?
  trap '' INT TERM HUP
  local pids=() pid
  for pid in $(ip netns pids "$CLIENT_NS" 2>/dev/null || true); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null || true)" = "$VELTO" ] && pids+=("$pid")
  done
  if [ "${#pids[@]}" -gt 0 ]; then
    echo "run.sh: closing the client (it takes its tunnel down first)" >&2
    kill -TERM "${pids[@]}" 2>/dev/null || true
    for _ in $(seq 1 200); do
      kill -0 "${pids[@]}" 2>/dev/null || break
      sleep 0.1
    done
  fi
  echo "run.sh: removing the demo network $TAG" >&2
  "$LAB" down "$TAG" "$LAB_DIR" || echo "run.sh: removing the demo network failed; \"$LAB sweep\" retries" >&2
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

echo "run.sh: building the demo network $TAG" >&2
"$LAB" up "$TAG" "$LAB_DIR"
# shellcheck source=/dev/null
. "$LAB_DIR/lab.env"
"$LAB" start-service "$TAG" "$LAB_DIR" "$BUILD_DIR/tools/dev-service/velto-dev-service"

# The helper of this build, allowed to be started by this build's client.
./scripts/install-helper.sh "$BUILD_DIR/src/helper/ZKHelper" root "$BUILD_DIR/src/tunnel/ZKProvider" >> "$RUN_LOG" 2>&1 ||
  { tail -n 20 "$RUN_LOG" >&2; echo "run.sh: installing the helper failed" >&2; exit 1; }

cat >&2 <<EOF

Velto demo network $TAG is up:
  OpenVPN server    $LAB_ENTRANCE udp $LAB_OPENVPN_PORT (namespace $LAB_SERVICE_NS, log $LAB_DIR/openvpn.log)
  service           http://$LAB_SERVICE_ADDRESS:$LAB_SERVICE_PORT (log $LAB_DIR/dev-service.log)
  client            runs in the namespace $LAB_CLIENT_NS; this machine's routes and DNS stay as they are
  client output      $RUN_LOG (its own log files: ~/.cache/Velto/qv)
Press connect, sign in as 13800138000 with the SMS code 123456 ("获取验证码" sends it), pick a
game, a zone and a line, and connect. The game server $LAB_GAME_ADDRESS answers only through
the tunnel:
  ip netns exec $LAB_CLIENT_NS ping $LAB_GAME_ADDRESS
Quit the client or press Ctrl-C here: the demo network is removed.

EOF
print_payment_help "$LAB_DIR/dev-service.log" "ip netns exec $LAB_CLIENT_NS "

# The X socket in /tmp/.X11-unix works from any network namespace; a display
# reached over TCP (ssh forwarding) does not, so that one gets a virtual one.
display_reachable() {
  [[ "${DISPLAY:-}" =~ ^(unix)?:([0-9]+)(\.[0-9]+)?$ ]] && [ -S "/tmp/.X11-unix/X${BASH_REMATCH[2]}" ]
}
# A session bus of the client's own, gone with it: nothing is registered on
# the user's display or left running. It holds the demo user's keyring.
with_demo_user env VELTO_SETTINGS="$LAB_DIR/deployment.json" "$VELTO" "$@"
CLIENT=("${DEMO_CLIENT[@]}")
if [ -z "${QT_QPA_PLATFORM:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && ! display_reachable; then
  [ -z "${DISPLAY:-}" ] || echo "run.sh: the display $DISPLAY cannot be reached from the demo network; using a virtual display" >&2
  CLIENT=(env -u DISPLAY xvfb-run -a "${CLIENT[@]}")
fi
# A session of its own: a Ctrl-C here reaches this script, which closes the
# client in order (see cleanup), not every process of the client at once.
setsid "$LAB" run-client "$TAG" "$LAB_DIR" "${CLIENT[@]}" >> "$RUN_LOG" 2>&1 < /dev/null &
wait $! || exit $?
}

# Everything runs with descriptor 9 closed for the programs it starts: bash
# keeps its own copy of the descriptor for the call, closed on exec, so the
# lock stays held by this script alone until it ends.
main "$@" 9>&-
