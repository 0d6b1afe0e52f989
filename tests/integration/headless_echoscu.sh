#!/usr/bin/env bash
# `velmora --headless` against DCMTK's echoscu: exit code 0 twice, and the
# event log lines of each association in order.
set -u
. "$(dirname "$0")/server_harness.sh"
start_server "$1" PRINTSCP

for run in 1 2; do
  echoscu -aec PRINTSCP 127.0.0.1 "$port" > "$dir/echo$run.log" 2>&1 || { cat "$dir/echo$run.log"; fail "echoscu run $run exited non-zero"; }
done
expect_lines '协商连接成功 AET:PRINTSCP' 'ECHO成功 AET:PRINTSCP' '网络连接正常关闭' \
             '协商连接成功 AET:PRINTSCP' 'ECHO成功 AET:PRINTSCP' '网络连接正常关闭'
stop_server
echo PASS
