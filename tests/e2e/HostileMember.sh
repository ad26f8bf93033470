#!/usr/bin/env bash
# quillmarch-server on a free loopback port, two headless bots in a room for
# three and a hostile member (hostile-client, the project's wire code with
# no game) as the third, attacking the match from its set-up to its end.
# The bots must finish and agree on the winner and the kills, the hostile
# member must have earned nothing, and the server must still serve: a
# second pair of bots plays a match on it afterwards.
set -u
server_bin=$1 game_bin=$2 hostile_bin=$3
[[ -x $hostile_bin ]] || { echo "skipped: $hostile_bin is not built"; exit 77; }
source "$(dirname "$0")/common.sh"
start_server

common=(--headless --bot --server "127.0.0.1:$port" --data-dir "$work" --timeout 120)

"$game_bin" "${common[@]}" --create --players 3 --map Arena --mode time:20 --seed 21 --name Host >"$work/host.out" 2>"$work/host.err" &
pids+=($!)
host=$!
code=$(room_code "$work/host.out") || fail "the host printed no room code"
"$game_bin" "${common[@]}" --join "$code" --seed 22 --name Guest >"$work/guest.out" 2>"$work/guest.err" &
pids+=($!)
guest=$!
await 20 "$work/server.out" "joined: .* 2 members" || await 20 "$work/server.err" "joined: .* 2 members"
"$hostile_bin" --server "127.0.0.1:$port" --join "$code" --seconds 150 >"$work/hostile.out" 2>"$work/hostile.err" &
pids+=($!)
hostile=$!

wait "$host"; host_rc=$?
wait "$guest"; guest_rc=$?
wait "$hostile"; hostile_rc=$?
[[ $host_rc == 0 ]] || fail "the host exited with $host_rc"
[[ $guest_rc == 0 ]] || fail "the guest exited with $guest_rc"
[[ $hostile_rc == 0 ]] || fail "the hostile client exited with $hostile_rc"
grep -q "^hostile: " "$work/hostile.out" || fail "the hostile client reported nothing"

python3 - "$work/host.out" "$work/guest.out" "$code" <<'PY' || fail "the summaries disagree or the hostile member earned something"
import json, sys
def summary(path):
    lines = [l for l in open(path) if l.startswith("{")]
    assert len(lines) == 1, f"{path}: {len(lines)} summary lines"
    return json.loads(lines[0])
a, b = summary(sys.argv[1]), summary(sys.argv[2])
for s in (a, b):
    assert s["room"] == sys.argv[3], s
    assert s["result"] == "won", s
    assert len(s["players"]) == 3, s
    hostile = [p for p in s["players"] if p["name"].startswith("Mallory")]
    assert len(hostile) == 1, s
    assert hostile[0]["kills"] == 0, s
    assert all(32 <= ord(ch) for ch in hostile[0]["name"]), hostile
    assert s["winner"]["name"] in ("Host", "Guest"), s
kills = lambda s: [(p["playerId"], p["kills"]) for p in s["players"]]
assert a["winner"]["playerId"] == b["winner"]["playerId"], (a, b)
assert kills(a) == kills(b), (a, b)
print("agreed:", json.dumps(a["winner"]), "hostile:", [p for p in a["players"] if p["name"].startswith("Mallory")])
PY

# The server still serves.
"$game_bin" "${common[@]}" --create --players 2 --map Arena --mode time:5 --seed 23 --name After >"$work/after.out" 2>"$work/after.err" &
pids+=($!)
after=$!
code2=$(room_code "$work/after.out") || fail "after the attack the server made no room"
"$game_bin" "${common[@]}" --join "$code2" --seed 24 --name After2 >"$work/after2.out" 2>"$work/after2.err" &
pids+=($!)
after2=$!
wait "$after" || fail "the match after the attack failed"
wait "$after2" || fail "the guest of the match after the attack failed"
grep -q '"result":"won"' "$work/after.out" || fail "the match after the attack did not end"
grep -c "dropped" "$work/host.err" "$work/guest.err" || true
echo "PASS"
