#!/usr/bin/env bash
# The status page with 10,000 films in the history: the films page (the
# newest 50 with their thumbnails), the service page and /metrics timed
# with curl (median of 20), and the films page loaded whole in headless
# Chromium; then what a kept film takes on disk (a film of
# four 512x512 images with noise, as a CT's, on the built-in printer's A4).
#   status_page_bench.sh VELMORA
set -eu
velmora=$(realpath "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
interop=$root/tests/interop
dir=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; rm -rf "$dir"' EXIT
port=$(shuf -i 33000-36000 -n 1) web=$(shuf -i 36001-39000 -n 1)
"$velmora" config --config-dir "$dir" port "$port" > /dev/null
"$velmora" config --config-dir "$dir" web "$web" > /dev/null
"$velmora" --headless --config-dir "$dir" > "$dir/out.log" 2>&1 &
pid=$!
for _ in $(seq 50); do grep -q 'status page on' "$dir/out.log" && break; sleep 0.1; done
VELMORA_SCU='{"noise": true}' node "$interop/print_session.js" 127.0.0.1 "$port" Palisandervox 512 > /dev/null
for _ in $(seq 50); do [ -f "$dir/films/1-small.png" ] && break; sleep 0.1; done
# 9,999 more records like the first, the newest 50 with its pictures.
/usr/bin/python3 - "$dir" <<'PY'
import os, sqlite3, sys
d = sys.argv[1]
db = sqlite3.connect(os.path.join(d, "jobs.db"), timeout=10)
cols = "time, calling_ae, called_ae, peer, printer, copies, label, document, status, execution_status, info, updated"
with db:
    for n in range(2, 10001):
        db.execute(f"INSERT INTO jobs(uid, {cols}) SELECT uid || '.' || ?, {cols} FROM jobs WHERE id = 1", (n,))
    db.execute("UPDATE jobs SET kept = id || '.job' WHERE id > 9951")
for n in range(9952, 10001):
    for suffix in ("-small.png", ".png"):
        os.link(os.path.join(d, "films", "1" + suffix), os.path.join(d, "films", f"{n}{suffix}"))
PY
median() { sort -n | awk '{a[NR]=$1} END {printf "%.2f ms", a[int((NR+1)/2)] * 1000}'; }
for path in /jobs / /metrics "/jobs/10000"; do
  printf '%-12s %s\n' "$path" "$(for _ in $(seq 20); do curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$web$path"; done | median)"
done
printf '%-12s %s\n' "Chromium" "$(NODE_PATH="$interop/node_modules" node "$root/bench/page_load.js" "http://127.0.0.1:$web/jobs" 10)"
# A kept film: its document (the spool file's second name, its own once printed) and pictures.
bytes=$(stat -c %s "$dir/films/1.job" "$dir/films/1.png" "$dir/films/1-small.png" | awk '{s+=$1} END {print s}')
echo "a 2x2 film of 512x512 images with noise, kept: $bytes bytes; 1,000 such films: $((bytes * 1000 / 1048576)) MiB; the default 1024 MiB keeps $((1073741824 / bytes)) of them"
