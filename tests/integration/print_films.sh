#!/usr/bin/env bash
# Films printed end to end: a dcmjs-dimse print session (STANDARD\2,2, four
# gray levels) against `velmora --headless`, and the page that comes out.
#   print_films.sh VELMORA FILM_PAGE_CHECK builtin   the built-in printer writes prints/*.pdf
#   print_films.sh VELMORA FILM_PAGE_CHECK cups      the CUPS queues of cups_setup.sh
# The CUPS part is skipped (exit 77) where those queues do not exist, unless
# VELMORA_REQUIRE_CUPS=1 (CI) makes that a failure.
set -u
. "$(dirname "$0")/server_harness.sh"
velmora=$1 check=$2 mode=$3
need_interop "the films are sent by dcmjs-dimse"
levels="40 110 161 230"   # 8-bit 40 and 110; 12-bit 2600 and 3700

session() {
  node "$interop/print_session.js" 127.0.0.1 "$port" PRINTSCP 256 > "$dir/scu.log" 2>&1 || { cat "$dir/scu.log"; fail "the print session failed"; }
}

# Waits for exactly one new file matching Velmora-<14 digits> in $1 and checks its page.
expect_one_film() {
  local folder=$1 width=$2 before=$3 new=
  for _ in $(seq 100); do
    new=$(comm -13 <(printf '%s\n' "$before") <(ls "$folder" 2>/dev/null | sort))
    [ -n "$new" ] && break
    sleep 0.2
  done
  sleep 0.5
  new=$(comm -13 <(printf '%s\n' "$before") <(ls "$folder" 2>/dev/null | sort))
  # Written whole once pdfinfo reads it.
  for _ in $(seq 50); do pdfinfo "$folder/$new" >/dev/null 2>&1 && break; sleep 0.2; done
  [ "$(printf '%s\n' "$new" | grep -c .)" = 1 ] || fail "expected one job in $folder, found: $new"
  printf '%s\n' "$new" | grep -Eq '^Velmora-[0-9]{14}' || fail "job title '$new' is not Velmora-<date and time>"
  "$check" "$folder/$new" "$width" $levels || fail "the printed page of $new"
}

case $mode in
builtin)
  start_server "$velmora" PRINTSCP Palisandervox
  session
  expect_one_film "$dir/prints" 210 ""
  expect_lines 'CreateFilmBox成功:x=2 y=2' 'SET IMAGE成功:4' '打印成功' '删除成功'
  # Two film boxes composed, then printed with one N-ACTION on the film session:
  # two films, each with its own images (the second's levels begin one later).
  before=$(ls "$dir/prints" | sort)
  VELMORA_SCU='{"filmBoxes": 2, "sessionPrint": true}' session
  for _ in $(seq 100); do [ "$(comm -13 <(printf '%s\n' "$before") <(ls "$dir/prints" | sort) | grep -c .)" = 2 ] && break; sleep 0.2; done
  sleep 0.5
  films=$(comm -13 <(printf '%s\n' "$before") <(ls "$dir/prints" | sort))
  [ "$(printf '%s\n' "$films" | grep -c .)" = 2 ] || fail "expected two films, found: $films"
  first=0 second=0
  for film in $films; do
    "$check" "$dir/prints/$film" 210 $levels > /dev/null && first=$((first + 1))
    "$check" "$dir/prints/$film" 210 110 161 230 40 > /dev/null && second=$((second + 1))
  done
  [ "$first" = 1 ] && [ "$second" = 1 ] || fail "the two films are not the two film boxes ($first, $second)"
  stop_server
  ;;
cups)
  if ! lpstat -p velmora-ipp -p velmora-pdf >/dev/null 2>&1; then
    [ "${VELMORA_REQUIRE_CUPS:-0}" = 1 ] && { echo "FAIL: the CUPS queues are missing (tests/integration/cups_setup.sh)"; exit 1; }
    echo "SKIP: no CUPS queues velmora-ipp and velmora-pdf (run tests/integration/cups_setup.sh as root)"
    exit 77
  fi
  ipp_capture=${VELMORA_IPP_CAPTURE:-/var/spool/velmora-ipp}
  pdf_capture=${VELMORA_PDF_CAPTURE:-/var/spool/velmora-pdf}
  # What the print system saw, shown when a check fails.
  fail_context() {
    echo "--- jobs:"; lpstat -W all -o 2>&1 | tail -5
    echo "--- scheduler log:"; tail -15 /var/log/cups/error_log 2>&1
    echo "--- ippeveprinter log:"; tail -15 /tmp/velmora-ippeveprinter.log 2>&1
  }
  # ippeveprinter: Letter with 6.35 mm margins; cups-pdf: A4 without margins.
  for queue in "velmora-ipp $ipp_capture 203.2" "velmora-pdf $pdf_capture 210"; do
    set -- $queue
    before=$(ls "$2" | sort)
    start_server "$velmora" PRINTSCP "$1"
    session
    expect_one_film "$2" "$3" "$before"
    expect_lines '打印成功'
    stop_server
  done

  # Films as the modality asked, on an AE title that follows it: 2 copies, LANDSCAPE, A4 and
  # WHITE separators reach the printer as job attributes and on the page; the same session on
  # an AE title with the printer's defaults gives the job it always gave.
  for choice in as-requested printer-defaults; do
    before=$(ls "$ipp_capture" | sort)
    printf 'film PRINTSCP %s\n' "$choice" > "$dir/PrintScpFilm.txt"
    start_server "$velmora" PRINTSCP velmora-ipp
    VELMORA_FILM_REQUEST='{"copies":"2","orientation":"LANDSCAPE","size":"A4","border":"WHITE"}' session
    for _ in $(seq 100); do [ "$(ls "$ipp_capture" | sort)" != "$before" ] && break; sleep 0.2; done
    sleep 0.5
    new=$(comm -13 <(printf '%s\n' "$before") <(ls "$ipp_capture" | sort))
    [ "$(printf '%s\n' "$new" | grep -c .)" = 1 ] || fail "$choice: expected one job, found: $new"
    job=${new%.pdf}
    attributes="$ipp_capture/attributes/$job.env"
    size=$(pdfinfo "$ipp_capture/$new" | sed -n 's/^Page size: *\([0-9.]*\) x \([0-9.]*\).*/\1 \2/p')
    # The film's middle: the separator between its columns.
    middle=$(pdftoppm -gray -r 72 -x "$(echo "$size" | awk '{printf "%d", $1 / 2}')" \
             -y "$(echo "$size" | awk '{printf "%d", $2 / 2}')" -W 1 -H 1 "$ipp_capture/$new" | tail -c 1 | od -An -tu1 | tr -d ' ')
    if [ "$choice" = as-requested ]; then
      grep -q '^IPP_COPIES=2$' "$attributes" || { cat "$attributes"; fail "copies 2 not among the job's attributes"; }
      grep -q '^IPP_MEDIA_COL=.*x-dimension=21000 y-dimension=29700' "$attributes" || { cat "$attributes"; fail "A4 media not among the job's attributes"; }
      echo "$size" | awk '{exit !($1 > $2)}' || fail "the page is not landscape: $size"
      [ "$middle" -ge 200 ] || fail "the separator is not white: $middle"
      grep '^used ' "$dir/scu.log" && fail "as requested, a value was answered as replaced"
      expect_lines '已发送到打印机 2份 横向 A4' '打印成功 CUPS作业'
    else
      # The answers said what prints: one copy, portrait, black separators (0x0116).
      for used in 'NumberOfCopies 1' 'FilmOrientation PORTRAIT' 'BorderDensity BLACK'; do
        grep -qx "used $used" "$dir/scu.log" || { cat "$dir/scu.log"; fail "the answer did not name $used as used"; }
      done
      grep -q '^IPP_COPIES=' "$attributes" && { cat "$attributes"; fail "copies asked of a printer-defaults job"; }
      echo "$size" | awk '{exit !($1 < $2)}' || fail "the page is not portrait: $size"
      [ "$middle" -le 30 ] || fail "the separator is not black: $middle"
      expect_lines '打印成功'
    fi
    stop_server
  done
  rm -f "$dir/PrintScpFilm.txt"

  # With the scheduler stopped during N-ACTION: no job, no 打印成功, the film kept, the server
  # still serving; once the scheduler runs again the kept film is printed as it was asked.
  if [ -f /run/cups/cupsd.pid ] && [ "$(id -u)" = 0 ]; then
    before=$(ls "$ipp_capture" | sort)
    printf 'film PRINTSCP as-requested\n' > "$dir/PrintScpFilm.txt"
    start_server "$velmora" PRINTSCP velmora-ipp
    kill "$(cat /run/cups/cupsd.pid)"
    for _ in $(seq 50); do lpstat -r 2>/dev/null | grep -q 'not running' && break; sleep 0.1; done
    # The printer's N-GET says it is down.
    VELMORA_FILM_REQUEST='{"copies":"2","orientation":"LANDSCAPE","size":"A4"}' VELMORA_SCU='{"printerStatus": "FAILURE"}' session
    expect_lines '胶片已保存'
    grep -q '打印成功' "$dir/out.log" && fail "a film reported printed while the scheduler was stopped"
    echoscu -aec PRINTSCP 127.0.0.1 "$port" || fail "the server stopped serving"
    [ "$(ls "$ipp_capture" | sort)" = "$before" ] || fail "a job came out of the stopped scheduler"
    cupsd
    for _ in $(seq 50); do lpstat -r 2>/dev/null | grep -q 'is running' && break; sleep 0.1; done
    # The retries hand the kept film over once the scheduler runs again: one job, with its name.
    expect_lines '胶片已保存' '保存的胶片已打印'
    for _ in $(seq 100); do [ "$(ls "$ipp_capture" | sort)" != "$before" ] && break; sleep 0.2; done
    sleep 0.5
    new=$(comm -13 <(printf '%s\n' "$before") <(ls "$ipp_capture" | sort))
    [ "$(printf '%s\n' "$new" | grep -c .)" = 1 ] || fail "expected one job after the scheduler came back, found: $new"
    printf '%s\n' "$new" | grep -Eq '^Velmora-[0-9]{14}' || fail "job title '$new' is not Velmora-<date and time>"
    attributes="$ipp_capture/attributes/${new%.pdf}.env"
    grep -q '^IPP_COPIES=2$' "$attributes" || { cat "$attributes"; fail "the kept film lost its copies"; }
    grep -q '^IPP_MEDIA_COL=.*x-dimension=21000 y-dimension=29700' "$attributes" || { cat "$attributes"; fail "the kept film lost its media"; }
    pdfinfo "$ipp_capture/$new" | awk '/^Page size:/ {exit !($3 > $5)}' || fail "the kept film is no longer landscape"
    stop_server
    rm -f "$dir/PrintScpFilm.txt"
  fi
  ;;
esac
echo PASS
