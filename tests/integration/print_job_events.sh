#!/usr/bin/env bash
# The modality hears what becomes of its films, from dcmjs-dimse against
# `velmora --headless` over plain DICOM and over TLS: with the Print Job SOP
# Class negotiated, each film's job is named by the N-ACTION, its events come
# on the open association (PENDING, PRINTING in CUPS, DONE) and N-GET answers
# it; the CUPS queue stopped and started again is told as FAILURE, then NORMAL.
# Each event sent is a line of the log.
#   print_job_events.sh VELMORA
set -u
. "$(dirname "$0")/server_harness.sh"
need_interop "print job events to dcmjs-dimse"
queue=velmora-events-scu  # its own: the unit tests stop and start velmora-events meanwhile
if ! lpstat -p "$queue" >/dev/null 2>&1; then
  [ -n "${VELMORA_REQUIRE_CUPS:-}" ] && { echo "FAIL: no CUPS queue $queue (tests/integration/cups_setup.sh)"; exit 1; }
  echo "SKIP: no CUPS queue $queue (run tests/integration/cups_setup.sh as root)"
  exit 77
fi
trap 'cupsenable "$queue" 2>/dev/null; cleanup' EXIT

make_certs
use_tls
start_server "$1" PRINTSCP "$queue"
plain="{\"printJob\": {\"printer\": \"$queue\", \"flap\": true}}"
tls="{\"printJob\": {\"printer\": \"$queue\", \"flap\": true}, \"tls\": {\"ca\": \"$certs/ca.crt\", \"cert\": \"$certs/modality.crt\", \"key\": \"$certs/modality.key\"}}"
for run in "plain $port $plain" "TLS $tls_port $tls"; do
  read -r name to scu <<< "$run"
  VELMORA_SCU="$scu" node "$interop/print_session.js" 127.0.0.1 "$to" PRINTSCP 64 > "$dir/scu.log" 2>&1 ||
    { cat "$dir/scu.log"; fail "the print session with print job events over $name failed"; }
  expect_lines '事件报告已发送 类型:1 PRINTSCP: print job [0-9.]* PENDING (QUEUED)' \
               '打印成功 CUPS作业:[0-9]* PRINTSCP: print job [0-9.]*' \
               '事件报告已发送 类型:3 PRINTSCP: print job [0-9.]* DONE (NORMAL)' \
               "事件报告已发送 类型:3 PRINTSCP: printer $queue FAILURE (PRINTER DOWN)" \
               "事件报告已发送 类型:1 PRINTSCP: printer $queue NORMAL (NORMAL)" '网络连接正常关闭'
done
[ "$(grep -c "printer $queue NORMAL" "$dir/out.log")" = 2 ] || fail "each run has its printer's lines"
[ "$(grep -c 'print job [0-9.]* DONE' "$dir/out.log")" = 2 ] || fail "each run has its job's lines"
stop_server
echo PASS
