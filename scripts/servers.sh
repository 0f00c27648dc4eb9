#!/usr/bin/env bash
# Sourced by the test script: starts a private X server (two monitors side by side) and a
# PulseAudio server with null sinks, and stops exactly those processes on exit.

SCRIPTS_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SERVERS_DIR=$(mktemp -d /tmp/orvane-servers.XXXXXX)
chmod 700 "$SERVERS_DIR"
XVFB_PID=""
WM_PID=""
TRAY_PID=""
READER_PIDS=()
WAYLAND_BED=""

stop_servers() {
  if [ -n "$WAYLAND_BED" ]; then
    bash "$SCRIPTS_DIR/wayland/bed.sh" stop "$WAYLAND_BED" || true
    rm -rf "$WAYLAND_BED"
  fi
  for pid in "${READER_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "${PULSE_RUNTIME_PATH:-}" ] && [ -f "$PULSE_RUNTIME_PATH/pid" ]; then
    kill "$(cat "$PULSE_RUNTIME_PATH/pid")" 2>/dev/null || true
  fi
  [ -n "$TRAY_PID" ] && kill "$TRAY_PID" 2>/dev/null || true
  [ -n "$WM_PID" ] && kill "$WM_PID" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$SERVERS_DIR"
}

start_xvfb() {
  local n=90
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 3840x1080x24 -nolisten tcp -noreset >"$SERVERS_DIR/xvfb.log" 2>&1 &
  XVFB_PID=$!
  export DISPLAY=":$n"
  for _ in $(seq 100); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
  done
  xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start" >&2; cat "$SERVERS_DIR/xvfb.log" >&2; return 1; }
  xrandr --setmonitor '*LEFT' 1920/508x1080/286+0+0 screen >/dev/null
  xrandr --setmonitor RIGHT 1920/508x1080/286+1920+0 none >/dev/null
}

# A window manager: window lists, titles, frame extents and minimising come from it.
start_wm() {
  openbox --sm-disable >"$SERVERS_DIR/openbox.log" 2>&1 &
  WM_PID=$!
  for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
  done
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" || { echo "openbox did not start" >&2; cat "$SERVERS_DIR/openbox.log" >&2; return 1; }
}

# A system tray host, so that programs can show tray icons.
start_tray() {
  trayer --edge top --align right --widthtype pixel --width 200 --heighttype pixel --height 24 \
    >"$SERVERS_DIR/trayer.log" 2>&1 &
  TRAY_PID=$!
  sleep 0.5
}

start_pulse() {
  export XDG_RUNTIME_DIR="$SERVERS_DIR/run"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
  export PULSE_SERVER="unix:$PULSE_RUNTIME_PATH/native"
  pulseaudio --daemonize=yes -n --exit-idle-time=-1 --disallow-exit=yes \
    --log-target="file:$SERVERS_DIR/pulse.log" \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$PULSE_RUNTIME_PATH/native" \
    --load="module-null-sink sink_name=rec_sink sink_properties=device.description=Recorder_Sink" \
    --load="module-null-sink sink_name=mic_feed" \
    --load="module-remap-source master=mic_feed.monitor source_name=virt_mic"
  for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  pactl info >/dev/null 2>&1 || { echo "PulseAudio did not start" >&2; cat "$SERVERS_DIR/pulse.log" >&2; return 1; }
  pactl set-default-sink rec_sink
  pactl set-default-source virt_mic
  # An idle null sink delivers a new stream's first data seconds late; one reader per source
  # keeps them running so recordings start at once.
  parec --latency-msec=10 -d rec_sink.monitor >/dev/null &
  READER_PIDS+=($!)
  parec --latency-msec=10 -d virt_mic >/dev/null &
  READER_PIDS+=($!)
  sleep 0.5
}

# A headless Wayland desktop beside them, for the tests of the portal route. Only those tests
# take on its environment (from $ORVANE_WAYLAND_BED/env); the rest stay on the X server.
start_wayland() {
  WAYLAND_BED=$(mktemp -d /tmp/orvane-wayland.XXXXXX)
  chmod 755 "$WAYLAND_BED"  # its compositor runs as another user
  bash "$SCRIPTS_DIR/wayland/bed.sh" start "$WAYLAND_BED"
  export ORVANE_WAYLAND_BED=$WAYLAND_BED
}
