# Shared by the window scripts: a scratch folder, every started process
# stopped on the way out, failure reports with log tails, waiting for a
# line, a virtual display and a room server on a free loopback port.
# Source it after setting game and server.
command -v Xvfb >/dev/null 2>&1 || { echo "SKIP: Xvfb is not installed (scripts/install-deps installs it)"; exit 77; }
for b in "$game" "$server"; do
  [ -x "$b" ] || { echo "SKIP: $b is not built"; exit 77; }
done

work=$(mktemp -d)
pids=()
keep_work=0
any_alive() {
  local p
  for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && return 0; done
  return 1
}
cleanup() {
  local p i
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for ((i = 0; i < 30; i++)); do any_alive || break; sleep 0.1; done
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  wait 2>/dev/null
  if [ "$keep_work" = 1 ]; then echo "logs and screenshots kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in "$work"/*.out; do [ -f "$f" ] && { echo "--- $f"; grep -v "UI control" "$f" | tail -n 15; }; done
  keep_work=1
  exit 1
}

# await SECONDS FILE TEXT: waits for TEXT to appear in FILE.
await() {
  local secs=$1 file=$2 text=$3 i
  for ((i = 0; i < secs * 10; i++)); do
    grep -q -- "$text" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# start_display: a virtual screen of 1280x800 on a display number Xvfb
# picks itself (so tests run side by side never share one); sets DISPLAY.
start_display() {
  local i disp=
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  for ((i = 0; i < 100; i++)); do
    # The number comes as one line once the server accepts connections.
    [ "$(wc -l <"$work/display" 2>/dev/null)" -ge 1 ] && disp=$(tr -dc 0-9 <"$work/display")
    [ -n "$disp" ] && break
    sleep 0.1
  done
  [ -n "$disp" ] || fail "Xvfb did not start"
  export DISPLAY=":$disp"
}

# start_server: a room server on a free port; sets port.
start_server() {
  local i p spid
  port=
  for ((i = 0; i < 20; i++)); do
    p=$((20000 + RANDOM % 30000))
    "$server" --bind 127.0.0.1 --port "$p" >"$work/server.log" 2>&1 &
    spid=$!
    if await 5 "$work/server.log" "listening on"; then port=$p; pids+=($spid); return 0; fi
    kill $spid 2>/dev/null
    wait $spid 2>/dev/null
  done
  fail "the room server did not start"
}

# The games' log lines are what the scripts read, whatever the caller's
# log settings; their log files stay in the scratch folder.
export QM_AUDIO=silent XDG_STATE_HOME="$work/state"
unset QM_LOG_QUIET
