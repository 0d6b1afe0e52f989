#!/usr/bin/env bash
# The history through the worst a print host meets: a jobs.db found damaged
# at start is set aside with its line (found before the log was open); a
# service killed (-9) in a burst of films has every film it answered in its
# history after the restart, with IDs that go on; a text read back that is
# not UTF-8 still gives valid JSON and a valid page.
set -u
. "$(dirname "$0")/server_harness.sh"
velmora=$1
need_interop "the films are sent by dcmjs-dimse"

printf 'SQLite format 3\0 and then nothing that a database holds %.0s' $(seq 200) > "$dir/jobs.db"
reserve_port
web=$reserved
SERVER_OPTIONS="--web-port $web" start_server "$velmora" PRINTSCP Palisandervox
expect_lines '胶片历史已损坏，已另存，新的历史已开始: .*jobs.db.damaged-'
ls "$dir"/jobs.db.damaged-* > /dev/null || fail "the damaged history was not set aside"

# A burst from four modalities, killed halfway.
for m in 1 2 3 4; do
  ( for _ in 1 2 3 4 5 6; do node "$interop/print_session.js" 127.0.0.1 "$port" PRINTSCP 64 || break; done ) > "$dir/burst$m.log" 2>&1 &
done
for _ in $(seq 100); do [ "$(grep -ch '打印成功' "$dir/out.log")" -ge 6 ] && break; sleep 0.1; done
kill -9 "$pid"
wait "$pid" 2>/dev/null
wait
answered=$(cat "$dir"/burst*.log | grep -c '^ok N-ACTION print film box 0 status Success')
[ "$answered" -ge 6 ] || fail "only $answered films answered before the kill"
pid=
SERVER_OPTIONS="--web-port $web" start_server "$velmora" PRINTSCP Palisandervox
recorded=$("$velmora" jobs --config-dir "$dir" --json | /usr/bin/python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')
[ "$recorded" -ge "$answered" ] || fail "$answered films answered, $recorded in the history after kill -9"
node "$interop/print_session.js" 127.0.0.1 "$port" PRINTSCP 64 > "$dir/after.log" 2>&1 || { cat "$dir/after.log"; fail "no film after the restart"; }
expect_lines "打印成功 作业:$((recorded + 1))"

# Bytes that are not UTF-8 where a text is read back.
/usr/bin/python3 - "$dir/jobs.db" <<'PY' || fail "the history could not be changed"
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("UPDATE jobs SET printer = CAST(X'FF50E8' AS TEXT), calling_ae = CAST(X'C0AF3C62' AS TEXT) WHERE id = 1")
db.commit()
PY
"$velmora" jobs --config-dir "$dir" --json > "$dir/jobs.json" || fail "velmora jobs --json"
curl -s "http://127.0.0.1:$web/jobs" > "$dir/jobs.html"
curl -s "http://127.0.0.1:$web/jobs/1" > "$dir/job1.html"
/usr/bin/python3 - "$dir" <<'PY' || fail "a text that is not UTF-8 broke the JSON or a page"
import json, sys
d = sys.argv[1]
jobs = json.loads(open(d + "/jobs.json", "rb").read().decode("utf-8"))
first = [j for j in jobs if j["id"] == 1][0]
assert "\ufffd" in first["printer"], first
for page in ("jobs.html", "job1.html"):
    text = open(d + "/" + page, "rb").read().decode("utf-8")
    assert "\ufffd" in text and "&lt;b" in text, page
PY
stop_server
echo "PASS: $answered films answered before kill -9, $recorded in the history after"
