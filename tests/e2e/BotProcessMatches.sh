#!/usr/bin/env bash
# Real quillmarch-server and headless bot processes over loopback UDP:
#   1. four bot processes play a score match and a timed match; all four
#      summaries of each agree;
#   2. a non-master bot is killed mid-match: the other three finish it;
#   3. the master bot is killed mid-match: the others play it out and agree;
#   4. a bot that tries to join a running match is refused and says why;
# and afterwards, once the killed bots' links are given up and their seats
# (kept 5 s here) have ended, the server holds no rooms and no peers.
# Every process started here is stopped on the way out.
set -u
server_bin=$1 game_bin=$2
source "$(dirname "$0")/common.sh"
start_server --stats 1 --seat-ttl 5

common=(--headless --bot --server "127.0.0.1:$port" --data-dir "$work" --timeout 200)

# start_match NAME PLAYERS MODE SEED: a host and PLAYERS-1 joiners; sets $code and
# the pids host_pid and join_pids.
start_match() {
  local name=$1 players=$2 mode=$3 seed=$4 i
  "$game_bin" "${common[@]}" --create --players "$players" --map Arena --mode "$mode" --seed "$seed" --name "${name}0" \
    >"$work/$name-0.out" 2>"$work/$name-0.err" &
  host_pid=$!
  pids+=($host_pid)
  code=$(room_code "$work/$name-0.out" 60) || fail "$name: the host printed no room code"
  join_pids=()
  for ((i = 1; i < players; i++)); do
    "$game_bin" "${common[@]}" --join "$code" --seed $((seed + i)) --name "${name}$i" \
      >"$work/$name-$i.out" 2>"$work/$name-$i.err" &
    join_pids+=($!)
    pids+=($!)
  done
}

# summaries FILE... : checks one summary line each, all with the same result,
# winner and kills; prints the result.
agree() {
  python3 - "$@" <<'PY'
import json, sys
out = []
for path in sys.argv[1:]:
    lines = [l for l in open(path) if l.startswith("{")]
    assert len(lines) == 1, f"{path}: {len(lines)} summary lines"
    out.append(json.loads(lines[0]))
first = out[0]
kills = lambda s: sorted((p["playerId"], p["kills"]) for p in s["players"])
for s in out[1:]:
    assert s["result"] == first["result"], (first, s)
    assert s["winner"] == first["winner"], (first, s)
    if first["result"] == "won":
        assert kills(s) == kills(first), (first, s)
print(first["result"])
PY
}

# 1. Four processes, a score match.
start_match full 4 score:3 21
for p in $host_pid "${join_pids[@]}"; do wait "$p" || fail "full: a bot exited with $?"; done
result=$(agree "$work"/full-*.out) || fail "full: the summaries disagree"
# No honest bot refused another's call (cooldowns, reach, deaths, respawns).
if grep -h "is dropped" "$work"/full-*.err; then fail "full: an honest bot's call was refused"; fi
[[ $result == won ]] || fail "full: the match ended with '$result'"

# 1b. Four processes, a timed match: all four agree on the winner and kills.
start_match timed 4 time:15 51
for p in $host_pid "${join_pids[@]}"; do wait "$p" || fail "timed: a bot exited with $?"; done
result=$(agree "$work"/timed-*.out) || fail "timed: the summaries disagree"
[[ $result == won ]] || fail "timed: the match ended with '$result'"

# 2. A non-master is killed once the match runs; the other three finish it
#    (a timed match, so it ends whatever the bots manage).
start_match leaver 4 time:25 31
await 60 "$work/leaver-3.out" "^match started$" || fail "leaver: the match did not start"
kill -9 "${join_pids[2]}"
for p in $host_pid "${join_pids[0]}" "${join_pids[1]}"; do wait "$p" || fail "leaver: a bot exited with $?"; done
result=$(agree "$work"/leaver-0.out "$work"/leaver-1.out "$work"/leaver-2.out) || fail "leaver: the summaries disagree"
[[ $result == won ]] || fail "leaver: the match ended with '$result'"

# 3. The master is killed mid-match; 4. a join into that running match is refused.
start_match master 3 time:30 41
await 60 "$work/master-0.out" "^match started$" || fail "master: the match did not start"
"$game_bin" "${common[@]}" --join "$code" --seed 40 --name Late >"$work/late.out" 2>"$work/late.err"
late_rc=$?
[[ $late_rc != 0 ]] || fail "late: a join into a running match was accepted"
[[ -s $work/late.err ]] || fail "late: the refused bot gave no reason"
kill -9 "$host_pid"
for p in "${join_pids[@]}"; do wait "$p"; done
result=$(agree "$work"/master-1.out "$work"/master-2.out) || fail "master: the summaries disagree"
[[ $result == won ]] || fail "master: the match ended with '$result'"

# Afterwards: nothing left on the server, at the latest when ENet has
# given up the killed host's link (30 s) and its seat has ended (5 s).
for ((i = 0; i < 40; i++)); do
  last=$(grep "^stats " "$work/server.out" | tail -n 1)
  [[ $last == *"peers=0 rooms=0 views=0 buffered=0 "* ]] && break
  sleep 1
done
[[ $last == *"peers=0 rooms=0 views=0 buffered=0 "* ]] || fail "the server still holds something: $last"
echo "PASS"
