#!/usr/bin/env bash
# Runs a command on a virtual X screen of its own with a window manager:
#   with-window-manager.sh WIDTHxHEIGHT command [arguments...]
# Exits 77, which CTest reports as skipped, where Xvfb or openbox is missing.
set -euo pipefail
size=$1
shift
for tool in Xvfb openbox; do
    if ! command -v "$tool" >/dev/null; then
        echo "Skipped: $tool is not installed (Debian packages xvfb and openbox)."
        exit 77
    fi
done

work=$(mktemp -d)
xvfb= wm=
cleanup() {
    [ -n "$wm" ] && kill "$wm" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number, so tests can run side by side.
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(cat "$work/display")"

# openbox runs its --startup command once it manages the screen; a window
# mapped before that may be shown unframed and placed by openbox later.
openbox --startup "touch $work/ready" >"$work/openbox.log" 2>&1 &
wm=$!
for _ in $(seq 300); do
    [ -e "$work/ready" ] && break
    sleep 0.1
done
[ -e "$work/ready" ] || { echo "openbox did not start:"; cat "$work/openbox.log"; exit 1; }

status=0
QT_QPA_PLATFORM=xcb "$@" || status=$?
if [ $status -ne 0 ]; then
    echo "== the screen when the command failed (openbox $(kill -0 "$wm" 2>/dev/null && echo running || echo gone)):"
    xwininfo -root -tree 2>&1 | grep -v '^$' | head -n 20
    tail -n 20 "$work/openbox.log"
fi
exit $status
