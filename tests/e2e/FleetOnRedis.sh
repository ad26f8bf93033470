#!/usr/bin/env bash
# Three quillmarch-server processes on one real redis-server as one
# service, each server, Redis and the players in a network namespace of
# their own on one bridge where the machine allows it (root, 'ip netns'),
# else all on loopback ports:
#  - a room created on the first server is joined by a bot through the
#    second's front door, and their timed match finishes in agreement;
#  - thirty bare clients create five codes at once through all three
#    servers: each code is created exactly once, the others are told it is
#    taken;
#  - the third server is killed with SIGKILL: its rooms leave the directory
#    within its time to live and a join for them is told the room does not
#    exist, while the first match plays on;
#  - Redis is killed during a second match: the match finishes, a create is
#    refused with the reason meanwhile, and once Redis is back (empty) the
#    servers find it by themselves and creates work again.
# Skips (77) with the reason when redis-server is not installed.
# QM_FLEET_LOOPBACK=1 keeps everything on loopback even where namespaces work.
set -u
server_bin=$1 game_bin=$2 client_bin=$3
source "$(dirname "$0")/common.sh"
skip() { echo "skipped: $*"; exit 77; }
redis_bin=$(command -v redis-server) || skip "redis-server is not installed (scripts/install-deps)"
[[ -x $client_bin ]] || skip "$client_bin is not built"
command -v curl >/dev/null || skip "curl is not installed"

# Where each part runs and the address it is reached at.
declare -A addr=([s0]=127.0.0.1 [s1]=127.0.0.1 [s2]=127.0.0.1 [redis]=127.0.0.1 [players]=127.0.0.1)
tag="qmf$$"
use_ns=0
teardown() {
  cleanup
  if [[ $use_ns == 1 ]]; then
    local h
    for h in s0 s1 s2 redis players net; do ip netns pids "$tag-$h" 2>/dev/null | xargs -r kill -9 2>/dev/null; done
    for h in s0 s1 s2 redis players net; do ip netns del "$tag-$h" 2>/dev/null; done
  fi
}
trap teardown EXIT
trap 'exit 143' TERM INT
make_namespaces() {
  ip netns exec "$tag-net" ip link add br0 type bridge || return 1
  ip netns exec "$tag-net" ip link set br0 up || return 1
  local n=1 h
  for h in s0 s1 s2 redis players; do
    ip netns add "$tag-$h" || return 1
    ip netns exec "$tag-net" ip link add "$h-port" type veth peer name eth0 netns "$tag-$h" || return 1
    ip netns exec "$tag-net" ip link set "$h-port" master br0 up || return 1
    addr[$h]=10.214.0.$n
    ip netns exec "$tag-$h" ip link set lo up || return 1
    ip netns exec "$tag-$h" ip addr add "${addr[$h]}/24" dev eth0 || return 1
    ip netns exec "$tag-$h" ip link set eth0 up || return 1
    n=$((n + 1))
  done
}
if [[ -z ${QM_FLEET_LOOPBACK:-} && $(id -u) == 0 ]] && command -v ip >/dev/null && ip netns add "$tag-net" 2>/dev/null; then
  use_ns=1
  if make_namespaces; then
    echo "each server, Redis and the players in a namespace of their own"
  else
    # Another program making namespaces at the same moment can refuse
    # this one; the fleet's behaviour does not depend on them.
    teardown_ns() { local h; for h in s0 s1 s2 redis players net; do ip netns del "$tag-$h" 2>/dev/null; done; }
    teardown_ns
    use_ns=0
    for h in s0 s1 s2 redis players; do addr[$h]=127.0.0.1; done
    echo "the namespaces could not be made now: everything on loopback ports"
  fi
else
  echo "no network namespaces here: everything on loopback ports"
fi
on() {  # on PART COMMAND...: runs COMMAND where PART lives
  local h=$1; shift
  if [[ $use_ns == 1 ]]; then ip netns exec "$tag-$h" "$@"; else "$@"; fi
}
bg_on() {  # bg_on PART COMMAND... &: the same, as the background job itself, so $! is its pid
  local h=$1; shift
  if [[ $use_ns == 1 ]]; then exec ip netns exec "$tag-$h" "$@"; else exec "$@"; fi
}

free_port() {  # free_port tcp|udp
  python3 -c 'import socket,sys; t=socket.SOCK_STREAM if sys.argv[1]=="tcp" else socket.SOCK_DGRAM; s=socket.socket(socket.AF_INET,t); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' "$1"
}
rport=$(free_port tcp)
start_redis() {
  bg_on redis "$redis_bin" --port "$rport" --bind "${addr[redis]}" --protected-mode no --save "" --appendonly no --dir "$work" >>"$work/redis.out" 2>&1 &
  redis_pid=$!
  pids+=($redis_pid)
  await 10 "$work/redis.out" "Ready to accept connections" || fail "redis-server did not start"
}
metric() {  # metric SERVER NAME: the sample's value, or nothing
  on players curl -s "http://${addr[s$1]}:${mport[$1]}/metrics" | awk -v n="$2" '$1 == n { print $2 }'
}
await_metric() {  # await_metric SECONDS SERVER NAME VALUE
  local i
  for ((i = 0; i < $1 * 5; i++)); do [[ $(metric "$2" "$3") == "$4" ]] && return 0; sleep 0.2; done
  return 1
}

start_redis
declare -a uport mport spid
for s in 0 1 2; do
  uport[$s]=$(free_port udp)
  mport[$s]=$(free_port tcp)
  bg_on "s$s" "$server_bin" --bind "${addr[s$s]}" --port "${uport[$s]}" --shards 1 --web-port 0 --redis "${addr[redis]}:$rport" \
    --directory-ttl 3 --metrics-port "${mport[$s]}" --metrics-bind "${addr[s$s]}" >"$work/s$s.out" 2>"$work/s$s.err" &
  spid[$s]=$!
  pids+=($!)
done
for s in 0 1 2; do
  await 10 "$work/s$s.out" "listening on" || fail "server $s did not start"
  await_metric 15 "$s" quillmarch_fleet_homes 3 || fail "server $s does not see the three servers"
done

# 1. Created on server 0, joined through server 1's front door.
common=(--headless --bot --data-dir "$work" --timeout 120 --players 2 --map Arena --mode time:25)
bg_on players "$game_bin" "${common[@]}" --server "${addr[s0]}:${uport[0]}" --create --seed 11 --name Host >"$work/host.out" 2>"$work/host.err" &
pids+=($!)
host=$!
code=$(room_code "$work/host.out") || fail "the host printed no room code"
bg_on players "$game_bin" "${common[@]}" --server "${addr[s1]}:${uport[1]}" --join "$code" --seed 12 --name Guest >"$work/guest.out" 2>"$work/guest.err" &
pids+=($!)
guest=$!
await 30 "$work/guest.out" "match started" || fail "the guest did not reach the match through server 1"
[[ $(metric 1 quillmarch_redirects_total) -ge 1 ]] || fail "server 1 redirected nobody"
[[ $(metric 0 quillmarch_members) == 2 ]] || fail "server 0 does not hold both players"

# 2. Thirty creators at once, five codes, three front doors.
for i in $(seq 0 29); do
  bg_on players "$client_bin" --server "${addr[s$((i % 3))]}:${uport[$((i % 3))]}" --create "K$$$((i % 5))" --hold 4 >"$work/c$i.log" 2>&1 &
  pids+=($!)
  creators+=($!)
done
for p in "${creators[@]}"; do wait "$p"; done
for k in 0 1 2 3 4; do
  made=$(cat "$work"/c*.log | grep -c "^created K$$$k ")
  taken=$(cat "$work"/c*.log | grep -c "^refused K$$$k: room name taken")
  [[ $made == 1 && $taken == 5 ]] || { cat "$work"/c*.log; fail "code K$$$k was created $made times, refused as taken $taken times"; }
done
echo "30 concurrent creators: each of 5 codes created once"

# 3. kill -9 of server 2 with rooms.
for d in 0 1 2; do
  bg_on players "$client_bin" --server "${addr[s2]}:${uport[2]}" --create "D$$$d" --hold 120 >"$work/d$d.log" 2>&1 &
  pids+=($!)
done
for d in 0 1 2; do await 10 "$work/d$d.log" "^created D$$$d at ${addr[s2]}:${uport[2]}" || fail "no room D$$$d on server 2"; done
on players "$client_bin" --server "${addr[s0]}:${uport[0]}" --join "D$$0" >"$work/j0.log" 2>&1
grep -q "^joined D$$0 at ${addr[s2]}:${uport[2]}" "$work/j0.log" || fail "server 0 did not send a joiner to server 2: $(cat "$work/j0.log")"
kill -9 "${spid[2]}"
gone=0
for ((i = 0; i < 100; i++)); do  # the ttl is 3 s; 20 s is far beyond it
  left=$(on players redis-cli -h "${addr[redis]}" -p "$rport" --raw exists "qm:room:D$$0" "qm:room:D$$1" "qm:room:D$$2" 2>/dev/null)
  [[ $left == 0 ]] && { gone=1; break; }
  sleep 0.2
done
[[ $gone == 1 ]] || fail "the dead server's rooms are still in the directory (redis-cli says: $left)"
on players "$client_bin" --server "${addr[s0]}:${uport[0]}" --join "D$$1" >"$work/j1.log" 2>&1
grep -q "^refused D$$1: no such room" "$work/j1.log" || fail "a join for a dead server's room: $(cat "$work/j1.log")"
await_metric 15 0 quillmarch_fleet_homes 2 || fail "server 0 still counts the dead server"

wait "$host"; host_rc=$?
wait "$guest"; guest_rc=$?
[[ $host_rc == 0 && $guest_rc == 0 ]] || fail "the first match's bots exited with $host_rc and $guest_rc"
agree() {
  python3 - "$1" "$2" "$3" <<'PY' || fail "the summaries of $1 and $2 disagree"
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
PY
}
agree "$work/host.out" "$work/guest.out" "$code"
echo "a match across two front doors finished while a third server died"

# 4. Redis goes away during a match, and comes back empty.
bg_on players "$game_bin" "${common[@]}" --server "${addr[s1]}:${uport[1]}" --create --seed 21 --name Host2 >"$work/host2.out" 2>"$work/host2.err" &
pids+=($!)
host2=$!
code2=$(room_code "$work/host2.out") || fail "the second host printed no room code"
bg_on players "$game_bin" "${common[@]}" --server "${addr[s0]}:${uport[0]}" --join "$code2" --seed 22 --name Guest2 >"$work/guest2.out" 2>"$work/guest2.err" &
pids+=($!)
guest2=$!
await 30 "$work/guest2.out" "match started" || fail "the second guest did not reach its match"
kill -9 "$redis_pid"
on players "$client_bin" --server "${addr[s0]}:${uport[0]}" --create "R$$1" >"$work/r1.log" 2>&1
grep -q "^refused R$$1: service unavailable: .*unreachable" "$work/r1.log" || fail "a create without Redis: $(cat "$work/r1.log")"
await_metric 15 0 quillmarch_redis_up 0 || fail "server 0 does not report Redis down"
on players curl -s "http://${addr[s0]}:${mport[0]}/healthz" | grep -q "^ok; room directory unreachable" || fail "the health check does not say Redis is down"
wait "$host2"; rc1=$?
wait "$guest2"; rc2=$?
[[ $rc1 == 0 && $rc2 == 0 ]] || fail "the second match's bots exited with $rc1 and $rc2 without Redis"
agree "$work/host2.out" "$work/guest2.out" "$code2"
echo "a match finished without Redis; creates were refused with the reason"
start_redis
for s in 0 1; do await_metric 20 "$s" quillmarch_redis_up 1 || fail "server $s did not find Redis again"; done
on players "$client_bin" --server "${addr[s1]}:${uport[1]}" --create "R$$2" >"$work/r2.log" 2>&1
grep -q "^created R$$2 " "$work/r2.log" || fail "a create after Redis came back: $(cat "$work/r2.log")"
grep -q "room directory down" "$work/s0.err" || fail "server 0 did not log Redis going away"
grep -q "room directory reachable" "$work/s0.err" || fail "server 0 did not log Redis coming back"
echo "PASS"
