#!/usr/bin/env bash
# Two real game windows on a virtual display against a real room server:
# one creates a room, the other joins it by the printed code, they play a
# five-second timed match, and both come back to their lobby.
# Usage: window_match.sh QUILLMARCH QUILLMARCH-SERVER
set -u
game=${1:?game binary}
server=${2:?server binary}
source "$(dirname "$0")/window_common.sh"

start_display
start_server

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
