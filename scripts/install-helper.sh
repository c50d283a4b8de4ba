#!/usr/bin/env bash
# Installs the privileged helper ZKHelper for one user of this machine.
#
#   install-helper.sh <built ZKHelper binary> <user name> [<built ZKProvider binary>]
#
# Puts the binary at /usr/libexec/velto/ZKHelper, owned by root and the group
# "velto", setuid root and runnable by that group only (mode 4750), and adds
# the user to the group. With a third argument, the tunnel runner that the
# helper's start and stop run goes beside it as /usr/libexec/velto/ZKProvider
# (root's, mode 0755, not setuid: only the helper runs it as root). Run by the client's install step: when not root it
# asks for administrator rights through pkexec. Group membership takes effect
# at the user's next login (or in a new session started with "sg velto").
#
# VELTO_INSTALL_ROOT (packaging and tests only) puts the files under another
# root folder; the group and the user's membership are always the machine's.
set -euo pipefail

if [ "$#" -ne 2 ] && [ "$#" -ne 3 ]; then
  echo "usage: install-helper.sh <ZKHelper binary> <user name> [<ZKProvider binary>]" >&2
  exit 2
fi

if [ "$(id -u)" -ne 0 ]; then
  command -v pkexec >/dev/null || { echo "install-helper: pkexec is needed to install as administrator" >&2; exit 1; }
  self=$(readlink -f -- "$0")
  source_path=$(readlink -f -- "$1")
  if [ "$#" -eq 3 ]; then
    exec pkexec "$self" "$source_path" "$2" "$(readlink -f -- "$3")"
  fi
  exec pkexec "$self" "$source_path" "$2"
fi

source_path=$1
user_name=$2
runner_path=${3:-}
group=velto
root=${VELTO_INSTALL_ROOT:-}
folder="$root/usr/libexec/velto"
target="$folder/ZKHelper"

if [[ ! "$user_name" =~ ^[a-z_][a-z0-9_-]{0,31}$ ]] || ! getent passwd -- "$user_name" >/dev/null; then
  echo "install-helper: no such user: $user_name" >&2
  exit 2
fi
for f in "$source_path" ${runner_path:+"$runner_path"}; do
  if [ ! -f "$f" ] || [ ! -r "$f" ]; then
    echo "install-helper: not a readable file: $f" >&2
    exit 2
  fi
done

getent group "$group" >/dev/null || groupadd --system "$group"

install -d -o root -g root -m 0755 "$folder"
# A new file in the target folder, made complete, then renamed over the old
# one: a run never sees a partly copied binary. chown comes before chmod,
# because chown clears the setuid bit.
place() { # source, name, group, mode
  local tmp
  tmp=$(mktemp "$folder/.$2.XXXXXX")
  trap 'rm -f -- "$tmp"' EXIT
  cat -- "$1" > "$tmp"
  chown root:"$3" "$tmp"
  chmod "$4" "$tmp"
  sync -- "$tmp" 2>/dev/null || true
  mv -f -- "$tmp" "$folder/$2"
  trap - EXIT
}
if [ -n "$runner_path" ]; then
  place "$runner_path" ZKProvider root 0755
fi
place "$source_path" ZKHelper "$group" 4750

if ! id -nG -- "$user_name" | tr ' ' '\n' | grep -qx "$group"; then
  usermod -a -G "$group" -- "$user_name"
fi

mode=$(stat -c '%a %U %G' -- "$target")
if [ "$mode" != "4750 root $group" ]; then
  echo "install-helper: $target ended up as $mode" >&2
  exit 1
fi
if [ -n "$runner_path" ] && [ "$(stat -c '%a %U %G' -- "$folder/ZKProvider")" != "755 root root" ]; then
  echo "install-helper: $folder/ZKProvider ended up as $(stat -c '%a %U %G' -- "$folder/ZKProvider")" >&2
  exit 1
fi
echo "install-helper: installed $target${runner_path:+ and $folder/ZKProvider} for $user_name"
