#!/usr/bin/env bash
# Starts the print system the CUPS tests print to (as root, on a machine of
# its own such as CI): cupsd, an IPP Everywhere printer (ippeveprinter) whose
# jobs are captured into $VELMORA_IPP_CAPTURE, a cups-pdf queue writing
# into $VELMORA_PDF_CAPTURE, and a queue whose driver takes no PDF, so that
# CUPS refuses every document sent to it for what it is. Queues: velmora-ipp,
# velmora-pdf, velmora-refuses-pdf, velmora-unreachable (its device out of
# reach), and velmora-events and velmora-events-scu (raw queues into
# /dev/null, whose jobs end at once, that a test may stop and start again).
set -eu
ipp_capture=${VELMORA_IPP_CAPTURE:-/var/spool/velmora-ipp}
pdf_capture=${VELMORA_PDF_CAPTURE:-/var/spool/velmora-pdf}
ipp_port=${VELMORA_IPP_PORT:-8631}
mkdir -p "$ipp_capture" "$pdf_capture"
chmod 1777 "$ipp_capture" "$pdf_capture"

# The scheduler, without looking for printers on the network.
if ! lpstat -r 2>/dev/null | grep -q 'is running'; then
  sed -i 's/^Browsing .*/Browsing No/' /etc/cups/cupsd.conf
  grep -q '^Browsing ' /etc/cups/cupsd.conf || echo 'Browsing No' >> /etc/cups/cupsd.conf
  mkdir -p /run/cups
  cupsd
  for _ in $(seq 50); do lpstat -r 2>/dev/null | grep -q 'is running' && break; sleep 0.1; done
fi

# Jobs left over from an earlier run would come out among the new ones.
cancel -a -x velmora-ipp velmora-pdf 2>/dev/null || true

# cups-pdf writes <title>-job_<id>.pdf into its Out directory.
sed -i "s|^#\?Out .*|Out $pdf_capture|" /etc/cups/cups-pdf.conf
lpadmin -p velmora-pdf -E -v cups-pdf:/ -m lsb/usr/cups-pdf/CUPS-PDF_opt.ppd

# ippeveprinter needs a bus for DNS-SD even with registration off (-r off,
# without which it aborts when no Avahi daemon answers); a private one serves.
# A socket left behind by a bus that has gone is replaced.
# The printer's job hook keeps each job's document and, in attributes/, the
# IPP job attributes it came with (copies, orientation, media, ...).
hook=$ipp_capture/.hook
mkdir -p "$ipp_capture/attributes"
chmod 1777 "$ipp_capture/attributes"
cat > "$hook" <<HOOK
#!/bin/sh
env | grep '^IPP_' > "$ipp_capture/attributes/\${IPP_JOB_NAME}.env"
cp "\$1" "$ipp_capture/\${IPP_JOB_NAME}.pdf"
HOOK
chmod +x "$hook"
if ! pgrep -f "ippeveprinter.*$ipp_port" >/dev/null; then
  bus=/tmp/velmora-dbus.sock
  if ! pgrep -f "dbus-daemon.*$bus" >/dev/null; then
    rm -f "$bus"
    dbus-daemon --session --fork --address="unix:path=$bus"
  fi
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$bus" nohup ippeveprinter -p "$ipp_port" -r off -f application/pdf \
    -c "$hook" "Velmora IPP" > /tmp/velmora-ippeveprinter.log 2>&1 &
fi
up=0
for _ in $(seq 50); do
  ipptool -q "ipp://127.0.0.1:$ipp_port/ipp/print" get-printer-attributes.test 2>/dev/null && { up=1; break; }
  sleep 0.2
done
if [ "$up" != 1 ]; then
  echo "ippeveprinter does not answer on port $ipp_port:" >&2
  cat /tmp/velmora-ippeveprinter.log >&2
  exit 1
fi
lpadmin -p velmora-ipp -E -v "ipp://127.0.0.1:$ipp_port/ipp/print" -m everywhere
lpadmin -p velmora-refuses-pdf -E -v file:/dev/null -P "$(dirname "$0")/fixtures/refuses-pdf.ppd"
lpadmin -p velmora-events -E -v file:/dev/null -m raw 2>/dev/null
# A second one, so that two tests that stop and start their queue may run side by side.
lpadmin -p velmora-events-scu -E -v file:/dev/null -m raw 2>/dev/null
# A printer switched off: its device's address answers nothing (port 9 of
# this machine), so CUPS takes its jobs and its backend keeps trying.
lpadmin -p velmora-unreachable -E -v ipp://127.0.0.1:9/ipp/print -m raw 2>/dev/null
cancel -a velmora-unreachable 2>/dev/null || true
lpstat -p velmora-ipp -p velmora-pdf -p velmora-refuses-pdf -p velmora-events -p velmora-events-scu -p velmora-unreachable
