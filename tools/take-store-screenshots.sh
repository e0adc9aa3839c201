#!/usr/bin/env bash
# Takes the screenshots that the AppStream metadata points at (data/screenshots/) from the release
# build, under Xvfb, with a fresh home so that the screens show their first-run state. Clicks by
# position in the default 1280 × 720 window: check each picture after a layout change.
#
#   tools/take-store-screenshots.sh [OUTPUT-DIRECTORY]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
output="$(realpath "${1:-$root/data/screenshots}")"
program="$root/build/release/bundle/tessaron-desktop"
[[ -x "$program" ]] || { echo "build the release preset first (./scripts/build.sh release)" >&2; exit 1; }
mkdir -p "$output"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT

cat >"$home/shoot.sh" <<'EOF_SHOOT'
set -euo pipefail
program=$1 output=$2
"$program" &
pid=$!
trap 'kill $pid' EXIT
for _ in $(seq 1 60); do
  window=$(xdotool search --name '^Tessaron$' 2>/dev/null | head -n 1 || true)
  [[ -n "$window" ]] && xwininfo -id "$window" | grep -q IsViewable && break
  sleep 1
done
sleep 8  # the splash screen's animation, then the start-up route
xdotool mousemove 184 56 click 1  # "Home" on the connection method screen
sleep 3
import -window "$window" "$output/home.png"
xdotool mousemove 905 540 click 1  # the "Receive video" card
sleep 3
import -window "$window" "$output/connection-method.png"
EOF_SHOOT
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME HOME="$home" \
  xvfb-run -a -s "-screen 0 1280x720x24" bash "$home/shoot.sh" "$program" "$output"
file "$output/home.png" "$output/connection-method.png"
