#!/usr/bin/env bash
# A program installed under a folder whose name holds a switch
# (/opt/Advanced-Tools/vantrel) must not take its own path for that switch:
# started without arguments it opens its main window and nothing over it.
#
#   SwitchInPathLabTest.sh PATH-OF-VANTREL
#
# The window runs on a virtual display inside the installer's computer of a lab
# of its own, so it sees the lab's adapters, never the host's. Nothing presses
# Start. Exit 77 (skipped) without root or without Xvfb and xwininfo.
set -euo pipefail
program=$(readlink -f "$1")
here=$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")" && pwd)
lab=$here/../../tools/lab

[[ $EUID -eq 0 ]] || { echo "SKIP: the lab needs root"; exit 77; }
for tool in xvfb-run xwininfo; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[[ -x $program ]] || { echo "no program at $1" >&2; exit 1; }

prefix=vtsw$$
work=$(mktemp -d)
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
    "$lab" --prefix "$prefix" down >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
"$lab" --prefix "$prefix" up >/dev/null
# Both switches in the folder names, in the case a user might type them.
mkdir -p "$work/Advanced-Tools/SetEmulation-x"
cp "$program" "$work/Advanced-Tools/SetEmulation-x/vantrel"

export LAB=$lab PREFIX=$prefix PROGRAM=$work/Advanced-Tools/SetEmulation-x/vantrel WORK=$work
# shellcheck disable=SC2016  # the script expands the variables exported for it
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    set -euo pipefail
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DISPLAY="$DISPLAY" XAUTHORITY="$XAUTHORITY" \
        XDG_RUNTIME_DIR="$WORK" VANTREL_SYSCONFDIR="$WORK/etc" \
        "$LAB" --prefix "$PREFIX" exec "$PROGRAM" >"$WORK/program.log" 2>&1 &
    pid=$!
    seen=
    for _ in $(seq 300); do
        xwininfo -root -tree >"$WORK/windows" 2>/dev/null || true
        if grep -q "\"Vantrel" "$WORK/windows"; then seen=1; break; fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    # The switch would open Advanced Settings as soon as the window is shown.
    if [[ -n $seen ]]; then sleep 2; xwininfo -root -tree >"$WORK/windows" 2>/dev/null || true; fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
'
if grep -q '"Vantrel' "$work/windows" && ! grep -q '"Advanced Settings"' "$work/windows" &&
    [[ ! -e $work/etc/browser-emulation.conf ]]; then
    echo "PASS: started from $PROGRAM, the window opened alone and nothing was written"
    exit 0
fi
echo "FAIL: windows seen:" >&2
grep '"' "$work/windows" >&2 || true
ls -la "$work/etc" >&2 2>/dev/null || true
echo "program output:" >&2
cat "$work/program.log" >&2 || true
exit 1
