#!/usr/bin/env bash
# A full print session from dcmjs-dimse against `velmora --headless`: every
# response Success with its data set, the A-RELEASE-RP, and the log lines.
set -u
. "$(dirname "$0")/server_harness.sh"
interop=$(cd "$(dirname "$0")/../interop" && pwd)
[ -d "$interop/node_modules/dcmjs-dimse" ] || { echo "run 'npm ci' in $interop first (make test does)"; exit 1; }
start_server "$1" PRINTSCP

node "$interop/print_session.js" 127.0.0.1 "$port" PRINTSCP 256 > "$dir/scu.log" 2>&1 || { cat "$dir/scu.log"; fail "the print session failed"; }
expect_lines '协商连接成功 AET:PRINTSCP' 'GET成功 AET:PRINTSCP' 'CreateSession成功' 'CreateFilmBox成功:x=2 y=2' \
             'SET IMAGE:1' 'SET IMAGE成功:1' 'SET IMAGE:4' 'SET IMAGE成功:4' '删除成功' '网络连接正常关闭'
stop_server
echo PASS
