#!/usr/bin/env bash
# Installs every Debian package the client, the helper, the tunnel core and the
# tests need. Safe to run again: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ca-certificates ccache
  # Qt 6
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-image-formats-plugins qt6-webengine-dev qt6-tools-dev qt6-l10n-tools
  qtkeychain-qt6-dev libgl-dev
  # general libraries
  nlohmann-json3-dev libssl-dev libspdlog-dev libfmt-dev libzip-dev libcpp-httplib-dev
  libqrencode-dev libzxing-dev libsodium-dev libb2-dev libboost-dev libboost-system-dev libicu-dev
  libgumbo-dev
  # tests and benchmarks; clang's libFuzzer for the fuzz targets
  libgtest-dev libgmock-dev googletest libbenchmark-dev clang-14 libclang-rt-14-dev
  # outside programs and runtime
  openvpn iproute2 iputils-ping procps fonts-noto-cjk xvfb xauth dbus dbus-x11 gnome-keyring
  # the proxy client: ss-local and ss-server, the HTTP proxy, GNOME proxy settings
  shadowsocks-libev privoxy libglib2.0-bin gsettings-desktop-schemas
  # tunnel tests and benchmark: throughput through namespaces, reference values
  iperf3 python3-cryptography
  libsecret-tools openssl
  # administrator rights for the helper install step
  pkexec
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  SUDO="sudo"
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
