# Shared by the e2e scripts: a scratch folder, every started process
# stopped on the way out, failure reports with the logs, waiting for a line,
# and a room server on a free loopback port. Source it after setting
# server_bin and game_bin.
for b in "$server_bin" "$game_bin"; do
  [[ -x $b ]] || { echo "skipped: $b is not built"; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  sleep 0.2
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$work"/*.out "$work"/*.err; do [[ -f $f ]] && { echo "--- $f"; tail -n 15 "$f"; }; done
  exit 1
}
await() {  # await SECONDS FILE PATTERN
  local i
  for ((i = 0; i < $1 * 10; i++)); do grep -q -- "$3" "$2" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
# room_code FILE [SECONDS]: prints the code of the host's "room code: XXXXX"
# line in FILE once it is there (default 20 s); prints nothing and fails
# otherwise.
room_code() {
  await "${2:-20}" "$1" "^room code: " || return 1
  sed -n 's/^room code: \([0-9A-Z]\{5\}\)$/\1/p' "$1" | head -n 1
}
# start_server [FLAGS...]: sets $port.
start_server() {
  port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "$server_bin" --bind 127.0.0.1 --port "$port" "$@" >"$work/server.out" 2>"$work/server.err" &
  pids+=($!)
  await 10 "$work/server.out" "listening on" || fail "the server did not start"
}
