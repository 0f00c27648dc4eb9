#!/usr/bin/env bash
# A headless Wayland desktop for the tests: a private session bus, sway (headless, pixman) with
# two 1920x1080 outputs side by side in solid colours, PipeWire and WirePlumber, and the desktop
# portal with its wlroots backend, whose monitor chooser reads the answer from a file.
# Usage: bed.sh start STATE_DIR   (prints nothing; the environment is in STATE_DIR/env, the
#                                  display of its XWayland in STATE_DIR/xwayland-display)
#        bed.sh stop STATE_DIR    (ends exactly what start started)
# The cast chooser answers with the first line of STATE_DIR/cast-output: HEADLESS-1, HEADLESS-2,
# or any other name, which the portal takes as the user's cancel.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
cmd=${1:?usage: bed.sh start|stop STATE_DIR}
STATE=${2:?usage: bed.sh start|stop STATE_DIR}
SWAY_UID=65534   # sway refuses to run as root
XDPW=${XDG_CACHE_HOME:-$HOME/.cache}/orvane/xdpw/xdg-desktop-portal-wlr

alive() { [ -e "/proc/$1" ] && ! grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }
stop_pid() {
  alive "$1" || return 0
  kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 30); do alive "$1" || return 0; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null || true
}

stop() {
  [ -f "$STATE/pids" ] || return 0
  while read -r pid; do [[ $pid =~ ^[0-9]+$ ]] && stop_pid "$pid"; done < <(tac "$STATE/pids")
  # Helpers that sway and the bus started and let go of carry the bed's mark.
  for e in /proc/[0-9]*/environ; do
    pid=${e#/proc/}; pid=${pid%/environ}
    [ "$pid" = $$ ] && continue
    if { tr '\0' '\n' < "$e"; } 2>/dev/null | grep -qxF "ORVANE_BED=$STATE"; then stop_pid "$pid"; fi
  done
  rm -f "$STATE/pids"
}

wait_for() {  # wait_for SECONDS WHAT COMMAND...
  local end=$((SECONDS + $1)) what=$2; shift 2
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || { echo "bed.sh: no $what (logs in $STATE/logs)" >&2; return 1; }
    sleep 0.05
  done
}

start() {
  local pkgs="sway swaybg xwayland x11-utils wtype xdg-desktop-portal xdg-desktop-portal-wlr pipewire pipewire-bin wireplumber dbus-daemon dbus-bin util-linux"
  local missing=() p
  for p in $pkgs; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  # Debian's package brings the portal's routing file; its program is replaced by our build.
  [ -x "$XDPW" ] || bash "$HERE/build-xdpw.sh" "$(dirname "$XDPW")"
  [ -e "$STATE/pids" ] && stop
  mkdir -p "$STATE"; chmod 755 "$STATE"; STATE=$(cd "$STATE" && pwd)
  setpriv --reuid=$SWAY_UID --regid=$SWAY_UID --clear-groups -- test -x "$STATE" \
    || { echo "bed.sh: uid $SWAY_UID cannot reach $STATE" >&2; return 1; }
  rm -rf "$STATE/xdg" "$STATE/sway-xdg"
  mkdir -p "$STATE/logs" "$STATE/xdg" "$STATE/sway-xdg" "$STATE/home" "$STATE/config/sway" \
    "$STATE/config/xdg-desktop-portal-wlr" "$STATE/data/dbus-1/services"
  chmod 700 "$STATE/xdg" "$STATE/sway-xdg"
  chown $SWAY_UID:$SWAY_UID "$STATE/sway-xdg"
  : > "$STATE/pids"
  trap 'rc=$?; [ $rc = 0 ] || stop; exit $rc' EXIT

  unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS SWAYSOCK
  export HOME=$STATE/home XDG_RUNTIME_DIR=$STATE/xdg XDG_CONFIG_HOME=$STATE/config XDG_DATA_HOME=$STATE/data
  export PIPEWIRE_RUNTIME_DIR=$STATE/xdg XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland ORVANE_BED=$STATE
  local log=$STATE/logs

  cat > "$XDG_CONFIG_HOME/sway/config" <<CONF
output HEADLESS-1 mode 1920x1080@60Hz position 0 0 bg #336699 solid_color
output HEADLESS-2 mode 1920x1080@60Hz position 1920 0 bg #993366 solid_color
xwayland disable
default_border none
focus_follows_mouse no
CONF
  echo HEADLESS-1 > "$STATE/cast-output"
  cat > "$XDG_CONFIG_HOME/xdg-desktop-portal-wlr/config" <<CONF
[screencast]
max_fps=60
chooser_type=simple
chooser_cmd=cat $STATE/cast-output
CONF
  printf '[D-BUS Service]\nName=org.freedesktop.impl.portal.desktop.wlr\nExec=%s\n' "$XDPW" \
    > "$XDG_DATA_HOME/dbus-1/services/org.freedesktop.impl.portal.desktop.wlr.service"
  # The document portal would mount a FUSE file system: not wanted here.
  printf '[D-BUS Service]\nName=org.freedesktop.portal.Documents\nExec=/bin/false\n' \
    > "$XDG_DATA_HOME/dbus-1/services/org.freedesktop.portal.Documents.service"

  dbus-daemon --session --fork --nopidfile --print-address=3 --print-pid=4 \
    --address="unix:path=$XDG_RUNTIME_DIR/bus" 3>"$STATE/bus.addr" 4>"$STATE/bus.pid"
  cat "$STATE/bus.pid" >> "$STATE/pids"
  export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$STATE/bus.addr")

  XDG_RUNTIME_DIR=$STATE/sway-xdg WLR_BACKENDS=headless WLR_HEADLESS_OUTPUTS=2 WLR_LIBINPUT_NO_DEVICES=1 \
  WLR_RENDERER=pixman setpriv --reuid=$SWAY_UID --regid=$SWAY_UID --clear-groups -- \
    sway -c "$XDG_CONFIG_HOME/sway/config" > "$log/sway.log" 2>&1 &
  echo $! >> "$STATE/pids"
  wait_for 15 "sway socket" sh -c 'test -S "$(ls "$0"/wayland-[0-9] | head -1)"' "$STATE/sway-xdg"
  export WAYLAND_DISPLAY=$(ls "$STATE"/sway-xdg/wayland-[0-9] | head -1)
  export SWAYSOCK=$(ls "$STATE"/sway-xdg/sway-ipc.*.sock | head -1)
  wait_for 15 "two outputs" sh -c '[ "$(swaymsg -t get_outputs | grep -c "\"name\": \"HEADLESS-")" -ge 2 ]'

  # An X server inside the desktop for X programs, as Wayland desktops run one (XWayland).
  local n=70
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  Xwayland ":$n" -rootless -noreset -nolisten tcp > "$log/xwayland.log" 2>&1 &
  echo $! >> "$STATE/pids"
  wait_for 15 "XWayland" xdpyinfo -display ":$n"
  echo ":$n" > "$STATE/xwayland-display"

  pipewire > "$log/pipewire.log" 2>&1 &
  echo $! >> "$STATE/pids"
  wait_for 15 "pipewire socket" test -S "$PIPEWIRE_RUNTIME_DIR/pipewire-0"
  wireplumber > "$log/wireplumber.log" 2>&1 &
  echo $! >> "$STATE/pids"
  dbus-update-activation-environment WAYLAND_DISPLAY SWAYSOCK XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
    XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME PIPEWIRE_RUNTIME_DIR HOME ORVANE_BED

  "$XDPW" -l INFO > "$log/xdpw.log" 2>&1 &
  echo $! >> "$STATE/pids"
  wait_for 15 "portal backend" dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetNameOwner string:org.freedesktop.impl.portal.desktop.wlr
  /usr/libexec/xdg-desktop-portal > "$log/xdp.log" 2>&1 &
  echo $! >> "$STATE/pids"
  wait_for 20 "ScreenCast portal" sh -c 'dbus-send --session --print-reply \
    --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
    org.freedesktop.DBus.Properties.Get string:org.freedesktop.portal.ScreenCast string:version | grep -q uint32'

  : > "$STATE/env"
  for v in HOME XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
           WAYLAND_DISPLAY SWAYSOCK DBUS_SESSION_BUS_ADDRESS PIPEWIRE_RUNTIME_DIR; do
    printf '%s=%s\n' "$v" "${!v}" >> "$STATE/env"
  done
  trap - EXIT
}

case "$cmd" in
  start) start ;;
  stop) [ -d "$STATE" ] && STATE=$(cd "$STATE" && pwd) && stop ;;
  *) echo "usage: bed.sh start|stop STATE_DIR" >&2; exit 2 ;;
esac
