#!/usr/bin/env bash
# Tunnel throughput side by side, in one run: two network namespaces joined by
# a veth pair, then with iperf3 (one TCP stream, 10 s, median of 3 runs):
#   veth     the bare veth path
#   openvpn  Debian's OpenVPN over UDP with its default (negotiated) cipher
#   engine   this project's WireGuard engine (the tunnel_peer program)
#   tcp, kcp, kcp-sack, kcp-ack, ws, wss
#            the runner (ZKProvider) through each relay to the test relay
#            server (relay_test_server) in front of the same engine peer;
#            kcp keeps the relay's defaults at both ends (acknowledgements
#            leave with the next flush); kcp-sack keeps them in the runner
#            while the server acknowledges on input (--flush-on-input);
#            kcp-ack flushes acknowledgements on input at both ends
#            (VELTO_KCP_FLUSH_ON_INPUT=1 for the runner as well);
#            TUNNEL_BENCH_RELAYS="tcp ws" picks some of them
# and for each path the spread of its runs (slowest and fastest), the ping round trip (p50/p99 of 200 pings) and the CPU
# seconds per GB carried (the tunnel processes alone, the kernel's part of those, and the whole machine).
#
# veth, openvpn and the engine rows run interleaved: each round measures every
# one of them once, one after the other, with the machine's load average
# printed before and after the round and each engine row's ratio to veth and
# to OpenVPN within the round. TUNNEL_BENCH_STEPS adds engine rows that differ
# by the data path's switches (src/tunnel/common/DataPath.h), each its own
# pair of engines, so one binary measures a step on and off in the same minute:
#   TUNNEL_BENCH_STEPS="engine pipeline:VELTO_PIPELINE=1 no-gso:VELTO_UDP_GSO=0,VELTO_UDP_GRO=0"
# (name, then after a colon the variables joined by commas; the first row
# also serves the relay rows). A variable peer=<path> runs that tunnel_peer
# program for the row instead of the build's, so that two builds are measured
# in the same rounds:
#   TUNNEL_BENCH_STEPS="engine before:peer=/tmp/before/tunnel_peer"
# TUNNEL_BENCH_RELAYS=none leaves the relays out.
# Needs root, iperf3, openvpn, openssl, and the build's tunnel_peer,
# ZKProvider and relay_test_server.
#
#   bench/tunnel_bench.sh [build folder] [seconds] [runs]
set -euo pipefail

build=${1:-build}
seconds=${2:-10}
runs=${3:-3}
peer="$build/tests/tunnel/tunnel_peer"
runner="$build/src/tunnel/ZKProvider"
relay_server="$build/tests/tunnel/relay_test_server"
for program in "$peer" "$runner" "$relay_server"; do
  [ -x "$program" ] || { echo "tunnel_bench: build ${program##*/} first ($program not found)" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "tunnel_bench: needs root (network namespaces)" >&2; exit 1; }
for tool in iperf3 openvpn openssl ip ping; do
  command -v "$tool" >/dev/null || { echo "tunnel_bench: $tool missing (scripts/install-deps.sh)" >&2; exit 1; }
done

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
tag=vb$$
A=$tag-a
B=$tag-b
work=$(mktemp -d)
pids=()
runner_dir=
cleanup() {
  [ -z "$runner_dir" ] || ip netns exec "$A" "$runner" stop utun8 -d "$runner_dir" >/dev/null 2>&1 || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  ip netns del "$A" 2>/dev/null || true
  ip netns del "$B" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$A"
ip netns add "$B"
ip link add "$tag-0" netns "$A" type veth peer name "$tag-1" netns "$B"
ip -n "$A" addr add 198.51.100.1/24 dev "$tag-0"
ip -n "$B" addr add 198.51.100.2/24 dev "$tag-1"
for n in "$A" "$B"; do ip -n "$n" link set lo up; done
ip -n "$A" link set "$tag-0" up
ip -n "$B" link set "$tag-1" up

# --- helpers ------------------------------------------------------------------
cpu_of() { # pids... -> "utime+stime stime" in clock ticks
  local total=0 kernel=0
  for p in "$@"; do
    set -- $(sed -E 's/^[0-9]+ \(.*\) //' "/proc/$p/stat")
    total=$((total + ${12} + ${13}))
    kernel=$((kernel + ${13}))
  done
  echo "$total $kernel"
}
busy_ticks() { awk '/^cpu /{print $2+$3+$4+$7+$8}' /proc/stat; }

# iperf3 towards $1 (address inside B) from A; prints "bits/s bytes"
iperf_once() {
  ip netns exec "$B" iperf3 -s -1 -B "$1" >/dev/null 2>&1 &
  local server=$!
  sleep 0.3
  ip netns exec "$A" iperf3 -c "$1" -t "$seconds" -J > "$work/iperf.json"
  wait "$server" 2>/dev/null || true
  python3 - "$work/iperf.json" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
e = d["end"]["sum_received"]
print(int(e["bits_per_second"]), int(e["bytes"]))
PY
}

ping_stats() { # address -> "p50 p99" in ms
  ip netns exec "$A" ping -q -c 200 -i 0.01 -W 1 "$1" >/dev/null 2>&1 || true
  ip netns exec "$A" ping -n -c 200 -i 0.01 -W 1 "$1" 2>/dev/null | sed -nE 's/.*time=([0-9.]+) ms/\1/p' | sort -n |
    awk '{v[NR]=$1} END {if (NR==0) {print "- -"; exit} printf "%.3f %.3f\n", v[int(NR*0.5+0.5)], v[int(NR*0.99+0.5)]}'
}

# measure_once <name> <address> <tunnel pids...>: one iperf3 run, added to the
# row's totals; its rate in bits/s in $last_rate
declare -A RATES BYTES TICKS KTICKS BUSY ADDRESS
measure_once() {
  local name=$1 address=$2; shift 2
  local c0 k0 b0 c1 k1 b1 line
  read -r c0 k0 <<<"$( [ $# -gt 0 ] && cpu_of "$@" || echo 0 0 )"
  b0=$(busy_ticks)
  line=$(iperf_once "$address")
  b1=$(busy_ticks)
  read -r c1 k1 <<<"$( [ $# -gt 0 ] && cpu_of "$@" || echo 0 0 )"
  RATES[$name]="${RATES[$name]:-} ${line% *}"
  BYTES[$name]=$(( ${BYTES[$name]:-0} + ${line#* } ))
  TICKS[$name]=$(( ${TICKS[$name]:-0} + c1 - c0 ))
  KTICKS[$name]=$(( ${KTICKS[$name]:-0} + k1 - k0 ))
  BUSY[$name]=$(( ${BUSY[$name]:-0} + b1 - b0 ))
  ADDRESS[$name]=$address
  [ $# -gt 0 ] && HASPIDS[$name]=1
  last_rate=${line% *}
}

# summarise <name>: median and spread of the row's runs, CPU per GB, ping
declare -A RATE LOW HIGH RTT PROC KERNEL SYS HASPIDS
summarise() {
  local name=$1
  read -r RATE[$name] LOW[$name] HIGH[$name] <<<"$(printf '%s\n' ${RATES[$name]} | sort -n |
    awk '{v[NR]=$1} END {print v[int((NR+1)/2)], v[1], v[NR]}')"
  local hz n=${HASPIDS[$name]:-0}; hz=$(getconf CLK_TCK)
  PROC[$name]=$(awk -v t="${TICKS[$name]}" -v b="${BYTES[$name]}" -v hz="$hz" -v n="$n" 'BEGIN{ if (n==0) print "-"; else printf "%.2f", (t/hz)/(b/1e9) }')
  KERNEL[$name]=$(awk -v t="${KTICKS[$name]}" -v b="${BYTES[$name]}" -v hz="$hz" -v n="$n" 'BEGIN{ if (n==0) print "-"; else printf "%.2f", (t/hz)/(b/1e9) }')
  SYS[$name]=$(awk -v t="${BUSY[$name]}" -v b="${BYTES[$name]}" -v hz="$hz" 'BEGIN{ printf "%.2f", (t/hz)/(b/1e9) }')
  RTT[$name]=$(ping_stats "${ADDRESS[$name]}")
}

# measure <name> <address> <tunnel pids...>: the row's runs one after the other
measure() {
  local name=$1
  for i in $(seq "$runs"); do
    measure_once "$@"
    echo "  $name run $i: $(awk -v r="$last_rate" 'BEGIN{printf "%.2f Gbit/s", r/1e9}')   load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
  done
  summarise "$name"
}

# --- OpenVPN (UDP, default cipher), TLS with a throw-away CA ------------------------
echo "openvpn ..." >&2
(
  cd "$work"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj /CN=bench-ca 2>/dev/null
  for who in server client; do
    openssl req -newkey rsa:2048 -nodes -keyout $who.key -out $who.csr -subj /CN=$who 2>/dev/null
    printf 'keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=%s\n' \
      "$([ $who = server ] && echo serverAuth || echo clientAuth)" > $who.ext
    openssl x509 -req -in $who.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out $who.crt -days 2 \
      -extfile $who.ext 2>/dev/null
  done
)
ip netns exec "$B" openvpn --dev tun --dev-type tun --proto udp --local 198.51.100.2 --port 1194 \
  --ifconfig 10.88.0.2 10.88.0.1 --tls-server --dh none --ca "$work/ca.crt" --cert "$work/server.crt" \
  --key "$work/server.key" --verb 1 > "$work/ovpn-b.log" 2>&1 &
ovpn_b=$!; pids+=("$ovpn_b")
ip netns exec "$A" openvpn --dev tun --dev-type tun --proto udp --remote 198.51.100.2 1194 --nobind \
  --ifconfig 10.88.0.1 10.88.0.2 --tls-client --ca "$work/ca.crt" --cert "$work/client.crt" \
  --key "$work/client.key" --remote-cert-tls server --verb 3 > "$work/ovpn-a.log" 2>&1 &
ovpn_a=$!; pids+=("$ovpn_a")
for _ in $(seq 100); do grep -q "Initialization Sequence Completed" "$work/ovpn-a.log" && break; sleep 0.1; done
grep -q "Initialization Sequence Completed" "$work/ovpn-a.log" || { cat "$work/ovpn-a.log" >&2; exit 1; }
cipher=$(sed -nE 's/.*Data Channel: cipher .([A-Z0-9-]+).*/\1/p' "$work/ovpn-a.log" | tail -1)

# --- this engine, one pair per step ---------------------------------------------
echo "engine ..." >&2
keys() { /usr/bin/python3 -c '
import base64, os
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
from cryptography.hazmat.primitives import serialization as s
k = X25519PrivateKey.generate()
raw = lambda b: base64.b64encode(b).decode()
print(raw(k.private_bytes(s.Encoding.Raw, s.PrivateFormat.Raw, s.NoEncryption())),
      raw(k.public_key().public_bytes(s.Encoding.Raw, s.PublicFormat.Raw)))'; }
read -r a_priv a_pub <<<"$(keys)"
read -r b_priv b_pub <<<"$(keys)"
extra=(${TUNNEL_BENCH_OPTIONS:-})
steps=(${TUNNEL_BENCH_STEPS:-engine})
names=()
declare -A STEP_PIDS
for k in "${!steps[@]}"; do
  name=${steps[$k]%%:*}
  step_env=
  [[ ${steps[$k]} == *:* ]] && step_env=${steps[$k]#*:}
  names+=("$name")
  environment=()
  step_peer=$peer
  for variable in ${step_env//,/ }; do
    case $variable in
      peer=*) step_peer=${variable#peer=} ;;
      *) environment+=("$variable") ;;
    esac
  done
  [ -x "$step_peer" ] || { echo "tunnel_bench: $step_peer is not a program" >&2; exit 1; }
  tun=utun$((11 + k))
  port=$((51820 + k))
  ip netns exec "$B" env "${environment[@]}" "$step_peer" --tun "$tun" --private "$b_priv" --peer "$a_pub" \
    --listen "$port" "${extra[@]}" > "$work/wg-b-$k.out" 2>&1 &
  step_b=$!; pids+=("$step_b")
  for _ in $(seq 50); do grep -q ready "$work/wg-b-$k.out" && break; sleep 0.1; done
  ip netns exec "$A" env "${environment[@]}" "$step_peer" --tun "$tun" --private "$a_priv" --peer "$b_pub" \
    --endpoint "198.51.100.2:$port" --keepalive 15 "${extra[@]}" > "$work/wg-a-$k.out" 2>&1 &
  step_a=$!; pids+=("$step_a")
  for _ in $(seq 50); do grep -q ready "$work/wg-a-$k.out" && grep -q ready "$work/wg-b-$k.out" && break; sleep 0.1; done
  ip -n "$A" addr add "10.99.$k.1/24" dev "$tun"
  ip -n "$B" addr add "10.99.$k.2/24" dev "$tun"
  ip -n "$A" link set "$tun" mtu 1420 up
  ip -n "$B" link set "$tun" mtu 1420 up
  ip netns exec "$A" ping -c 1 -W 5 "10.99.$k.2" >/dev/null
  echo "  $name: $(sed -n 's/^data path //p' "$work/wg-a-$k.out")" >&2
  STEP_PIDS[$name]="$step_a $step_b"
  [ "$k" -eq 0 ] && { wg_a=$step_a; wg_b=$step_b; }
done
base=${names[0]}

# --- the interleaved rounds -------------------------------------------------------
declare -A ROUND
ROUNDS=()
for i in $(seq "$runs"); do
  load0=$(cut -d' ' -f1-3 /proc/loadavg)
  measure_once veth 198.51.100.2; ROUND[veth]=$last_rate
  measure_once openvpn 10.88.0.2 "$ovpn_a" "$ovpn_b"; ROUND[openvpn]=$last_rate
  for k in "${!names[@]}"; do
    measure_once "${names[$k]}" "10.99.$k.2" ${STEP_PIDS[${names[$k]}]}
    ROUND[${names[$k]}]=$last_rate
  done
  line="round $i (load $load0 -> $(cut -d' ' -f1-3 /proc/loadavg)):"
  line+=$(awk -v v="${ROUND[veth]}" -v o="${ROUND[openvpn]}" 'BEGIN{printf " veth %.2f openvpn %.2f", v/1e9, o/1e9}')
  for name in "${names[@]}"; do
    line+=$(awk -v n="$name" -v e="${ROUND[$name]}" -v v="${ROUND[veth]}" -v o="${ROUND[openvpn]}" \
      'BEGIN{printf " | %s %.2f Gbit/s, %.3f of veth, %.2fx openvpn", n, e/1e9, e/v, e/o}')
  done
  echo "$line" >&2
  ROUNDS+=("$line")
done
for name in veth openvpn "${names[@]}"; do summarise "$name"; done
kill "$ovpn_a" "$ovpn_b"; wait "$ovpn_a" "$ovpn_b" 2>/dev/null || true
kept=()
for p in "${pids[@]}"; do if [ "$p" != "$ovpn_a" ] && [ "$p" != "$ovpn_b" ]; then kept+=("$p"); fi; done
pids=("${kept[@]}")

# --- the relays: the runner through the test relay server -------------------------
# The direct clients step aside; the first row's engine peer in B stays and
# serves every relay row (the relay server forwards to it on 127.0.0.1:51820).
for p in "${pids[@]}"; do
  if [ "$p" != "$wg_b" ]; then kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; fi
done
pids=("$wg_b")
(
  cd "$work"
  openssl req -newkey rsa:2048 -nodes -keyout relay.key -out relay.csr -subj /CN=198.51.100.2 2>/dev/null
  printf 'subjectAltName=IP:198.51.100.2\nextendedKeyUsage=serverAuth\n' > relay.ext
  openssl x509 -req -in relay.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out relay.crt -days 2 \
    -extfile relay.ext 2>/dev/null
)

# relay <row name> <kind> <endpoint path> <runner environment (VAR=value ...)> -- <server options...>
relay() {
  local name=$1 kind=$2 path=$3; shift 3
  local env=()
  while [ "$1" != -- ]; do env+=("$1"); shift; done
  shift
  echo "$name ..." >&2
  ip netns exec "$B" "$relay_server" --kind "$kind" --peer 127.0.0.1:51820 --bind 198.51.100.2 "$@" \
    > "$work/relay-$name.out" 2>&1 &
  local server=$!; pids+=("$server")
  local port=
  for _ in $(seq 50); do
    port=$(sed -nE 's/^port ([0-9]+)$/\1/p' "$work/relay-$name.out")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$work/relay-$name.out" >&2; exit 1; }

  runner_dir=$(mktemp -d "$work/runner-XXXXXX")
  chmod 0700 "$runner_dir"
  printf '{"own_private":"%s","their_public":"%s","endpoint":"%s://198.51.100.2:%s%s","log_path":"%s/tunnel.log","device_type":3,"tun_name":"utun8","ts":%s}' \
    "$a_priv" "$b_pub" "$kind" "$port" "$path" "$runner_dir" "$(( $(date +%s) + 3600 ))" > "$runner_dir/zk.conf"
  chmod 0600 "$runner_dir/zk.conf"
  ip netns exec "$A" env "${env[@]}" "$runner" start -d "$runner_dir/zk.conf"
  local client; read -r client _ < "$runner_dir/zkprovider.pid"
  pids+=("$client")
  ip -n "$A" addr add 10.99.0.1/24 dev utun8
  ip -n "$A" link set utun8 mtu 1420 up
  # the first packets wait for the handshake
  ip netns exec "$A" ping -c 1 -w 30 10.99.0.2 >/dev/null || { cat "$runner_dir/tunnel.log" >&2; exit 1; }
  measure "$name" 10.99.0.2 "$client" "$server" "$wg_b"
  ip netns exec "$A" "$runner" stop utun8 -d "$runner_dir"
  runner_dir=
  kill "$server"; wait "$server" 2>/dev/null || true
  pids=("$wg_b")
}
relays=(${TUNNEL_BENCH_RELAYS:-tcp kcp kcp-sack kcp-ack ws wss})
[ "${relays[*]}" = none ] && relays=()
for name in "${relays[@]}"; do
  case $name in
    tcp) relay tcp tcp "" -- ;;
    kcp) relay kcp kcp "" -- ;;
    kcp-sack) relay kcp-sack kcp "" -- --flush-on-input ;;
    kcp-ack) relay kcp-ack kcp "" VELTO_KCP_FLUSH_ON_INPUT=1 -- --flush-on-input ;;
    ws) relay ws ws /wg -- ;;
    wss) relay wss wss /wg VELTO_RELAY_CA_FILE="$work/ca.crt" -- --cert "$work/relay.crt" --key "$work/relay.key" ;;
    *) echo "tunnel_bench: unknown relay row $name" >&2; exit 1 ;;
  esac
done

# --- report --------------------------------------------------------------------
gb() { awk -v r="$1" 'BEGIN{printf "%.2f", r/1e9}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", a/b}'; }
echo
echo "tunnel benchmark: iperf3, 1 TCP stream, ${seconds} s, median of ${runs}; OpenVPN cipher ${cipher:-?}"
echo "load before the runs: $load_before"
for line in "${ROUNDS[@]}"; do echo "$line"; done
printf '%-12s %9s %13s %7s %9s %10s %9s %9s %14s %13s %14s\n' path "Gbit/s" "min-max" "/veth" "/$base" "/openvpn" \
  "p50 ms" "p99 ms" "proc cpu s/GB" "of it kernel" "sys cpu s/GB"
for name in veth openvpn "${names[@]}" "${relays[@]}"; do
  read -r p50 p99 <<<"${RTT[$name]}"
  printf '%-12s %9s %13s %7s %9s %10s %9s %9s %14s %13s %14s\n' "$name" "$(gb "${RATE[$name]}")" \
    "$(gb "${LOW[$name]}")-$(gb "${HIGH[$name]}")" "$(ratio "${RATE[$name]}" "${RATE[veth]}")" \
    "$(ratio "${RATE[$name]}" "${RATE[$base]}")" "$(ratio "${RATE[$name]}" "${RATE[openvpn]}")" \
    "$p50" "$p99" "${PROC[$name]}" "${KERNEL[$name]}" "${SYS[$name]}"
done
echo "load after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v e="${RATE[$base]}" -v o="${RATE[openvpn]}" -v v="${RATE[veth]}" -v n="$base" \
  'BEGIN{printf "%s/openvpn %.2fx   %s/veth %.3f\n", n, e/o, n, e/v}'
