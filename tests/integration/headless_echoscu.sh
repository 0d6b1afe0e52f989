#!/usr/bin/env bash
# Starts `velmora --headless` on a configuration of its own, runs DCMTK's
# echoscu against it, and checks the exit code and the event log lines.
set -u
velmora=$1
dir=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- server output:"; cat "$dir/out.log"; exit 1; }

port=$(shuf -i 20000-45000 -n 1)
# The 614-byte configuration: one entry, AE title PRINTSCP on printer Palisandervox.
{
  printf '\001\000\000\000'
  printf '%s' "$port"; head -c $((20 - ${#port})) /dev/zero
  printf 'Palisandervox'; head -c 87 /dev/zero
  printf 'PRINTSCP'; head -c 10 /dev/zero
  head -c 472 /dev/zero
} > "$dir/PrintScpConfig.ini"

"$velmora" --headless --config-dir "$dir" > "$dir/out.log" 2>&1 &
pid=$!
for _ in $(seq 50); do grep -q '当前状态：<启动成功>' "$dir/out.log" && break; sleep 0.1; done
grep -q '当前状态：<启动成功>' "$dir/out.log" || fail "server did not start"

for run in 1 2; do
  echoscu -aec PRINTSCP 127.0.0.1 "$port" > "$dir/echo$run.log" 2>&1 || { cat "$dir/echo$run.log"; fail "echoscu run $run exited $?"; }
done
sleep 0.3
for line in '协商连接成功 AET:PRINTSCP' 'ECHO成功 AET:PRINTSCP' '网络连接正常关闭'; do
  [ "$(grep -c "$line" "$dir/out.log")" = 2 ] || fail "expected two lines '$line'"
done
# The three lines of one association come in order.
grep -o -E '协商连接成功|ECHO成功|网络连接正常关闭' "$dir/out.log" | head -3 | tr '\n' ' ' |
  grep -q '^协商连接成功 ECHO成功 网络连接正常关闭 $' || fail "events out of order"

kill -TERM "$pid"
wait "$pid"; rc=$?
pid=
[ "$rc" = 0 ] || fail "server exit code $rc after SIGTERM"
echo "PASS"
