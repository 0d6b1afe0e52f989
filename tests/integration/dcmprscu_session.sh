#!/usr/bin/env bash
# DCMTK's print SCU end to end: four 8-bit images laid out 2 x 2 by
# dcmpsprt into a stored print, sent by dcmprscu with --session-print (an
# N-ACTION on the film session) to `velmora --headless`, once without and
# once with the Presentation LUT SOP class; each time one film, its four
# levels in their cells. Then a film with an annotation (Basic Annotation
# Box), its text read back from the printed film by tesseract.
#   dcmprscu_session.sh VELMORA FILM_PAGE_CHECK
set -u
. "$(dirname "$0")/server_harness.sh"
velmora=$1 check=$2
levels="40 110 161 230"
start_server "$velmora" PRINTSCP Palisandervox

work="$dir/dcmtk"
mkdir -p "$work/db" "$work/spool"
config() {
cat > "$work/print.cfg" <<CFG
[[GENERAL]]
[PRINT]
Spooler = dcmprscu
Directory = $work/spool
DeletePrintJobs = false
[DATABASE]
Directory = $work/db
[[COMMUNICATION]]
[VELMORA]
Aetitle = PRINTSCP
Description = the server under test
Hostname = 127.0.0.1
Port = $port
Type = PRINTER
DisplayFormat = 2,2
FilmSizeID = 8INX10IN
MagnificationType = REPLICATE
MediumType = PAPER
MaxPDU = 16384
ImplicitOnly = true
SupportsPresentationLUT = $1
Supports12Bit = false
${2:+Annotation = 1\\$2}
CFG
}

# A 64 x 64 MONOCHROME2 secondary capture of one level.
image() {
  local level=$1 n=$2 hex
  hex=$(printf '%02x' "$level")
  {
    echo '(0002,0002) UI =SecondaryCaptureImageStorage'
    echo "(0002,0003) UI [1.2.826.0.1.3680043.10.1.$n]"
    echo '(0002,0010) UI =LittleEndianImplicit'
    echo '(0008,0016) UI =SecondaryCaptureImageStorage'
    echo "(0008,0018) UI [1.2.826.0.1.3680043.10.1.$n]"
    echo '(0008,0060) CS [OT]'
    echo '(0010,0010) PN [TEST^FILM]'
    echo '(0010,0020) LO [1]'
    echo '(0020,000d) UI [1.2.826.0.1.3680043.10.2]'
    echo '(0020,000e) UI [1.2.826.0.1.3680043.10.3]'
    echo '(0028,0002) US 1'
    echo '(0028,0004) CS [MONOCHROME2]'
    echo '(0028,0010) US 64'
    echo '(0028,0011) US 64'
    echo '(0028,0100) US 8'
    echo '(0028,0101) US 8'
    echo '(0028,0102) US 7'
    echo '(0028,0103) US 0'
    printf '(7fe0,0010) OB %s' "$hex"
    for _ in $(seq 4095); do printf '\\%s' "$hex"; done
    echo
  } > "$work/image$n.txt"
  dump2dcm +l 16384 +te "$work/image$n.txt" "$work/image$n.dcm" || fail "dump2dcm"
}
n=0
for level in $levels; do n=$((n + 1)); image "$level" "$n"; done

# One print job: dcmpsprt with the given options stores it, dcmprscu sends
# it (with or without the Presentation LUT SOP class); $film is its page.
print_job() {
  local lut=$1 annotation=$2; shift 2
  config "$lut" "$annotation"
  rm -f "$work"/db/*
  (cd "$work" && dcmpsprt -c print.cfg -p VELMORA --layout 2 2 "$@" image1.dcm image2.dcm image3.dcm image4.dcm) \
    > "$work/dcmpsprt.log" 2>&1 || { cat "$work/dcmpsprt.log"; fail "dcmpsprt"; }
  stored=$(ls "$work"/db/SP_*.dcm 2>/dev/null | head -1)
  [ -n "$stored" ] || { cat "$work/dcmpsprt.log"; fail "no stored print written"; }
  before=$(ls "$dir/prints" 2>/dev/null | sort)
  (cd "$work" && dcmprscu -c print.cfg -p VELMORA --session-print "$stored") > "$work/dcmprscu.log" 2>&1 \
    || { cat "$work/dcmprscu.log"; fail "dcmprscu (Presentation LUT $lut)"; }
  grep -E '^(E|F):' "$work/dcmprscu.log" && fail "dcmprscu reported an error (Presentation LUT $lut)"
  for _ in $(seq 50); do [ -n "$(comm -13 <(printf '%s\n' "$before") <(ls "$dir/prints" 2>/dev/null | sort))" ] && break; sleep 0.2; done
  sleep 0.5
  film=$(comm -13 <(printf '%s\n' "$before") <(ls "$dir/prints" | sort))
  [ "$(printf '%s\n' "$film" | grep -c '^Velmora-[0-9]\{14\}')" = 1 ] || { ls -la "$dir/prints"; fail "expected one film (Presentation LUT $lut)"; }
}

for lut in false true; do
  print_job "$lut" ""
  "$check" "$dir/prints/$film" 210 $levels || fail "the printed page (Presentation LUT $lut)"
done

# LIN OD: the same film whether dcmprscu renders the LUT into the bitmap
# (the printer without the Presentation LUT SOP class) or leaves it to us.
cell_levels() { "$check" "$1" 210 0 0 0 0 | sed -n 's/.*cell [0-9] gray \([0-9]*\).*/\1/p' | tr '\n' ' '; }
print_job false "" --lin-od
rendered=$(cell_levels "$dir/prints/$film")
print_job true "" --lin-od
grep -q 'LIN OD' "$work/dcmprscu.log" "$work/dcmpsprt.log" 2>/dev/null || true
echo "LIN OD rendered by dcmprscu: $rendered; by the server: $(cell_levels "$dir/prints/$film")"
# shellcheck disable=SC2086
"$check" "$dir/prints/$film" 210 $rendered || fail "LIN OD printed otherwise than DCMTK renders it"
expect_lines 'CreateSession成功' 'CreateFilmBox成功:x=2 y=2' 'SET IMAGE成功:4' '打印成功' '删除成功'

# An annotation at position 1 of format 2 (two texts, one above the images):
# tesseract reads it from the printed film, white on black.
print_job true 2 --annotation "HEAD CT 2026 LUNG WINDOW" -pd -pn -pl
pdftoppm -r 200 -gray -png "$dir/prints/$film" "$work/annotated"
read_back=$(tesseract "$work/annotated-1.png" - 2>/dev/null | tr -s ' \n' ' ')
echo "annotation read back from the film: $read_back"
grep -q 'HEAD CT 2026 LUNG WINDOW' <<<"$read_back" || fail "the annotation is not on the film"
grep -q '请求未成功' "$dir/out.log" && fail "a request was refused"
stop_server
echo PASS
