#!/usr/bin/env bash
# `velmora --headless` against DCMTK's echoscu: exit code 0 twice, and the
# event log lines of each association in order; several echoes on one
# association; an unknown called AE title rejected with its reason.
set -u
. "$(dirname "$0")/server_harness.sh"
start_server "$1" PRINTSCP

for run in 1 2; do
  echoscu -aec PRINTSCP 127.0.0.1 "$port" > "$dir/echo$run.log" 2>&1 || { cat "$dir/echo$run.log"; fail "echoscu run $run exited non-zero"; }
done
expect_lines '协商连接成功 AET:PRINTSCP' 'ECHO成功 AET:PRINTSCP' '网络连接正常关闭' \
             '协商连接成功 AET:PRINTSCP' 'ECHO成功 AET:PRINTSCP' '网络连接正常关闭'
echoscu --repeat 3 --max-pdu 4096 -aec PRINTSCP 127.0.0.1 "$port" > "$dir/repeat.log" 2>&1 || { cat "$dir/repeat.log"; fail "three echoes on one association failed"; }
expect_lines '协商连接成功 AET:PRINTSCP' 'ECHO成功 AET:PRINTSCP' 'ECHO成功 AET:PRINTSCP' 'ECHO成功 AET:PRINTSCP' '网络连接正常关闭'

if echoscu -aet MODALITY1 -aec NOPE 127.0.0.1 "$port" > "$dir/reject.log" 2>&1; then fail "an unknown called AE title was accepted"; fi
grep -q 'Called AE Title Not Recognized' "$dir/reject.log" || { cat "$dir/reject.log"; fail "the rejection does not say why"; }
expect_lines '协商连接拒绝(未知的AE) called NOPE, calling MODALITY1, from 127.0.0.1:'
stop_server
echo PASS
