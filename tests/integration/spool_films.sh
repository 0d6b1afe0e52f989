#!/usr/bin/env bash
# Films the printer does not take are kept and printed later: a dcmjs-dimse
# print session against `velmora --headless` while the built-in printer
# cannot write its prints/ folder, `velmora spool` listing the kept film,
# the retries printing it once the folder can be written; a failed start
# is a non-zero exit.
set -u
. "$(dirname "$0")/server_harness.sh"
velmora=$1
need_interop "the film is sent by dcmjs-dimse"

start_server "$velmora" PRINTSCP Palisandervox
touch "$dir/prints"   # a file where the folder should be: no film can be written
# The printer's N-GET says so.
VELMORA_SCU='{"printerStatus": "FAILURE"}' node "$interop/print_session.js" 127.0.0.1 "$port" PRINTSCP 64 > "$dir/scu.log" 2>&1 || { cat "$dir/scu.log"; fail "the print session failed"; }
expect_lines 'CreateFilmBox成功:x=2 y=2' '打印失败(文件无法写入)，胶片已保存，稍后重试' '删除成功'
grep -q '打印成功' "$dir/out.log" && fail "a film reported printed that was not"

"$velmora" spool --config-dir "$dir" > "$dir/list.log" || fail "velmora spool exited non-zero"
grep -q '^1 film(s)' "$dir/list.log" || { cat "$dir/list.log"; fail "the kept film is not listed"; }
grep -Eq '^[0-9]{14}-[0-9]{6}-[0-9]+\.job  printer "Palisandervox"  job Velmora-[0-9]{14}' "$dir/list.log" || { cat "$dir/list.log"; fail "the listing"; }

# The folder can be written again: the retries print the film, once.
rm "$dir/prints"
expect_lines '胶片已保存' '保存的胶片已打印'
[ "$(ls "$dir/prints" | grep -c '^Velmora-[0-9]\{14\}\.pdf$')" = 1 ] || { ls -la "$dir/prints"; fail "expected the film printed once"; }
"$velmora" spool --config-dir "$dir" | grep -q '^0 film(s)' || fail "the spool is not empty"
"$velmora" spool --config-dir "$dir" discard 20990101000000-000000.job 2>/dev/null && fail "discarding a film that is not there succeeded"
stop_server

# A start that cannot serve is a failure a service manager sees.
other=$(mktemp -d)
start_server "$velmora" PRINTSCP Palisandervox   # holds the port
cp "$dir/PrintScpConfig.ini" "$other/"
timeout 10 "$velmora" --headless --config-dir "$other" > "$other/out.log" 2>&1
rc=$?
[ "$rc" != 0 ] && [ "$rc" != 124 ] || { cat "$other/out.log"; rm -rf "$other"; fail "a port in use gave exit code $rc"; }
rm -rf "$other"
stop_server
timeout 10 "$velmora" --headless --config-dir /dev/null/velmora > "$dir/unmade.log" 2>&1
rc=$?
[ "$rc" != 0 ] && [ "$rc" != 124 ] || fail "a configuration folder that cannot be made gave exit code $rc"
echo PASS
