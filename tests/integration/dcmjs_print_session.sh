#!/usr/bin/env bash
# A full print session from dcmjs-dimse against `velmora --headless`: every
# response Success with its data set, the A-RELEASE-RP, and the log lines.
set -u
. "$(dirname "$0")/server_harness.sh"
need_interop "a print session from dcmjs-dimse"
start_server "$1" PRINTSCP

node "$interop/print_session.js" 127.0.0.1 "$port" PRINTSCP 256 > "$dir/scu.log" 2>&1 || { cat "$dir/scu.log"; fail "the print session failed"; }
expect_lines '协商连接成功 AET:PRINTSCP' 'GET成功 AET:PRINTSCP' 'CreateSession成功' 'CreateFilmBox成功:x=2 y=2' \
             'SET IMAGE:1' 'SET IMAGE成功:1' 'SET IMAGE:4' 'SET IMAGE成功:4' '删除成功' '网络连接正常关闭'
# The SCU proposes Verification first, takes PDUs of 4096 bytes at most and
# asks for an 8 x 8 film, whose film box response is longer than that.
VELMORA_SCU='{"echoFirst": true, "maxPdu": 4096, "format": "STANDARD\\8,8"}' \
  node "$interop/print_session.js" 127.0.0.1 "$port" PRINTSCP 64 > "$dir/scu2.log" 2>&1 || { cat "$dir/scu2.log"; fail "the session with Verification first and 4096-byte PDUs failed"; }
expect_lines '协商连接成功 AET:PRINTSCP' 'ECHO成功 AET:PRINTSCP' 'GET成功 AET:PRINTSCP' 'CreateFilmBox成功:x=8 y=8' \
             'SET IMAGE成功:4' '打印成功' '删除成功' '网络连接正常关闭'
# Texts in Chinese and Latin (UTF-8) above and below the images, read back
# from the printed film by tesseract.
rm -f "$dir"/prints/*.pdf
VELMORA_SCU='{"annotations": {"format": "2", "characterSet": "ISO_IR 192", "texts": ["张三 头部 平扫", "Zoë Müller CT"]}}' \
  node "$interop/print_session.js" 127.0.0.1 "$port" PRINTSCP 64 > "$dir/scu3.log" 2>&1 || { cat "$dir/scu3.log"; fail "the session with annotations failed"; }
expect_lines 'SET IMAGE成功:4' '打印成功' '删除成功'
film=$(ls "$dir"/prints/*.pdf | head -1)
pdftoppm -r 200 -gray -png "$film" "$dir/annotated"
read_back=$(tesseract "$dir/annotated-1.png" - -l chi_sim+eng 2>/dev/null | tr -d ' \n')
echo "annotations read back from the film: $read_back"
grep -q '张三头部平扫' <<<"$read_back" || fail "the Chinese annotation is not on the film"
grep -Eq 'Zo(e|ë)M(u|ü)llerCT' <<<"$read_back" || fail "the Latin annotation is not on the film"
stop_server
echo PASS
