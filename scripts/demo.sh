#!/usr/bin/env bash
# Starts Quillmar for trying it out without hardware or accounts: a local stand-in for the KORVANE
# marketplace and the platform service, a simulated serial scale on a pseudo-terminal and two test
# webcams that the real camera backend opens (files in .demo/cameras plug and unplug them).
# The demo's catalogue, settings and files live in .demo/, apart from the real ones.
#
#   QUILLMAR_DEMO_PORT       port of the local marketplace (default 8765)
#   QUILLMAR_DEMO_BUILD_DIR  use the programs already built there instead of building the release preset
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

port=${QUILLMAR_DEMO_PORT:-8765}
demo=$root/.demo
home=$demo/home
scale=$demo/ttyScale
feeder=$demo/ttyFeeder
site=http://127.0.0.1:$port

scripts/install-deps.sh
if [ -n "${QUILLMAR_DEMO_BUILD_DIR:-}" ]; then
  bin=$(cd "$QUILLMAR_DEMO_BUILD_DIR" && pwd)
else
  cmake --preset release
  cmake --build --preset release --target quillmar_app sandbox_marketplace gstquillmartestcamera
  bin=$root/build/release
fi

mkdir -p "$home/Downloads" "$home/Documents" "$home/.config" "$home/.local/share/Quillmar" \
  "$home/.cache" "$home/.local/state"
# The folder keeps itself out of git.
[ -f "$demo/.gitignore" ] || echo '*' >"$demo/.gitignore"
# A key file of its own: the demo's store passwords are never sealed with, or written into, the
# desktop keyring of the real installation.
key_file=$home/.local/share/Quillmar/credentials.key
if [ ! -f "$key_file" ]; then
  (umask 077 && head -c 32 /dev/urandom | base64 >"$key_file")
fi

# One demo at a time: a second one would take over the first one's scale names.
exec 9>"$demo/lock"
flock -n 9 || { echo "demo: another demo is running (its folder is $demo)" >&2; exit 1; }
if curl -s -o /dev/null "$site/" 2>/dev/null; then
  echo "demo: port $port is in use; choose another with QUILLMAR_DEMO_PORT" >&2
  exit 1
fi

pids=()
cleanup() {
  trap - EXIT INT TERM
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -f "$scale" "$feeder"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# -- two webcams: a 1080p one listing slow raw modes first, as USB cameras do, and a 720p one.
cameras=$demo/cameras
mkdir -p "$cameras"
printf 'name=Demo Desk Camera\n' >"$cameras/desk.camera"
printf 'name=Demo Side Camera\nformats=yuyv 640x480@30, mjpeg 1280x720@30\n' >"$cameras/side.camera"

# -- the local marketplace, its requests shown with a prefix and kept in .demo/sandbox.log
"$bin/tools/sandbox_marketplace" --port "$port" \
  > >(tee -a "$demo/sandbox.log" | sed -u 's/^/[sandbox] /') 2>&1 &
pids+=($!)
ready=
for _ in $(seq 50); do
  if curl -fsS -o /dev/null "$site/wp-json/korvane/v1/categories" 2>/dev/null; then
    ready=1
    break
  fi
  kill -0 "${pids[0]}" 2>/dev/null || break
  sleep 0.1
done
[ -n "$ready" ] || { echo "demo: the sandbox marketplace did not start" >&2; exit 1; }

# -- the scale: a pseudo-terminal pair, started again under the same names should socat end.
rm -f "$scale" "$feeder"
(
  child=
  trap '[ -n "$child" ] && kill "$child" 2>/dev/null; exit 0' TERM INT
  while :; do
    socat pty,raw,echo=0,link="$scale" pty,raw,echo=0,link="$feeder" 2>/dev/null &
    child=$!
    wait "$child" || true
    sleep 0.3
  done
) &
pids+=($!)

# A JK01 scale in pounds, five frames a second: every 5 seconds another item of 1.20 to 2.20 lb
# lies on it, its readings wobbling by 0.01 lb, so it settles within a second (5 readings within
# 0.02 lb) and Weighing takes it.
(
  trap 'exit 0' TERM INT
  tick=0
  while :; do
    if [ ! -c "$feeder" ] || ! { exec 3>>"$feeder"; } 2>/dev/null; then
      sleep 0.2
      continue
    fi
    while :; do
      hundredths=$((120 + (tick / 25 % 11) * 10 + tick % 2))
      printf '+%03d.%02d000.00lb\r\n' $((hundredths / 100)) $((hundredths % 100)) >&3 2>/dev/null || break
      tick=$((tick + 1))
      sleep 0.2
    done
    exec 3>&-
  done
) &
pids+=($!)
for _ in $(seq 50); do
  [ -c "$scale" ] && break
  sleep 0.1
done
[ -c "$scale" ] || { echo "demo: socat did not make the pseudo-terminal $scale" >&2; exit 1; }

cat <<EOF

==================================================================================
 Quillmar demo (nothing here reaches a real store or the real catalogue)

 Scale port:  $scale
              Scale (rail) > type this path as the port > Connect
 Store:       Stores (rail) > platform KORVANE, any user name and password
              (the marketplace is the local sandbox at $site)
 Cameras:     two test webcams; unplug one with  rm $cameras/desk.camera
              and plug it back by writing the file again (name=Demo Desk Camera)
 AI:          recognition answers from the sandbox

 Demo data:   $home  (delete .demo/ to start over)
 Sandbox log: $demo/sandbox.log
==================================================================================

EOF

# Own HOME and XDG folders: the catalogue, preferences, exports and caches stay under .demo/.
# The display's authority file is still the user's.
display_auth=()
if [ -n "${XAUTHORITY:-}" ]; then
  display_auth=(XAUTHORITY="$XAUTHORITY")
elif [ -f "$HOME/.Xauthority" ]; then
  display_auth=(XAUTHORITY="$HOME/.Xauthority")
fi
env -u XDG_DOWNLOAD_DIR -u XDG_DOCUMENTS_DIR \
  "${display_auth[@]}" \
  HOME="$home" \
  XDG_CONFIG_HOME="$home/.config" \
  XDG_DATA_HOME="$home/.local/share" \
  XDG_CACHE_HOME="$home/.cache" \
  XDG_STATE_HOME="$home/.local/state" \
  GST_PLUGIN_PATH="$bin/tests/gst-plugins${GST_PLUGIN_PATH:+:$GST_PLUGIN_PATH}" \
  GST_REGISTRY="$demo/gst-registry.bin" \
  QUILLMAR_TEST_CAMERAS="$cameras" \
  QUILLMAR_PLATFORM_URL="$site" \
  QUILLMAR_MARKETPLACE_URL="$site" \
  "$bin/src/quillmar_app" &
app=$!
pids=("$app" "${pids[@]}")
status=0
wait "$app" || status=$?
exit "$status"
