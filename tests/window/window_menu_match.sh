#!/usr/bin/env bash
# Two real game windows on a virtual display against a real room server,
# driven only through their menus with synthetic X input, as players would:
# the host clicks Create, picks the shortest time limit on the match
# settings screen, the guest clicks Join, types the room code and clicks
# Join, the host clicks Start!, the guest runs and jumps a little, and after
# the timed match both windows must be back in their lobby.
# The games log where each control settles (--log-ui); clicks go to the
# centres of those rectangles. Screenshots of each step are kept when
# QM_WINDOW_SHOTS names a folder (and with the logs on failure).
# Usage: window_menu_match.sh QUILLMARCH QUILLMARCH-SERVER
set -u
game=${1:?game binary}
server=${2:?server binary}
command -v xdotool >/dev/null 2>&1 || { echo "SKIP: xdotool is not installed (scripts/install-deps installs it)"; exit 77; }
source "$(dirname "$0")/window_common.sh"

shots="$work/shots"
mkdir -p "$shots"
keep_shots() { [ -n "${QM_WINDOW_SHOTS:-}" ] && mkdir -p "$QM_WINDOW_SHOTS" && cp "$shots"/*.png "$QM_WINDOW_SHOTS"/ 2>/dev/null; }

# window_of PID: the X window the process opened (it sets _NET_WM_PID).
window_of() {
  local i id
  for ((i = 0; i < 300; i++)); do
    id=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# lines WHO: how many lines WHO's log has now; control lines after it are new.
lines() { wc -l <"$work/$1.out"; }

# control_centre WHO CONTROL [AFTER]: waits until WHO's log says CONTROL (a
# path suffix such as LobbyScreen/HostButtons/Start) rests somewhere usable,
# in a line after line AFTER, and prints its centre "X Y".
control_centre() {
  local who=$1 control=$2 after=${3:-0} i line
  for ((i = 0; i < 300; i++)); do
    line=$(tail -n "+$((after + 1))" "$work/$who.out" | grep -F "/$control' at " | tail -n1)
    if [[ $line == *", usable" ]]; then
      echo "$line" | sed -E 's/.*centre ([0-9]+),([0-9]+).*/\1 \2/'
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# click WHO CONTROL [AFTER]: a left click on the control's centre in WHO's
# window; sets clicked_at to the length of WHO's log just before the click,
# so what the click brings on screen is announced after it.
click() {
  local who=$1 control=$2 xy wid
  xy=$(control_centre "$@") || fail "the $who's control $control never came to rest usable"
  wid=${win[$who]}
  # shellcheck disable=SC2086  # xy is "X Y"
  xdotool mousemove --window "$wid" $xy || fail "cannot move the pointer over the $who's window"
  sleep 0.1
  clicked_at=$(lines "$who")
  xdotool click 1 || fail "cannot click in the $who's window"
}

shoot() {  # shoot WHO NAME: a screenshot of WHO's window
  import -window "${win[$1]}" "$shots/$2.png" 2>/dev/null || echo "note: no screenshot $2 ($1's window)"
}

# A picture of one flat colour means the window showed nothing.
check_shot() {
  local sd
  [ -f "$shots/$1.png" ] || return 0
  sd=$(identify -format '%[fx:standard_deviation]' "$shots/$1.png" 2>/dev/null) || return 0
  awk -v s="$sd" 'BEGIN { exit !(s > 0.01) }' || fail "the screenshot $1 is one flat colour"
}

start_display
start_server

declare -A win pid
common=(--server "127.0.0.1:$port" --width 640 --height 480 --no-ads --quit-after 200 --log-ui)
x=0
for who in host guest; do
  name=${who^}
  "$game" "${common[@]}" --name "$name" --data-dir "$work/$who" >"$work/$who.out" 2>&1 &
  pid[$who]=$!
  pids+=($!)
  win[$who]=$(window_of "${pid[$who]}") || fail "the $who opened no window"
  # Side by side, so a click lands on the window it is meant for.
  xdotool windowmove "${win[$who]}" "$x" 0 || fail "cannot move the $who's window"
  x=$((x + 640))
done

# Host: Create opens the lobby of a new room.
click host StartScreen/Buttons/Create
await 30 "$work/host.out" "Room created with the code of '" || fail "the host's Create made no room"
code=$(grep -o "Room created with the code of '[A-Z0-9]*'" "$work/host.out" | head -n1 | cut -d"'" -f2)
[ ${#code} -eq 5 ] || fail "the room code '$code' is not five characters"
shoot host 1-host-lobby
check_shot 1-host-lobby

# Host: the shortest time limit on the match settings screen.
click host LobbyScreen/HostButtons/MatchSettings
click host GameSettingsScreen/Time/T60 "$clicked_at"
lobby_again=$clicked_at

# Guest: Join, the code typed into the field, Join.
click guest StartScreen/Buttons/Join
click guest ConnectScreen/Code "$clicked_at"
sleep 0.2
xdotool windowfocus "${win[guest]}" || fail "cannot give the guest's window the keyboard"
sleep 0.2
xdotool type --delay 80 "$code" || fail "cannot type into the guest's window"
sleep 0.3
shoot guest 2-guest-code
click guest ConnectScreen/Join
control_centre guest LobbyScreen/Leave "$clicked_at" >/dev/null || fail "the guest's Join with code $code opened no lobby"
shoot guest 3-guest-lobby
check_shot 3-guest-lobby

# Host: Start! once the lobby is back from the settings screen.
click host LobbyScreen/HostButtons/Start "$lobby_again"
for who in host guest; do
  await 60 "$work/$who.out" "First frame of the match presented" || fail "the $who's window showed no match"
done

# Guest: a few steps right and a jump once the countdown is over.
await 30 "$work/guest.out" "^match started$" || fail "the guest's match did not start"
xdotool windowfocus "${win[guest]}" && xdotool keydown Right && sleep 0.6 && xdotool keyup Right
xdotool key Up
sleep 1
shoot host 4-host-match
shoot guest 4-guest-match
check_shot 4-host-match
check_shot 4-guest-match

for who in host guest; do
  await 120 "$work/$who.out" "Back to the lobby of room '$code'" || fail "the $who did not come back to the lobby"
  grep -q "The match is won by player" "$work/$who.out" || fail "the $who saw no winner"
done
# Back in the lobby means its controls are on screen again: the host's
# Start! and the guest's Leave, announced after the return.
for who in host guest; do
  back=$(grep -n "Back to the lobby of room" "$work/$who.out" | tail -n1 | cut -d: -f1)
  control=LobbyScreen/Leave
  [ "$who" = host ] && control=LobbyScreen/HostButtons/Start
  control_centre "$who" "$control" "$back" >/dev/null || fail "the $who's window does not show its lobby after the match"
done
shoot host 5-host-back
shoot guest 5-guest-back
check_shot 5-host-back
keep_shots
echo "menu-driven window match in room $code: created, joined by typing, started, played and back in both lobbies"
