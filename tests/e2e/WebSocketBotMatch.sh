#!/usr/bin/env bash
# quillmarch-server with its web port on free loopback ports; the page is
# served from a web root of the test's own; one bot creates a room for
# three over UDP, one joins over WebSocket (as a browser does) and one over
# UDP; all three must print a summary with the same winner and kills.
set -u
server_bin=$1 game_bin=$2
source "$(dirname "$0")/common.sh"
web_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/web"
echo '<!doctype html><title>Quillmarch</title>' >"$work/web/index.html"
echo 'not for the web' >"$work/secret.txt"
start_server --web-port "$web_port" --web-root "$work/web" --public-url "http://play.example:$web_port"
await 5 "$work/server.out" "web listening on 127.0.0.1:$web_port" || fail "the web port did not open"

python3 - "$web_port" <<'PY' || fail "the web port served the wrong things"
import sys, urllib.request, urllib.error, http.client
port = int(sys.argv[1])
page = urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=5)
assert page.status == 200 and page.headers["Content-Type"].startswith("text/html"), page.headers
c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
c.request("GET", "/../secret.txt")
r = c.getresponse()
assert r.status == 403 and b"not for the web" not in r.read(), r.status
PY

common=(--headless --bot --data-dir "$work" --timeout 150)
"$game_bin" "${common[@]}" --server "127.0.0.1:$port" --create --players 3 --map Arena --mode time:20 --seed 21 \
  --name Host >"$work/host.out" 2>"$work/host.err" &
pids+=($!)
host=$!
code=$(room_code "$work/host.out") || fail "the host printed no room code"

"$game_bin" "${common[@]}" --server "ws://127.0.0.1:$web_port" --join "$code" --seed 22 --name Web \
  >"$work/web.out" 2>"$work/web.err" &
pids+=($!)
webbot=$!
"$game_bin" "${common[@]}" --server "127.0.0.1:$port" --join "$code" --seed 23 --name Udp \
  >"$work/udp.out" 2>"$work/udp.err" &
pids+=($!)
udpbot=$!

for p in "$host" "$webbot" "$udpbot"; do
  wait "$p" || fail "a bot exited with $?"
done
grep -q "web: WebSocket player from 127.0.0.1" "$work/server.err" || fail "no WebSocket player reached the server"

python3 - "$code" "$work/host.out" "$work/web.out" "$work/udp.out" <<'PY' || fail "the summaries disagree"
import json, sys
def summary(path):
    lines = [l for l in open(path) if l.startswith("{")]
    assert len(lines) == 1, f"{path}: {len(lines)} summary lines"
    return json.loads(lines[0])
all = [summary(p) for p in sys.argv[2:]]
for s in all:
    assert s["room"] == sys.argv[1], s
    assert s["result"] == "won", s
    assert len(s["players"]) == 3, s
kills = lambda s: [(p["playerId"], p["kills"]) for p in s["players"]]
for s in all[1:]:
    assert s["winner"]["playerId"] == all[0]["winner"]["playerId"], (all[0], s)
    assert kills(s) == kills(all[0]), (all[0], s)
print("agreed:", json.dumps(all[0]["winner"]))
PY
echo "PASS"
