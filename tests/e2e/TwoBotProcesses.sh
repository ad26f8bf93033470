#!/usr/bin/env bash
# quillmarch-server on a free loopback port, one bot creating a room for two
# and one joining by the code read from the first one's output; both must
# print a summary line with the same winner and kills. Every process started
# here is stopped on the way out, whatever happens.
set -u
server_bin=$1 game_bin=$2
source "$(dirname "$0")/common.sh"
start_server

common=(--headless --bot --server "127.0.0.1:$port" --data-dir "$work" --timeout 120)
"$game_bin" "${common[@]}" --create --players 2 --map Arena --mode time:20 --seed 11 --name Host >"$work/host.out" 2>"$work/host.err" &
pids+=($!)
host=$!
code=$(room_code "$work/host.out") || fail "the host printed no room code"

"$game_bin" "${common[@]}" --join "$code" --seed 12 --name Guest >"$work/guest.out" 2>"$work/guest.err" &
pids+=($!)
guest=$!

wait "$host"; host_rc=$?
wait "$guest"; guest_rc=$?
[[ $host_rc == 0 ]] || fail "the host exited with $host_rc"
[[ $guest_rc == 0 ]] || fail "the guest exited with $guest_rc"

python3 - "$work/host.out" "$work/guest.out" "$code" <<'PY' || fail "the summaries disagree"
import json, sys
def summary(path):
    lines = [l for l in open(path) if l.startswith("{")]
    assert len(lines) == 1, f"{path}: {len(lines)} summary lines"
    return json.loads(lines[0])
a, b = summary(sys.argv[1]), summary(sys.argv[2])
for s in (a, b):
    assert s["room"] == sys.argv[3], s
    assert s["result"] == "won", s
    assert len(s["players"]) == 2, s
kills = lambda s: [(p["playerId"], p["kills"]) for p in s["players"]]
assert a["winner"]["playerId"] == b["winner"]["playerId"], (a, b)
assert kills(a) == kills(b), (a, b)
print("agreed:", json.dumps(a["winner"]))
PY
echo "PASS"
