#!/usr/bin/env bash
# Installs what is missing, builds, and starts Vantrel.
set -euo pipefail
cd "$(dirname "$0")"

tools/install-deps
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j2 --target vantrel vantrel-arp-helper

# ---- Administrator functions: the polkit action of the elevated restart ----
# It makes pkexec's prompt name Vantrel and keep the display for the restarted
# window. Installed when this runs as root; otherwise the script says how.
tools/install-polkit-policy build/src/shell/vantrel
# ---- end of the administrator functions block ----

# ---- The ARP helper: the one program that holds CAP_NET_RAW, so that the
# window never needs root to sweep by ARP. A rebuild drops the capability.
helper=build/src/helper/vantrel-arp-helper
if [ "$(id -u)" -eq 0 ]; then
  if ! setcap cap_net_raw+ep "$helper" 2>/dev/null; then
    echo "The file system of $helper refuses file capabilities: without root, ARP sweeps fall back on the kernel's neighbour table." >&2
  fi
elif ! getcap "$helper" 2>/dev/null | grep -q cap_net_raw; then
  echo "For ARP sweeps without root, give the helper its capability once: sudo setcap cap_net_raw+ep $helper" >&2
fi
export VANTREL_ARP_HELPER="$PWD/$helper"

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<MSG
There is no display here (DISPLAY is not set), so the window has nowhere to open.
Start it on a virtual display instead:
  xvfb-run -a build/src/shell/vantrel
or from a desktop session: build/src/shell/vantrel
MSG
  exit 1
fi
exec build/src/shell/vantrel "$@"
