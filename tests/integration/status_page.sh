#!/usr/bin/env bash
# The status page of `velmora --headless --web-port`, as a browser, a
# supervisor and an attacker see it: headless Chromium lists the films with
# their thumbnails, shows a film and reprints it with the password (a
# screenshot kept where asked); /metrics parses as Prometheus text and
# /healthz answers; actions without the password, without the page's token
# or from another origin are refused; long paths, bad IDs, huge bodies and
# slow clients are answered 4xx or cut, and the service goes on printing.
#   status_page.sh VELMORA [SCREENSHOT]
set -u
. "$(dirname "$0")/server_harness.sh"
velmora=$1 screenshot=${2:-}
need_interop "the films are sent by dcmjs-dimse, the page is opened by playwright-core"
if [ ! -x /usr/bin/chromium ] || [ ! -f "$interop/node_modules/playwright-core/package.json" ]; then
  [ -n "${VELMORA_REQUIRE_INTEROP:-}" ] && { echo "FAIL: Chromium or playwright-core is missing (make deps interop)"; exit 1; }
  echo "SKIP: Chromium or playwright-core is missing"; exit 77
fi
password='a password of the site'
printf '%s\n' "$password" | "$velmora" config --config-dir "$dir" web-password > /dev/null || fail "the password could not be set"
grep -q '^web-password pbkdf2-sha256:' "$dir/PrintScpAccess.txt" || fail "the password is not kept hashed"
grep -q "$password" "$dir/PrintScpAccess.txt" && fail "the password is kept in the clear"
"$velmora" config --config-dir "$dir" web-name printserver.example > /dev/null || fail "config web-name"
"$velmora" config --config-dir "$dir" web-name '<b>' 2>/dev/null && fail "a web-name that is no host name was taken"
reserve_port
web=$reserved
SERVER_OPTIONS="--web-port $web" start_server "$velmora" PRINTSCP Palisandervox
base="http://127.0.0.1:$web"
expect_lines "status page on http:..127.0.0.1:$web.$"
for _ in 1 2; do
  node "$interop/print_session.js" 127.0.0.1 "$port" PRINTSCP 128 > "$dir/scu.log" 2>&1 || { cat "$dir/scu.log"; fail "the print session failed"; }
done
expect_lines '打印成功 作业:1' '打印成功 作业:2'
for _ in $(seq 50); do [ -f "$dir/films/2-small.png" ] && break; sleep 0.1; done

# The browser.
node "$interop/status_page.js" "$base" "$password" "$screenshot" > "$dir/browser.json" 2>&1 || { cat "$dir/browser.json"; fail "the browser run failed"; }
/usr/bin/python3 - "$dir/browser.json" <<'PY' || { cat "$dir/browser.json"; fail "what the browser saw"; }
import json, sys
seen = json.load(open(sys.argv[1]))
assert "error" not in seen, seen.get("error")
assert seen["rows"] == 2 and seen["thumbnails"] == 2, seen
assert all(s.startswith("printed") for s in seen["statuses"]), seen["statuses"]
assert seen["previewWidth"] > 100 and seen["jobTitle"] == "Film 2", seen
assert "the password is wrong" in seen["wrong"], seen["wrong"]
assert "Job 2 prints again as job 3." in seen["reprint"], seen["reprint"]
assert seen["zh-CN"] == {"title": "胶片", "nav": "Velmora 服务 打印机 待打印 胶片 日志", "lang": "zh-CN", "header": "作业"}, seen["zh-CN"]
assert seen["en-US"] == {"title": "Films", "nav": "Velmora Service Printers Spool Films Log", "lang": "en", "header": "Job"}, seen["en-US"]
PY
# Without Accept-Language the page is the program's own language, Chinese.
curl -s "$base/jobs" | grep -q '<html lang="zh-CN">.*<h1>胶片</h1>' || fail "the page is not Chinese by default"
expect_lines '胶片已重新打印 作业:3 job 2 on Palisandervox' '保存的胶片已打印'
for _ in $(seq 50); do [ "$(ls "$dir/prints" | wc -l)" = 3 ] && break; sleep 0.1; done
[ "$(ls "$dir/prints" | wc -l)" = 3 ] || fail "the reprint did not come out: $(ls "$dir/prints")"
cmp <(pdftoppm -gray -r 30 "$dir/prints/$(ls -t "$dir/prints" | sed -n 1p)" | tail -c +20) \
    <(pdftoppm -gray -r 30 "$dir/prints/$(ls -t "$dir/prints" | sed -n 2p)" | tail -c +20) ||
  fail "the reprint is not its film in its pixels"

# The supervisor's view.
[ "$(curl -s -o /dev/null -w '%{http_code}' "$base/healthz")" = 200 ] || fail "/healthz"
curl -s "$base/metrics" > "$dir/metrics.txt"
/usr/bin/python3 - "$dir/metrics.txt" <<'PY' 2>&1 || { cat "$dir/metrics.txt"; fail "/metrics"; }
import sys
from prometheus_client.parser import text_string_to_metric_families
samples = {}
for family in text_string_to_metric_families(open(sys.argv[1]).read()):
    for s in family.samples:
        samples[(s.name, tuple(sorted(s.labels.items())))] = s.value
assert samples[("velmora_films", (("status", "printed"),))] == 3, samples
assert samples[("velmora_up", ())] == 1
assert samples[("velmora_printer_up", (("printer", "Palisandervox"),))] == 1
assert samples[("velmora_spool_films", (("place", "waiting"),))] == 0
assert samples[("velmora_image_memory_bound_bytes", ())] > 0
assert ("velmora_refusals_total", (("reason", "unknown_called_ae_title"),)) in samples
# Counters to rate(): the films since the start by result, the associations; the build; codes as label values.
assert samples[("velmora_films_total", (("result", "printed"),))] == 3, samples
assert samples[("velmora_films_total", (("result", "failed"),))] == 0, samples
assert samples[("velmora_films_total", (("result", "refused"),))] == 0, samples
assert samples[("velmora_associations_total", ())] == 2, samples
assert [l for (n, l) in samples if n == "velmora_build_info" and l[0][0] == "version" and l[0][1]], samples
assert samples[("process_start_time_seconds", ())] > 1.7e9
assert all(" " not in value for (_, labels) in samples for (_, value) in labels), samples
PY

# An attacker's: each refused, nothing printed.
token=$(curl -s "$base/jobs/1" | sed -n 's/.*name="token" value="\([0-9a-f]*\)".*/\1/p')
[ -n "$token" ] || fail "no token in the film's page"
post() {  # expected-status path [curl options...]
  local want=$1 path=$2; shift 2
  local got
  got=$(curl -s -o "$dir/answer.html" -w '%{http_code}' -X POST -H "Accept-Language: ${accept:-en}" "$@" "$base$path")
  [ "$got" = "$want" ] || { cat "$dir/answer.html"; fail "POST $path gave $got, not $want"; }
}
post 403 /jobs/1/reprint --data-urlencode "token=$token" --data-urlencode "password=wrong"
post 403 /jobs/1/reprint --data-urlencode "password=$password"
post 403 /jobs/1/reprint -H 'Origin: http://evil.example' --data-urlencode "token=$token" --data-urlencode "password=$password"
grep -q 'a request from another origin' "$dir/answer.html" || fail "the other origin is not named"
# The same refusal in Chinese where the browser asks for it.
accept='zh-CN,zh;q=0.9' post 403 /jobs/1/reprint -H 'Origin: http://evil.example' --data-urlencode "token=$token"
grep -q '来自其他来源的请求' "$dir/answer.html" || fail "the refusal is not said in Chinese"
post 403 /jobs/1/reprint -H 'Sec-Fetch-Site: cross-site' --data-urlencode "token=$token" --data-urlencode "password=$password"
{ printf 'token=%s&password=' "$token"; head -c 200000 /dev/zero | tr '\0' a; } > "$dir/huge.txt"
post 413 /jobs/1/reprint --data-binary "@$dir/huge.txt"
post 409 /jobs/99/reprint --data-urlencode "token=$token" --data-urlencode "password=$password"
post 409 /spool/discard --data-urlencode "token=$token" --data-urlencode "password=$password" --data-urlencode "name=../../PrintScpConfig.ini"
[ -f "$dir/PrintScpConfig.ini" ] || fail "a discard reached outside the spool"
post 404 /jobs -d x=1
for path in "/jobs/abc" "/jobs/99999999" "/jobs/1e5" "/films/1.pdf" "/films/..%2fjobs.db" "/nothing" \
            "/films/99-small.png" "/jobs/$(head -c 30 /dev/zero | tr '\0' 9)"; do
  code=$(curl -s -o /dev/null -w '%{http_code}' "$base$path")
  [ "$code" = 404 ] || fail "GET $path gave $code, not 404"
done
[ "$(curl -s -o /dev/null -w '%{http_code}' "$base/jobs?before=x")" = 400 ] || fail "a bad before= is not 400"
code=$(curl -s -o /dev/null -w '%{http_code}' "$base/$(head -c 20000 /dev/zero | tr '\0' a)")
[ "$code" = 414 ] || fail "a long path gave $code, not 414"
# Slow clients: each holds a worker until its read times out (5 s), then is
# cut or answered 4xx; the page answers the others meanwhile.
/usr/bin/python3 - "$web" > "$dir/slow.log" 2>&1 <<'PY' &
import socket, sys
socks = []
for _ in range(12):
    s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
    s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
    socks.append(s)
for s in socks:
    s.settimeout(15)
    answer = s.recv(100)
    assert answer == b"" or answer.startswith(b"HTTP/1.1 4"), answer
print("cut")
PY
slow=$!
sleep 0.5
started=$(date +%s%N)
[ "$(curl -s -m 2 -o /dev/null -w '%{http_code}' "$base/healthz")" = 200 ] || fail "the page stopped answering under slow clients"
answered=$(( ($(date +%s%N) - started) / 1000000 ))
wait "$slow" || { cat "$dir/slow.log"; fail "a slow client was neither cut nor refused"; }
echoscu -aec PRINTSCP 127.0.0.1 "$port" || fail "the service stopped serving DICOM"
[ "$(ls "$dir/prints" | wc -l)" = 3 ] || fail "an attack printed a film"
"$velmora" jobs --config-dir "$dir" --json | /usr/bin/python3 -c 'import json,sys; j=json.load(sys.stdin); assert [r["id"] for r in j] == [3, 2, 1], j' ||
  fail "the history changed"

# Floods: each refused at its bound while it is still being sent, the
# memory it cost given back; another name than the machine's (DNS
# rebinding) refused, so is the password in an address.
rss() { awk '/^VmRSS/ {print $2}' "/proc/$pid/status"; }
before=$(rss)
/usr/bin/python3 - "$web" > "$dir/flood.log" 2>&1 <<'PY' || { cat "$dir/flood.log"; fail "a flood was not refused at its bound"; }
import socket, sys
port = int(sys.argv[1])
floods = {
    "headers": (b"GET / HTTP/1.1\r\nHost: localhost\r\n", b"X:12345\r\n" * 8192, b"431"),
    "chunked": (b"POST /spool/retry HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n", b"ffff\r\n" + b"a" * 65535, b"411"),
    "no length": (b"POST /spool/retry HTTP/1.1\r\nHost: localhost\r\n\r\n", b"a" * 65536, b"40"),
}
for name, (head, chunk, status) in floods.items():
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(head)
    sent = 0
    try:
        while sent < (200 << 20):  # the flood would be 200 MiB
            s.sendall(chunk)
            sent += len(chunk)
    except OSError:
        pass
    s.settimeout(5)
    answer = s.recv(100)
    assert answer.startswith(b"HTTP/1.1 " + status), (name, answer)
    assert sent < (8 << 20), (name, "refused only after", sent)
    print(name, "refused after", sent, "bytes:", answer.split(b"\r\n")[0].decode())
PY
after=$(rss)
[ $((after - before)) -lt 8192 ] || fail "the floods cost the service $((after - before)) KiB"
cat "$dir/flood.log"
[ "$(curl -s -o /dev/null -w '%{http_code}' -H 'Host: rebind.example' "$base/jobs")" = 421 ] || fail "a page served under another name"
for name in localhost "$(hostname)" printserver.example:$web; do
  [ "$(curl -s -o /dev/null -w '%{http_code}' -H "Host: $name" "$base/jobs")" = 200 ] || fail "the page refused the name $name"
done
post 421 /jobs/1/reprint -H 'Host: rebind.example' -H 'Origin: http://rebind.example' \
  --data-urlencode "token=$token" --data-urlencode "password=$password"
post 400 "/jobs/1/reprint?password=$(printf %s "$password" | sed 's/ /+/g')" --data-urlencode "token=$token"
grep -q 'never in the address' "$dir/answer.html" || fail "the password in an address is not named"

# Forty wrong passwords from one client: a few tried, the rest refused at
# once (429) without a derivation, each wrong one a line; a film prints meanwhile.
codes=$(for i in $(seq 40); do
  curl -s -o /dev/null -w '%{http_code}\n' -X POST --data-urlencode "token=$token" --data-urlencode "password=wrong $i" "$base/jobs/1/reprint"
done | sort | uniq -c | tr -s ' ' | tr '\n' ';')
echo "forty wrong passwords: $codes"
post 429 /jobs/1/reprint --data-urlencode "token=$token" --data-urlencode "password=$password"
grep -q 'too many wrong passwords' "$dir/answer.html" || fail "the lock-out is not said"
# The earlier wrong password of this client counts: four or five tried, the rest refused.
case "$codes" in " 4 403; 36 429;"|" 5 403; 35 429;") ;; *) fail "wrong passwords were not locked out: $codes";; esac
node "$interop/print_session.js" 127.0.0.1 "$port" PRINTSCP 64 > "$dir/scu.log" 2>&1 || { cat "$dir/scu.log"; fail "a film during the guessing"; }
expect_lines '打印成功 作业:4'
[ "$(grep -c 'a wrong password from 127.0.0.1' "$dir/out.log")" -le 40 ] || fail "more lines than wrong passwords"
expect_lines 'a wrong password from 127.0.0.1 .5 in a row.; it may try again in 2 s'

# The page's connections are bounded apart from DICOM's: 64 held slow, the
# next answered 503 at once, and DICOM echoes and prints meanwhile; the
# descriptor limit is raised.
# The counters before the echo and the film below.
printed_before=$(curl -s "$base/metrics" | sed -n 's/^velmora_films_total{result="printed"} //p')
associations_before=$(curl -s "$base/metrics" | sed -n 's/^velmora_associations_total //p')
/usr/bin/python3 - "$web" > "$dir/held.log" 2>&1 <<'PY' &
import socket, sys, time
port = int(sys.argv[1])
held = []
for _ in range(64):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET / HTTP/1.1\r\n")
    held.append(s)
time.sleep(1)
s = socket.create_connection(("127.0.0.1", port))
s.settimeout(5)
print(s.recv(100).split(b"\r\n")[0].decode(), flush=True)
time.sleep(6)
PY
heldby=$!
for _ in $(seq 50); do grep -q HTTP "$dir/held.log" && break; sleep 0.1; done
grep -q '^HTTP/1.1 503' "$dir/held.log" || { cat "$dir/held.log"; fail "the 65th connection of the page was not refused"; }
echoscu -aec PRINTSCP 127.0.0.1 "$port" || fail "DICOM stopped echoing while the page was held"
node "$interop/print_session.js" 127.0.0.1 "$port" PRINTSCP 64 > "$dir/scu.log" 2>&1 || { cat "$dir/scu.log"; fail "no film while the page was held"; }
expect_lines '打印成功 作业:5'
wait "$heldby"
# The counters moved with the echo and the film: one association each, one film printed.
counted() { curl -s "$base/metrics" | sed -n "s/^$1 //p"; }
[ "$(counted 'velmora_films_total{result="printed"}')" = $((printed_before + 1)) ] || { curl -s "$base/metrics"; fail "velmora_films_total did not move"; }
[ "$(counted velmora_associations_total)" = $((associations_before + 2)) ] || { curl -s "$base/metrics"; fail "velmora_associations_total did not move by 2"; }
soft=$(awk '/^Max open files/ {print $4}' "/proc/$pid/limits")
hard=$(ulimit -Hn)
[ "$hard" = unlimited ] || [ "$soft" -ge "$(( hard < 1048576 ? hard : 1048576 ))" ] || fail "the descriptor limit is $soft, not raised to $hard"

echo "browser: $(cat "$dir/browser.json")"
echo "healthz under 12 slow clients: $answered ms; RSS $before KiB before the floods, $after KiB after; $soft descriptors"
stop_server

# From another machine: never in the clear, and only with the password.
other=$(hostname -I 2>/dev/null | tr ' ' '\n' | grep -E '^[0-9]+\.' | grep -v '^127\.' | head -1)
if [ -n "$other" ]; then
  reserve_port
  web=$reserved
  "$velmora" config --config-dir "$dir" web "$web" "$other" > /dev/null || fail "config web on $other"
  start_server "$velmora" PRINTSCP Palisandervox
  expect_lines "the status page on $other needs DICOM TLS set up"
  [ "$(curl -s -o /dev/null -w '%{http_code}' "http://$other:$web/healthz")" = 000 ] || fail "the page was served in the clear on $other"
  stop_server
  make_certs
  use_tls
  printf 'web-port %s\nweb-listen %s\n' "$web" "$other" >> "$dir/PrintScpAccess.txt"
  printf '%s\n' "$password" | "$velmora" config --config-dir "$dir" web-password > /dev/null || fail "the password could not be set"
  start_server "$velmora" PRINTSCP Palisandervox
  expect_lines "status page on https:..$other:$web.$"
  code() { curl -s -k -o /dev/null -w '%{http_code}' "$@"; }
  [ "$(code "https://$other:$web/jobs")" = 401 ] || fail "a page was read from another machine without the password"
  [ "$(code -u "admin:wrong" "https://$other:$web/jobs")" = 401 ] || fail "a wrong password read a page"
  [ "$(code -u "admin:$password" "https://$other:$web/jobs")" = 200 ] || fail "the password did not open the page"
  [ "$(code -u "admin:$password" "https://$other:$web/films/1-small.png")" = 200 ] || fail "the thumbnail with the password"
  [ "$(code "https://$other:$web/healthz")" = 200 ] || fail "/healthz asks for nothing"
  [ "$(curl -s -o /dev/null -w '%{http_code}' "http://$other:$web/healthz")" != 200 ] || fail "plain HTTP answered beside TLS"
  stop_server
fi
echo PASS
