#!/usr/bin/env bash
# Takes the screenshots that the AppStream metadata and the user's guide show (data/screenshots/)
# from the release build, under Xvfb, each program with a fresh home. Clicks by position in the
# default 1280 × 720 window: check each picture after a layout change.
#
# The live pictures come from two copies of the program, each in a network namespace of its own
# joined by a virtual cable: a receiver waiting over Wi-Fi, and a camera-role program whose camera
# is a test pattern published in a private PipeWire. The camera reads the receiver's QR code from
# its screenshot (zbarimg) and connects with that pairing link. Needs root for the namespaces.
#
#   tools/take-store-screenshots.sh [OUTPUT-DIRECTORY]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
output="$(realpath "${1:-$root/data/screenshots}")"
program="$root/build/release/bundle/tessaron-desktop"
[[ -x "$program" ]] || { echo "build the release preset first (./scripts/build.sh release)" >&2; exit 1; }
[[ $EUID -eq 0 ]] || { echo "run as root: the live pictures need two network namespaces" >&2; exit 1; }
mkdir -p "$output"
work="$(mktemp -d)"
receiver_net="tessaron-shots-rx-$$"
camera_net="tessaron-shots-cam-$$"
daemons=()
cleanup() {
  for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null || true; done
  ip netns delete "$receiver_net" 2>/dev/null || true
  ip netns delete "$camera_net" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The cable between the two namespaces; the receiver's pairing code names 10.203.0.1.
ip netns add "$receiver_net"
ip netns add "$camera_net"
ip link add tsr$$ netns "$receiver_net" type veth peer name tsc$$ netns "$camera_net"
ip -n "$receiver_net" address add 10.203.0.1/24 dev tsr$$
ip -n "$camera_net" address add 10.203.0.2/24 dev tsc$$
for net in "$receiver_net" "$camera_net"; do
  ip -n "$net" link set lo up
  ip -n "$net" link set dev "$(ip -n "$net" -o link show type veth | awk -F'[:@ ]+' '{print $2}')" up
done

# A private PipeWire (reached through its socket file from both namespaces) with a test-pattern
# camera, so the camera role has something to film and the receiver publishes Tessaron Camera.
pipewire_dir="$work/pipewire"
mkdir -p "$pipewire_dir/run" "$pipewire_dir/config" "$pipewire_dir/state" "$pipewire_dir/data"
chmod 700 "$pipewire_dir/run"
export PIPEWIRE_RUNTIME_DIR="$pipewire_dir/run"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$pipewire_dir/run/bus"
unset PIPEWIRE_REMOTE
daemon() {
  XDG_RUNTIME_DIR="$pipewire_dir/run" XDG_CONFIG_HOME="$pipewire_dir/config" XDG_STATE_HOME="$pipewire_dir/state" \
    XDG_DATA_HOME="$pipewire_dir/data" "$@" >/dev/null 2>&1 &
  daemons+=($!)
}
daemon dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS"
sleep 1
daemon pipewire
sleep 1
daemon wireplumber
sleep 2
daemon gst-launch-1.0 -q videotestsrc is-live=true pattern=smpte ! \
  video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1 ! \
  pipewiresink mode=provide 'stream-properties=props,media.class=Video/Source,media.role=Camera,node.description=Webcam'
daemon gst-launch-1.0 -q audiotestsrc is-live=true wave=sine freq=440 volume=0.1 ! \
  pipewiresink mode=provide 'stream-properties=props,media.class=Audio/Source,node.description=Microphone'
sleep 2

cat >"$work/shoot.sh" <<'EOF_SHOOT'
set -euo pipefail
program=$1 output=$2 work=$3 receiver_net=$4 camera_net=$5
pids=()
trap 'for pid in "${pids[@]}"; do kill $pid 2>/dev/null || true; done' EXIT

# start NAME NAMESPACE PREFERENCES [ARGUMENTS...]: the program with its own home and preferences;
# sets $pid and $window.
start() {
  local name=$1 net=$2 preferences=$3
  shift 3
  local home="$work/$name"
  mkdir -p "$home/config" "$home/cache" "$home/runtime" "$home/data/com.vantrelo.tessaron"
  chmod 700 "$home/runtime"
  [[ -n "$preferences" ]] && printf '%s\n' "$preferences" >"$home/data/com.vantrelo.tessaron/preferences.json"
  local launch=(env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime"
    GST_PLUGIN_FEATURE_RANK=v4l2deviceprovider:NONE "$program" "$@")
  if [[ -n "$net" ]]; then launch=(ip netns exec "$net" "${launch[@]}"); fi
  "${launch[@]}" >"$work/$name.log" 2>&1 &
  pid=$!
  pids+=($pid)
  window=""
  for _ in $(seq 1 60); do
    window=$(xdotool search --onlyvisible --pid $pid 2>/dev/null | head -n 1 || true)
    [[ -n "$window" ]] && break
    sleep 1
  done
  [[ -n "$window" ]] || { echo "$name: no window" >&2; cat "$work/$name.log" >&2; exit 1; }
  sleep 8  # the splash screen's animation, then the start-up route
}

shoot() {  # shoot WINDOW NAME
  sleep 3
  import -window "$1" "$output/$2.png"
}

# First run: home and the connection method.
start first "" ""
xdotool mousemove 184 56 click 1  # "Home" on the connection method screen
shoot "$window" home
xdotool mousemove 375 540 click 1  # the "Receive video" card
shoot "$window" connection-method
kill $pid

# The receiver, waiting over Wi-Fi with its pairing code.
start receiver "$receiver_net" '{"launchDirectly": true, "preferredRole": "receiver", "defaultTransport": "wifi"}'
receiver=$window
xdotool mousemove 1279 719
shoot "$receiver" receiver-waiting
link=$(zbarimg --raw -q "$output/receiver-waiting.png" | head -n 1)
[[ "$link" == tessaron://* ]] || { echo "no pairing code on the receiver's screen" >&2; exit 1; }

# The camera role on its own half of the screen, connecting with that link.
start camera "$camera_net" '{"sendVideoEnabled": true, "virtualCameraEnabled": false, "audioEnabled": false}' "$link"
camera=$window
xdotool windowmove "$camera" 1280 0
sleep 1
dialog=$(xdotool search --onlyvisible --pid $pid | grep -vx "$camera" | head -n 1)
import -window "$dialog" "$work/confirm.png"
xdotool windowfocus --sync "$dialog" key Tab Return  # from the focused Cancel to Connect
sleep 15
shoot "$camera" camera-workspace

# The receiver with the live picture, its framing sheet, then its settings.
xdotool mousemove 640 360 sleep 0.3 mousemove 1279 719
shoot "$receiver" receiver-live
xdotool mousemove 640 360 sleep 0.3 mousemove 405 666 click 1 mousemove 1279 719  # "Framing" on the picture
shoot "$receiver" framing-sheet
xdotool mousemove 640 60 click 1  # above the sheet, which closes it
sleep 1
xdotool mousemove 241 34 click 1  # "Settings"
shoot "$receiver" settings
xdotool mousemove 640 400 click --repeat 30 --delay 50 5  # down to "Use Tessaron in video apps"
shoot "$receiver" settings-video-apps
EOF_SHOOT
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME \
  xvfb-run -a -s "-screen 0 2560x720x24" bash "$work/shoot.sh" "$program" "$output" "$work" "$receiver_net" "$camera_net"
file "$output"/*.png
