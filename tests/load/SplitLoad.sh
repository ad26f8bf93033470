#!/usr/bin/env bash
# SplitLoad.sh SERVER LOAD: 6 rooms of 4 over 3 generator processes against
# one quillmarch-server; the merged JSON line must account for all 24 players.
set -u
server_bin=$1
load_bin=$2
for b in "$server_bin" "$load_bin"; do
  [[ -x $b ]] || { echo "skipped: $b is not built"; exit 77; }
done
work=$(mktemp -d)
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$work"/*; do echo "--- $f"; tail -n 15 "$f"; done
  exit 1
}

port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$server_bin" --bind 127.0.0.1 --port "$port" --max-peers-per-host 0 --log-level warn >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for ((i = 0; i < 100; i++)); do grep -q "listening on" "$work/server.out" 2>/dev/null && break; sleep 0.1; done
grep -q "listening on" "$work/server.out" || fail "the server did not start"

"$load_bin" --server "127.0.0.1:$port" --rooms 6 --processes 3 --seconds 1 >"$work/load.out" 2>"$work/load.err" ||
  fail "quillmarch-load exited with $?"
python3 - "$work/load.out" <<'PY' || fail "the merged line is wrong"
import json, sys
lines = open(sys.argv[1]).read().strip().splitlines()
assert len(lines) == 1, f"one line expected, got {len(lines)}"
r = json.loads(lines[0])
assert r["players"] == 24 and r["ready"] == 24, r
assert r["errors"] == 0, r
# 24 players at 22 messages a second for about a second, each to 3 others.
assert r["sent"] >= 24 * 22 * 0.5, r
assert r["expected"] == 3 * r["sent"], r
assert r["delivered"] <= r["expected"], r
assert r["delivery_ratio"] >= 0.95, r
assert 0 < r["latency_ms"]["p50"] <= r["latency_ms"]["p99"] <= r["latency_ms"]["max"], r
PY
echo "ok: $(cat "$work/load.out")"
