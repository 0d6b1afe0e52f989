#!/usr/bin/env bash
# Runs every fuzz target for the given number of seconds on a scratch copy
# of its seed corpus; fails on any crash, leak or timeout, whose input is
# kept in build-fuzz/findings/ to become a regression case.
#   run.sh BIN_DIR SECONDS
set -u
bin=$1 seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
out=$(dirname "$bin")/findings
# fontconfig's own block, unreachable once its configuration is loaded.
export LSAN_OPTIONS=suppressions=$here/../lsan.supp
mkdir -p "$out"
status=0
for target in association tls print_session config bmp http; do
  corpus=$(mktemp -d)
  cp "$here/corpus/$target"/* "$corpus"/
  log="$out/$target.log"
  "$bin/fuzz_$target" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=3072 -print_final_stats=1 \
    -dict="$here/dicom.dict" -artifact_prefix="$out/$target-" > "$log" 2>&1
  rc=$?
  runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$')
  echo "fuzz_$target: ${runs:-?} executions in ${seconds} s, corpus $(ls "$corpus" | wc -l) inputs, exit $rc"
  if [ "$rc" != 0 ]; then
    status=1
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" | head -20
  fi
  rm -rf "$corpus"
done
exit $status
