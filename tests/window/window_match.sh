#!/usr/bin/env bash
# Two real game windows on a virtual display against a real room server:
# one creates a room, the other joins it by the printed code, they play a
# five-second timed match, and both come back to their lobby.
# Usage: window_match.sh QUILLMARCH QUILLMARCH-SERVER
set -u
game=${1:?game binary}
server=${2:?server binary}
command -v Xvfb >/dev/null 2>&1 || { echo "SKIP: Xvfb is not installed (scripts/install-deps installs it)"; exit 77; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in "$work"/*.out "$work"/*.log; do [ -f "$f" ] && { echo "--- $f"; tail -n 15 "$f"; }; done
  exit 1
}

# Waits up to $1 seconds for $3 to appear in file $2.
await() {
  local secs=$1 file=$2 text=$3 i
  for ((i = 0; i < secs * 10; i++)); do
    grep -q -- "$text" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

disp=
for d in $(seq 91 140); do
  if [ ! -e "/tmp/.X11-unix/X$d" ] && [ ! -e "/tmp/.X$d-lock" ]; then disp=$d; break; fi
done
[ -n "$disp" ] || { echo "SKIP: no free X display number"; exit 77; }
Xvfb ":$disp" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for ((i = 0; i < 50; i++)); do [ -e "/tmp/.X11-unix/X$disp" ] && break; sleep 0.1; done
[ -e "/tmp/.X11-unix/X$disp" ] || fail "Xvfb did not start"
export DISPLAY=":$disp" QM_AUDIO=silent
unset QM_LOG_QUIET  # the test reads the games' log lines

port=
for ((i = 0; i < 20; i++)); do
  [ -n "$port" ] && break
  p=$((20000 + RANDOM % 30000))
  "$server" --port "$p" >"$work/server.log" 2>&1 &
  spid=$!
  if await 5 "$work/server.log" "listening on"; then port=$p; pids+=($spid); else kill $spid 2>/dev/null; wait $spid 2>/dev/null; fi
done
[ -n "$port" ] || fail "the room server did not start"

common=(--server "127.0.0.1:$port" --width 640 --height 360 --no-ads --quit-after 120)
"$game" "${common[@]}" --name Host --create --players 2 --mode time:5 --map Arena --data-dir "$work/a" >"$work/host.out" 2>&1 &
pids+=($!)
await 60 "$work/host.out" "room code:" || fail "the host printed no room code"
code=$(grep -o "room code: [A-Z0-9]*" "$work/host.out" | head -n1 | awk '{print $3}')
"$game" "${common[@]}" --name Guest --join "$code" --data-dir "$work/b" >"$work/guest.out" 2>&1 &
pids+=($!)

for who in host guest; do
  await 100 "$work/$who.out" "Back to the lobby of room '$code'" || fail "the $who did not come back to the lobby"
done
grep -q "The match is won by player" "$work/host.out" || fail "the host saw no winner"
grep -q "The match is won by player" "$work/guest.out" || fail "the guest saw no winner"
echo "window match in room $code: both windows played and came back to the lobby"
