#!/usr/bin/env bash
# Real quillmarch-server and headless bot processes on bad links. Every host
# is a network namespace made here: the server in one, each of four bots in
# its own, joined by a bridge in a namespace of their own. Loss and cuts are
# nftables rules in a bot's namespace; delay and jitter a vde hub and
# wirefilter spliced into each bot's link. For each link profile a four-bot
# timed match must finish, all four summaries agree on the winner and the
# kills, every remote call is applied once and in order on every receiver,
# and nobody is dropped at 10% loss or less (at 20% ENet may give up bots'
# links; the others then finish as after a leaver); then a bot's link
# is cut for 3 s mid-match and the match carries on with all four; then
# the host's link is cut for 20 s mid-match: its seat is kept, the master
# role passes on, the host takes its seat back and all four finish.
# More mid-match troubles: a function for match's AFTER_START_CMD.
# Skips (77) with the reason when namespaces or the tools are missing; every
# namespace, process and socket made here is removed on the way out.
set -u
server_bin=$1 game_bin=$2
source "$(dirname "$0")/../e2e/common.sh"

skip() { echo "skipped: $*"; exit 77; }
[[ $(id -u) == 0 ]] || skip "making network namespaces needs root"
for tool in ip nft vde_switch wirefilter python3; do
  command -v "$tool" >/dev/null || skip "'$tool' is not installed (scripts/install-deps)"
done
[[ -c /dev/net/tun ]] || skip "there is no /dev/net/tun for the delay taps"

tag="qmn$$"
net="$tag-net"
hosts=(srv b0 b1 b2 b3)
declare -A addr=([srv]=10.213.0.1 [b0]=10.213.0.10 [b1]=10.213.0.11 [b2]=10.213.0.12 [b3]=10.213.0.13)
declare -A mac=([srv]=02:13:00:00:00:01 [b0]=02:13:00:00:00:10 [b1]=02:13:00:00:00:11 [b2]=02:13:00:00:00:12 [b3]=02:13:00:00:00:13)
port=7777

teardown() {
  cleanup
  local h
  for h in "${hosts[@]}"; do ip netns pids "$tag-$h" 2>/dev/null | xargs -r kill -9 2>/dev/null; done
  ip netns pids "$net" 2>/dev/null | xargs -r kill -9 2>/dev/null
  for h in "${hosts[@]}"; do ip netns del "$tag-$h" 2>/dev/null; done
  ip netns del "$net" 2>/dev/null
}
trap teardown EXIT
trap 'exit 143' TERM INT
in_ns() { local ns=$1; shift; ip netns exec "$tag-$ns" "$@"; }
in_net() { ip netns exec "$net" "$@"; }

ip netns add "$net" 2>/dev/null || skip "this machine does not allow 'ip netns add'"
in_net ip link add br0 type bridge || skip "no bridge support"
in_net ip link set br0 up
for h in "${hosts[@]}"; do
  ip netns add "$tag-$h" || fail "cannot make the namespace for $h"
  in_net ip link add "$h-port" type veth peer name eth0 netns "$tag-$h" || fail "cannot link $h"
  in_net ip link set "$h-port" master br0 up
  in_ns "$h" ip link set lo up
  in_ns "$h" ip link set eth0 address "${mac[$h]}"
  in_ns "$h" ip addr add "${addr[$h]}/24" dev eth0
  in_ns "$h" ip link set eth0 up
done
# Static neighbours: a busy machine's ARP must not pass for loss.
for h in "${hosts[@]}"; do
  for o in "${hosts[@]}"; do
    [[ $h == "$o" ]] || in_ns "$h" ip neigh replace "${addr[$o]}" lladdr "${mac[$o]}" dev eth0 nud permanent
  done
done

# The hubs and wirefilters are the simulated network: on a busy machine they
# run at real-time priority where allowed, so their own delays stay out of
# the figures (and a starved one does not pass for a dead link).
rt=""
chrt -f 20 true 2>/dev/null && rt="chrt -f 20"

# A bot's link through a vde hub and a wirefilter: port -> bridge with tap
# A -> hub -> wirefilter -> tap B -> the network's bridge.
for b in b0 b1 b2 b3; do
  in_net ip link add "$b-br" type bridge
  in_net ip link set "$b-br" up
  in_net ip link set "$b-port" nomaster
  in_net ip link set "$b-port" master "$b-br"
  in_net ip tuntap add dev "$b-ta" mode tap || skip "no tap devices here"
  in_net ip tuntap add dev "$b-tb" mode tap
  in_net ip link set "$b-ta" master "$b-br" up
  in_net ip link set "$b-tb" master br0 up
  mkdir -p "$work/vde-$b"
  in_net $rt vde_switch --daemon --hub --tap "$b-ta" --sock "$work/vde-$b/sw" </dev/null >"$work/vde-$b.log" 2>&1 ||
    skip "vde_switch would not start: $(cat "$work/vde-$b.log")"
done

# shape DELAY_MS JITTER_MS LOSS_PERCENT: every bot's link, both directions.
shape() {
  local b
  for b in b0 b1 b2 b3; do
    # wirefilter wants a standard input that stays open, and lets go of its
    # tap only once it is gone.
    local f pid
    for f in "$work/wf-$b.pid" "$work/wf-$b.stdin"; do
      [[ -f $f ]] || continue
      pid=$(cat "$f")
      kill "$pid" 2>/dev/null
      while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
      rm -f "$f"
    done
    in_net setsid -f sh -c "sh -c 'echo \$\$ >\"$work/wf-$b.stdin\"; exec sleep infinity' | $rt wirefilter --pidfile '$work/wf-$b.pid' -v '$work/vde-$b/sw:tap://$b-tb' -d $1+$2 -N" \
      </dev/null >"$work/wf-$b.log" 2>&1
    in_ns "$b" nft flush ruleset
    if (($3 > 0)); then
      in_ns "$b" nft -f - <<NFT
table inet loss {
  chain in { type filter hook input priority 0; meta l4proto udp numgen random mod 100 < $3 drop; }
  chain out { type filter hook output priority 0; meta l4proto udp numgen random mod 100 < $3 drop; }
}
NFT
    fi
  done
  sleep 1
}
# cut BOT on|off: every packet of the bot's link is dropped while on.
cut() {
  if [[ $2 == on ]]; then
    in_ns "$1" nft -f - <<NFT
table inet cut {
  chain in { type filter hook input priority -10; iifname "eth0" counter drop; }
  chain out { type filter hook output priority -10; oifname "eth0" counter drop; }
}
NFT
  else
    echo "cut of $1: $(in_ns "$1" nft list table inet cut | grep -o 'packets [0-9]*' | paste -sd ' ' -) (in, out) dropped"
    in_ns "$1" nft delete table inet cut
  fi
}
# rtt BOT: the round trip to the server in ms: the time to the ICMP answer
# that a UDP datagram to a closed port gets.
rtt() {
  in_ns "$1" python3 - "${addr[srv]}" <<'PY'
import socket, sys, time
times = []
for i in range(5):
    c = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    c.connect((sys.argv[1], 9))
    c.settimeout(2)
    t = time.monotonic()
    try:
        c.send(b"ping")  # the loss rule refuses some sends outright
        c.recv(16)
    except ConnectionRefusedError:
        times.append((time.monotonic() - t) * 1000)
    except OSError:
        pass
print(f"{min(times):.0f}" if times else "lost")
PY
}

in_ns srv "$server_bin" --bind "${addr[srv]}" --port "$port" --stats 1 >"$work/server.out" 2>"$work/server.err" &
pids+=($!)
await 10 "$work/server.out" "listening on" || fail "the server did not start in its namespace"

# agree LOSSY FILE...: one summary line each; the bots still on the link
# agree on the result, the winner and the kills. Only with LOSSY 1 may a
# bot's link be given up ("disconnected"); the others then finish without
# it, as after a leaver ("host-left" when it was the host).
agree() {
  python3 - "$@" <<'PY'
import json, sys
lossy = sys.argv[1] == "1"
out = []
for path in sys.argv[2:]:
    lines = [l for l in open(path) if l.startswith("{")]
    assert len(lines) == 1, f"{path}: {len(lines)} summary lines"
    out.append(json.loads(lines[0]))
host_dropped = out[0]["result"] == "disconnected"
dropped = [s for s in out if s["result"] == "disconnected"]
assert len(dropped) == 0 or lossy, f"dropped: {dropped}"
stayed = [s for s in out if s["result"] != "disconnected"]
assert stayed, "every bot's link was given up"
first = stayed[0]
kills = lambda s: sorted((p["playerId"], p["kills"]) for p in s["players"])
for s in stayed[1:]:
    assert s["result"] == first["result"], (first, s)
    assert s["winner"] == first["winner"], (first, s)
    assert kills(s) == kills(first), (first, s)
assert len(first["players"]) == 4, first
# A bot given up after the win was still there when it came: then "won".
allowed = {"won"} | ({"host-left"} if host_dropped else set()) | ({"alone"} if len(stayed) == 1 else set())
assert first["result"] in allowed, first
print(first["result"], "winner", (first["winner"] or {}).get("name"), "kills", kills(first), "match", first["seconds"],
      "s" + (f", {len(dropped)} bot(s) dropped by the link" if dropped else ""))
PY
}

# calls LOSSY FILE...: every remote call one bot sent another was applied
# there once and in order: the sender's tally (count and order digest) for
# the receiver is the receiver's tally for the sender. With LOSSY 1 (20%
# loss, where resends take seconds) a receiver may have left the room while
# the sender's last calls were still being resent to it: what it applied
# must then be a prefix of what was sent (the sender lists its digests
# before its last calls). Prints the totals.
calls() {
  python3 - "$@" <<'PY'
import json, sys
lossy = sys.argv[1] == "1"
bots = []
late = 0
for path in sys.argv[2:]:
    if any(l.startswith("{") and json.loads(l)["result"] == "disconnected" for l in open(path)):
        continue  # its room went with its link
    lines = [l[len("calls: "):] for l in open(path) if l.startswith("calls: ")]
    assert len(lines) == 1, f"{path}: {len(lines)} call tally lines"
    bots.append(json.loads(lines[0]))
pairs = total = 0
bad = []
for s in bots:
    for r in bots:
        if s is r:
            continue
        sent = s["sentTo"].get(str(r["actor"]), [0, "0" * 16, []])
        got = r["receivedFrom"].get(str(s["actor"]), [0, "0" * 16])
        pairs += 1
        total += got[0]
        if sent[:2] == got[:2]:
            continue
        missing = sent[0] - got[0]
        earlier = sent[2]
        if lossy and 0 < missing <= len(earlier) and earlier[missing - 1] == got[1]:
            late += missing
            continue
        bad.append(f"actor {s['actor']} sent {sent[0]} calls to actor {r['actor']}, which applied {got[0]}"
                   + (" in another order" if missing == 0 else ""))
assert not bad, "; ".join(bad)
print(f"{total} calls over {pairs} pairs applied once and in order, {sum(b['dropped'] for b in bots)} for objects gone"
      + (f", {late} still on their way when the receiver left" if late else ""))
PY
}

# match NAME MODE SEED [AFTER_START_CMD]: four bots, one per namespace.
match() {
  local name=$1 mode=$2 seed=$3 i started=$SECONDS
  local common=(--headless --bot --server "${addr[srv]}:$port" --data-dir "$work" --timeout 150)
  in_ns b0 "$game_bin" "${common[@]}" --create --players 4 --map Arena --mode "$mode" --seed "$seed" --name "${name}0" \
    >"$work/$name-0.out" 2>"$work/$name-0.err" &
  local bots=($!)
  pids+=($!)
  await 60 "$work/$name-0.out" "^room code: " || fail "$name: the host printed no room code"
  local code
  code=$(sed -n 's/^room code: \([0-9A-Z]\{5\}\)$/\1/p' "$work/$name-0.out" | head -n 1)
  for i in 1 2 3; do
    in_ns "b$i" "$game_bin" "${common[@]}" --join "$code" --seed $((seed + i)) --name "${name}$i" \
      >"$work/$name-$i.out" 2>"$work/$name-$i.err" &
    bots+=($!)
    pids+=($!)
  done
  if (($# > 3)); then "$4"; fi
  for p in "${bots[@]}"; do wait "$p" || fail "$name: a bot exited with $?"; done
  result=$(agree "$lossy" "$work"/$name-[0-3].out) || fail "$name: the summaries disagree"
  local tally
  tally=$(calls "$lossy" "$work"/$name-[0-3].out) || fail "$name: the remote calls do not tally"
  # A check that honest play trips (a cast's cooldown or a hit's reach too
  # tight for the link) would refuse an honest bot's call. A bot whose link
  # went silent for longer than the others give it (stale_from) sends its
  # calls of that time again on its return (casts all at once, and pickups
  # of a master it no longer is), and the others' calls of that time meet
  # the moves it made alone (a stun aimed at where they last saw it). Both
  # are refused by design, and counted apart.
  local refused across="from '${stale_from:-}' |^\[${stale_from:-}\] "
  refused=$(grep -h "is dropped" "$work"/$name-[0-3].err | { if [[ -n ${stale_from:-} ]]; then grep -Ev "$across"; else cat; fi; } || true)
  if [[ -n $refused ]]; then echo "$refused"; fail "$name: an honest bot's call was refused"; fi
  if [[ -n ${stale_from:-} ]]; then
    echo "  calls refused across the cut of ${stale_from:-}: $(grep -h "is dropped" "$work"/$name-[0-3].err | grep -Ec "$across" || true)"
  fi
  echo "$name: $result, $((SECONDS - started)) s of wall time"
  echo "  calls: $tally"
  sleep 1.5
  echo "  server: $(grep '^stats' "$work/server.out" | tail -n 1)"
}

# The profiles: name, one-way delay ms, jitter ms, loss % per direction.
profiles=(
  "clean 0 0 0"
  "loss1-25ms-reorder 25 3 1"
  "loss5-50ms 50 0 5"
  "loss10-100ms-jitter20 100 20 10"
  "loss20-100ms 100 0 20"
)
seed=61
for p in "${profiles[@]}"; do
  read -r name delay jitter loss <<<"$p"
  lossy=$((loss > 10))
  shape "$delay" "$jitter" "$loss"
  echo "profile $name: delay ${delay}+-${jitter} ms, loss ${loss}%, round trip b0 -> server $(rtt b0) ms"
  if ((lossy)); then
    # ENet may give up a link before the match even starts (the host's,
    # say): then there is no match to judge, and the profile is played once
    # more.
    if ! (match "$name" time:20 $((seed++))); then
      for h in b0 b1 b2 b3; do ip netns pids "$tag-$h" 2>/dev/null | xargs -r kill -9 2>/dev/null; done
      echo "$name: played again"
      match "$name-again" time:20 $((seed++))
    fi
  else
    match "$name" time:20 $((seed++))
  fi
done

# A 3 s cut of one joiner's link once the match runs: all four finish it.
shape 25 0 0
lossy=0
cut_mid_match() {
  await 90 "$work/cut3s-2.out" "^match started$" || fail "cut3s: the match did not start"
  cut b2 on
  sleep 3
  cut b2 off
}
match cut3s time:30 91 cut_mid_match

# cut_host_for SECONDS NAME: once NAME's match runs, the host's link goes
# silent for SECONDS, then comes back.
cut_host_for() {
  await 90 "$work/$2-0.out" "^match started$" || fail "$2: the match did not start"
  sleep 3
  cut b0 on
  sleep "$1"
  cut b0 off
}
cut_host20s() { cut_host_for 20 cut-host20s; }
stale_from=cut-host20s0
match cut-host20s time:60 93 cut_host20s
stale_from=
grep -q "resumed: " "$work/server.out" "$work/server.err" || fail "cut-host20s: no seat was taken back on the server"
echo "all profiles passed"
