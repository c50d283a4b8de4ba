#!/usr/bin/env bash
# The demo network of scripts/run.sh: a real OpenVPN server for the client to
# connect to, on this machine, without touching the machine's own routes or
# DNS. Root only. Everything lives in three network namespaces named
# <tag>-client, <tag>-router and <tag>-service, where the tag is
# "velto-demo-<pid of the process that owns the lab>":
#
#   client   lab0 192.0.2.2/24, default via 192.0.2.1; its resolv.conf is
#            /etc/netns/<tag>-client/resolv.conf (nameserver 192.0.2.53)
#   router   lab-client 192.0.2.1/24, lab-service 198.51.100.1/24, forwarding
#   service  lab0 198.51.100.10/24: Debian's openvpn (udp 1194, tunnel
#            10.8.0.0/24, the lab's CA, server certificate and tls-auth key);
#            on lo 198.51.100.20 (the development service, port 8080) and
#            203.0.113.10 (a "game server": reachable from the client only
#            through the tunnel, as the demo lines' route file says)
#
#   demo-lab.sh up <tag> <folder>          build the lab; keys, logs and state in <folder>
#   demo-lab.sh start-service <tag> <folder> <velto-dev-service>
#                                          run the development service in the lab
#   demo-lab.sh run-client <tag> <folder> <program> [args...]
#                                          run a program in the client namespace
#   demo-lab.sh down <tag> [<folder>]      remove everything of the lab
#   demo-lab.sh sweep                      remove labs whose owner process is gone
#   demo-lab.sh self-test <build folder>   build a lab, connect headless through it,
#                                          take it down, check that nothing is left
#
# <folder> is a private folder (root, 0700) made by the caller, named
# <tmp>/<tag>.XXXXXX; "down" removes it.
set -euo pipefail

readonly PREFIX=velto-demo
readonly CLIENT_ADDRESS=192.0.2.2
readonly GATEWAY=192.0.2.1
readonly ROUTER_SERVICE_SIDE=198.51.100.1
readonly ENTRANCE=198.51.100.10
readonly SERVICE_ADDRESS=198.51.100.20
readonly SERVICE_PORT=8080
readonly OPENVPN_PORT=1194
readonly GAME_ADDRESS=203.0.113.10
readonly GAME_NETWORK=203.0.113.0
readonly LAB_DNS=192.0.2.53
readonly HELPER_RUNTIME=/run/velto

IP=$(command -v ip || echo /usr/sbin/ip)
OPENVPN=$(command -v openvpn || echo /usr/sbin/openvpn)

say() { printf 'demo-lab: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

need_root() {
  [ "$(id -u)" -eq 0 ] || die "the demo network needs root"
}

check_tag() {
  [[ "${1:-}" =~ ^velto-demo-[0-9]+$ ]] || die "not a demo network tag: ${1:-<none>}"
}

# The lab folder: an absolute path without blanks (openvpn splits its script
# command at blanks), a folder of root's with mode 0700, named after the tag.
check_folder() {
  local tag=$1 folder=$2
  [[ "$folder" =~ ^/[A-Za-z0-9._/-]+$ ]] || die "unusable lab folder name: $folder"
  [[ "$(basename -- "$folder")" == "$tag".* ]] || die "the lab folder must be named $tag.*: $folder"
  if [ ! -d "$folder" ] || [ -L "$folder" ]; then die "no lab folder: $folder"; fi
  [ "$(stat -c '%u %a' -- "$folder")" = "0 700" ] || die "the lab folder must be root's with mode 0700: $folder"
}

client_ns() { echo "$1-client"; }
router_ns() { echo "$1-router"; }
service_ns() { echo "$1-service"; }

# The resolver file of the client namespace. Its first line names the lab, so
# a record of it left by the helper can be told apart from any other.
lab_resolv_conf() {
  printf '# %s: resolver of the demo network'"'"'s client namespace\nnameserver %s\n' "$1" "$LAB_DNS"
}

# Ends every process in a namespace: TERM, up to 5 s, then KILL.
end_processes_in() {
  local ns=$1 pids
  pids=$("$IP" netns pids "$ns" 2>/dev/null || true)
  [ -n "$pids" ] || return 0
  # shellcheck disable=SC2086
  kill -TERM $pids 2>/dev/null || true
  for _ in $(seq 50); do
    pids=$("$IP" netns pids "$ns" 2>/dev/null || true)
    [ -n "$pids" ] || return 0
    sleep 0.1
  done
  # shellcheck disable=SC2086
  kill -KILL $pids 2>/dev/null || true
  for _ in $(seq 20); do
    [ -n "$("$IP" netns pids "$ns" 2>/dev/null || true)" ] || return 0
    sleep 0.1
  done
}

lab_up() {
  local tag=$1 folder=$2
  need_root
  check_tag "$tag"
  check_folder "$tag" "$folder"
  for tool in "$IP" "$OPENVPN" /usr/bin/openssl /sbin/sysctl; do
    [ -x "$tool" ] || die "$tool is missing (scripts/install-deps.sh installs it)"
  done
  local c r s
  c=$(client_ns "$tag") r=$(router_ns "$tag") s=$(service_ns "$tag")
  for ns in "$c" "$r" "$s"; do
    "$IP" netns add "$ns"
  done
  # Each end of a pair is made inside its namespace: no device ever appears
  # on the host.
  "$IP" link add lab0 netns "$c" type veth peer name lab-client netns "$r"
  "$IP" link add lab-service netns "$r" type veth peer name lab0 netns "$s"
  "$IP" -n "$c" addr add "$CLIENT_ADDRESS/24" dev lab0
  "$IP" -n "$r" addr add "$GATEWAY/24" dev lab-client
  "$IP" -n "$r" addr add "$ROUTER_SERVICE_SIDE/24" dev lab-service
  "$IP" -n "$s" addr add "$ENTRANCE/24" dev lab0
  "$IP" -n "$s" addr add "$SERVICE_ADDRESS/32" dev lo
  "$IP" -n "$s" addr add "$GAME_ADDRESS/32" dev lo
  for ns in "$c" "$r" "$s"; do
    "$IP" -n "$ns" link set lo up
  done
  "$IP" -n "$c" link set lab0 up
  "$IP" -n "$r" link set lab-client up
  "$IP" -n "$r" link set lab-service up
  "$IP" -n "$s" link set lab0 up
  "$IP" netns exec "$r" /sbin/sysctl -qw net.ipv4.ip_forward=1
  "$IP" -n "$c" route add default via "$GATEWAY"
  "$IP" -n "$s" route add default via "$ROUTER_SERVICE_SIDE"
  # /etc/netns itself goes again with the lab when the lab made it.
  [ -d /etc/netns ] || : > "$folder/made-etc-netns"
  install -d -m 0755 "/etc/netns/$c"
  lab_resolv_conf "$tag" > "/etc/netns/$c/resolv.conf"
  chmod 0644 "/etc/netns/$c/resolv.conf"

  # Keys: a CA, the server's key and certificate (serverAuth), the static
  # key for tls-auth. Made for this run, gone with its folder.
  local pki="$folder/pki"
  install -d -m 0700 "$pki"
  printf 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' \
    > "$pki/server.ext"
  {
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$pki/ca.key" -out "$pki/ca.crt" -days 2 \
      -subj "/CN=Velto demo CA ($tag)"
    openssl req -newkey rsa:2048 -nodes -keyout "$pki/server.key" -out "$pki/server.csr" \
      -subj "/CN=$tag-server"
    openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.crt" -CAkey "$pki/ca.key" -CAcreateserial \
      -out "$pki/server.crt" -days 2 -extfile "$pki/server.ext"
    "$OPENVPN" --genkey secret "$pki/ta.key"
  } > "$folder/pki.log" 2>&1 || { cat "$folder/pki.log" >&2; die "making the lab's keys failed"; }

  # The server's credentials check: the file openvpn hands over (user, then
  # password, one a line) must equal the demo lines' credentials, which the
  # development service writes when it starts.
  # shellcheck disable=SC2016
  printf '#!/bin/sh\nexec /usr/bin/cmp -s -- "$1" %s\n' "$folder/line-credentials" > "$pki/check.sh"
  chmod 0700 "$pki/check.sh"

  # The route file of the demo lines: the game network goes into the tunnel.
  printf '%s mask 255.255.255.0\n' "$GAME_NETWORK" > "$folder/routes.txt"

  "$IP" netns exec "$s" "$OPENVPN" --daemon "$tag-server" --writepid "$folder/openvpn.pid" \
    --log "$folder/openvpn.log" --dev tun --proto udp --port "$OPENVPN_PORT" --local "$ENTRANCE" \
    --server 10.8.0.0 255.255.255.0 --topology subnet \
    --ca "$pki/ca.crt" --cert "$pki/server.crt" --key "$pki/server.key" --dh none \
    --tls-auth "$pki/ta.key" 0 --verify-client-cert none \
    --script-security 2 --auth-user-pass-verify "$pki/check.sh" via-file --username-as-common-name \
    --keepalive 2 10 --verb 3
  for _ in $(seq 100); do
    grep -q 'Initialization Sequence Completed' "$folder/openvpn.log" 2>/dev/null && break
    sleep 0.1
  done
  grep -q 'Initialization Sequence Completed' "$folder/openvpn.log" 2>/dev/null ||
    { tail -n 20 "$folder/openvpn.log" >&2 || true; die "the lab's OpenVPN server did not start"; }

  cat > "$folder/lab.env" <<EOF
LAB_TAG=$tag
LAB_CLIENT_NS=$c
LAB_ROUTER_NS=$r
LAB_SERVICE_NS=$s
LAB_ENTRANCE=$ENTRANCE
LAB_OPENVPN_PORT=$OPENVPN_PORT
LAB_SERVICE_ADDRESS=$SERVICE_ADDRESS
LAB_SERVICE_PORT=$SERVICE_PORT
LAB_GAME_ADDRESS=$GAME_ADDRESS
EOF
}

# The development service inside the service namespace, on the lab's address,
# with its lines pointing at the lab's server; returns once its settings file
# is written. Its own session: a Ctrl-C in the terminal reaches the script
# that owns the lab, which ends everything in order.
lab_start_service() {
  local tag=$1 folder=$2 program=$3
  need_root
  check_tag "$tag"
  check_folder "$tag" "$folder"
  [ -x "$program" ] || die "no development service at $program"
  local settings="$folder/deployment.json"
  # With VELTO_DEMO_SESSIONS=<file> the demo sessions outlive the lab.
  local keep=()
  [ -z "${VELTO_DEMO_SESSIONS:-}" ] || keep=(--sessions "$VELTO_DEMO_SESSIONS")
  "$IP" netns exec "$(service_ns "$tag")" setsid "$program" --settings "$settings" \
    --host "$SERVICE_ADDRESS" --port "$SERVICE_PORT" \
    --openvpn-entrance "$ENTRANCE" --openvpn-port "$OPENVPN_PORT" \
    --openvpn-ca "$folder/pki/ca.crt" --openvpn-tls-auth "$folder/pki/ta.key" \
    --route-file "$folder/routes.txt" --line-credentials "$folder/line-credentials" "${keep[@]}" \
    < /dev/null > "$folder/dev-service.log" 2>&1 &
  local pid=$!
  for _ in $(seq 150); do
    [ -s "$settings" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$folder/dev-service.log" >&2 || true
  die "the development service did not start in the demo network"
}

# Runs a program in the client namespace. "ip netns exec" gives it a mount
# namespace of its own with /etc/netns/<client>/resolv.conf as its
# /etc/resolv.conf, so the helper's DNS change stays in the lab. Two cases
# where that would not hold are closed here, inside that mount namespace:
# systemd-resolved (the helper would give the servers to the host's resolver:
# its folder is hidden, so the helper uses the resolver file) and a
# resolv.conf that is a link (the helper would replace the host's link: /etc
# gets a private overlay whose changes go to the lab folder).
lab_run_client() {
  local tag=$1 folder=$2
  shift 2
  need_root
  check_tag "$tag"
  check_folder "$tag" "$folder"
  [ "$#" -ge 1 ] || die "run-client needs a program"
  local c
  c=$(client_ns "$tag")
  [ -f "/etc/netns/$c/resolv.conf" ] || die "no demo network $tag"
  # shellcheck disable=SC2016
  exec "$IP" netns exec "$c" /bin/sh -c '
    set -e
    folder=$1 ns=$2
    shift 2
    if [ -e /run/systemd/resolve ]; then
      mount -t tmpfs -o size=64k,mode=0755 velto-demo /run/systemd/resolve
    fi
    if [ -L /etc/resolv.conf ] || [ "${VELTO_DEMO_PRIVATE_ETC:-}" = 1 ]; then
      mkdir -p "$folder/etc/upper" "$folder/etc/work"
      mount -t overlay velto-demo-etc -o "lowerdir=/etc,upperdir=$folder/etc/upper,workdir=$folder/etc/work" /etc
      rm -f /etc/resolv.conf
      cat "/etc/netns/$ns/resolv.conf" > /etc/resolv.conf
    fi
    [ ! -L /etc/resolv.conf ] || { echo "demo-lab: /etc/resolv.conf is still a link" >&2; exit 1; }
    exec "$@"
  ' demo-lab "$folder" "$c" "$@"
}

# Whether the helper's runner record names a process of the lab's client
# namespace.
runner_in_lab() {
  local c=$1 pid
  [ -f "$HELPER_RUNTIME/ovpn.pid" ] || return 1
  pid=$(awk 'NR == 1 { print $1 }' "$HELPER_RUNTIME/ovpn.pid" 2>/dev/null || true)
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  [ "$("$IP" netns identify "$pid" 2>/dev/null || true)" = "$c" ]
}

lab_down() {
  local tag=$1 folder=${2:-}
  need_root
  check_tag "$tag"
  local c r s
  c=$(client_ns "$tag") r=$(router_ns "$tag") s=$(service_ns "$tag")
  # A client that did not take its tunnel down (it was killed) leaves the
  # helper's files behind: the tunnel credentials, the runner record, and
  # the record of the lab's resolver file, which a later "deleteDNS" on the
  # host would otherwise write into the host's resolv.conf.
  local runner_files=0 existing
  if runner_in_lab "$c"; then runner_files=1; fi
  existing=$("$IP" netns list 2>/dev/null | awk '{ print $1 }' || true)
  for ns in "$c" "$s" "$r"; do
    if grep -qxF -- "$ns" <<< "$existing"; then
      end_processes_in "$ns"
      "$IP" netns delete "$ns" || say "could not delete the namespace $ns"
    fi
    rm -rf -- "/etc/netns/$ns"
  done
  if [ "$runner_files" = 1 ]; then
    rm -f -- "$HELPER_RUNTIME/ovpn.pid" "$HELPER_RUNTIME/c.ovpn" "$HELPER_RUNTIME/a.dat"
  fi
  if [ -f "$HELPER_RUNTIME/resolv.saved" ] &&
     grep -qxF -- "# $tag: resolver of the demo network's client namespace" "$HELPER_RUNTIME/resolv.saved"; then
    rm -f -- "$HELPER_RUNTIME/resolv.saved"
  fi
  rm -rf -- "/run/velto-e2e-$tag"
  if [ -n "$folder" ] && [ -f "$folder/made-etc-netns" ]; then
    rmdir /etc/netns 2>/dev/null || true
  fi
  if [ -n "$folder" ]; then
    if [[ "$(basename -- "$folder")" == "$tag".* ]] && [ -d "$folder" ] && [ ! -L "$folder" ]; then
      # An overlay of a client that is gone is unmounted with its namespace;
      # its work folder may hold a root-only leftover, removable all the same.
      rm -rf -- "$folder"
    fi
  fi
}

# Labs of runs that are gone (killed before they could clean up).
lab_sweep() {
  need_root
  local tags=() name pid
  while read -r name _; do
    if [[ "$name" =~ ^(velto-demo-([0-9]+))-(client|router|service)$ ]]; then
      tags+=("${BASH_REMATCH[1]}")
    fi
  done < <("$IP" netns list 2>/dev/null || true)
  for name in /etc/netns/velto-demo-* "${TMPDIR:-/tmp}"/velto-demo-*.* /run/velto-e2e-velto-demo-*; do
    [ -e "$name" ] || continue
    if [[ "$(basename -- "$name")" =~ (velto-demo-[0-9]+) ]]; then
      tags+=("${BASH_REMATCH[1]}")
    fi
  done
  [ "${#tags[@]}" -gt 0 ] || return 0
  for name in $(printf '%s\n' "${tags[@]}" | sort -u); do
    pid=${name#velto-demo-}
    [ -e "/proc/$pid" ] && continue
    say "removing the demo network of a run that is gone: $name"
    lab_down "$name"
    for folder in "${TMPDIR:-/tmp}/$name".*; do
      [ -d "$folder" ] && [ ! -L "$folder" ] && rm -rf -- "$folder"
    done
  done
}

# --- self-test ----------------------------------------------------------------

host_state() {
  printf 'resolv.conf: %s\n' "$(stat -c '%i %a %U %F' /etc/resolv.conf 2>&1) $(sha256sum /etc/resolv.conf 2>&1 | cut -d' ' -f1)"
  printf 'routes:\n%s\n' "$("$IP" -4 route show table main)"
  printf 'routes6:\n%s\n' "$("$IP" -6 route show table main 2>/dev/null || true)"
  printf 'rules:\n%s\n' "$("$IP" rule show)"
}

lab_self_test() {
  local build=${1:-}
  need_root
  [ -n "$build" ] || die "self-test needs the build folder"
  build=$(cd -- "$build" && pwd -P)
  local service="$build/tools/dev-service/velto-dev-service"
  local tests="$build/tests/connection/connection_tests"
  for f in "$service" "$tests" "$build/tests/connection/connection_e2e_helper"; do
    [ -x "$f" ] || die "$f is missing: build the project first"
  done
  lab_sweep
  local before after tag folder
  before=$(host_state)
  tag="$PREFIX-$$"
  # Whatever bears this process's tag is a leftover of a run long gone.
  lab_down "$tag"
  folder=$(mktemp -d "${TMPDIR:-/tmp}/$tag.XXXXXX")
  chmod 0700 "$folder"
  # shellcheck disable=SC2064
  trap "lab_down '$tag' '$folder'" EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM

  say "self-test: building the demo network $tag"
  lab_up "$tag" "$folder"
  lab_start_service "$tag" "$folder" "$service"
  say "self-test: connecting headless from the client namespace"
  local status=0
  ( lab_run_client "$tag" "$folder" /usr/bin/env \
      VELTO_DEMO_SETTINGS="$folder/deployment.json" VELTO_DEMO_ENTRANCE="$ENTRANCE" \
      VELTO_DEMO_GAME_ADDRESS="$GAME_ADDRESS" VELTO_DEMO_GATEWAY="$GATEWAY" \
      VELTO_E2E_RUNTIME_DIR="/run/velto-e2e-$tag" \
      "$tests" --gtest_filter='DemoLabClientRoot.*' --gtest_color=no ) > "$folder/client.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$folder/client.log" >&2
    say "self-test: the lab's OpenVPN server log:"
    tail -n 30 "$folder/openvpn.log" >&2 || true
  fi
  local server_saw=0
  if grep -q 'MULTI: Learn: 10.8.0.' "$folder/openvpn.log" 2>/dev/null; then server_saw=1; fi

  say "self-test: taking the demo network down"
  lab_down "$tag" "$folder"
  trap - EXIT INT TERM

  local left=()
  grep -q -- "$tag-" <<< "$("$IP" netns list)" && left+=("namespaces")
  compgen -G "/etc/netns/$tag-*" > /dev/null && left+=("/etc/netns entries")
  [ -e "$folder" ] && left+=("the lab folder")
  [ -e "/run/velto-e2e-$tag" ] && left+=("the helper's runtime folder")
  pgrep -f -- "$folder" > /dev/null && left+=("processes")
  after=$(host_state)
  [ "$before" = "$after" ] || { left+=("host routes or resolv.conf changed"); diff <(echo "$before") <(echo "$after") >&2 || true; }

  if [ "$status" -ne 0 ]; then
    say "self-test: FAILED (the headless connect failed, status $status)"
    return 1
  fi
  if [ "$server_saw" -ne 1 ]; then
    say "self-test: FAILED (the lab's OpenVPN server saw no client)"
    return 1
  fi
  if [ "${#left[@]}" -gt 0 ]; then
    say "self-test: FAILED (left behind: ${left[*]})"
    return 1
  fi
  say "self-test: PASSED (tunnel up through the lab's OpenVPN server, traffic through it, nothing left behind)"
}

case "${1:-}" in
  up) [ "$#" -eq 3 ] || die "usage: demo-lab.sh up <tag> <folder>"; lab_up "$2" "$3" ;;
  start-service) [ "$#" -eq 4 ] || die "usage: demo-lab.sh start-service <tag> <folder> <velto-dev-service>"
    lab_start_service "$2" "$3" "$4" ;;
  run-client) [ "$#" -ge 4 ] || die "usage: demo-lab.sh run-client <tag> <folder> <program> [args...]"
    shift; lab_run_client "$@" ;;
  down) { [ "$#" -ge 2 ] && [ "$#" -le 3 ]; } || die "usage: demo-lab.sh down <tag> [<folder>]"
    lab_down "$2" "${3:-}" ;;
  sweep) lab_sweep ;;
  self-test) [ "$#" -eq 2 ] || die "usage: demo-lab.sh self-test <build folder>"; lab_self_test "$2" ;;
  *) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0" >&2; exit 2 ;;
esac
