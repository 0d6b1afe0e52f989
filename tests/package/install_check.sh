#!/usr/bin/env bash
# The Debian packages as an administrator uses them, on this machine (as
# root): the service's package alone (no graphical library, hardened
# binaries, a manual page), the unit verified, the installed program serving
# echoscu and a dcmjs-dimse print session as the service's user, the
# administration commands on the state folder, the window's package beside
# it, then removal (no process left, the configuration kept) and purge (no
# enable link left).
set -euo pipefail
cd "$(dirname "$0")/../.."
export DEBIAN_FRONTEND=noninteractive
deb=$(ls build/velmora_*.deb | head -n 1)
window_deb=$(ls build/velmora-window_*.deb | head -n 1)
scratch=$(mktemp -d)
server=
fail() {
  echo "FAIL: $*"
  [ -f "$scratch/out.log" ] && { echo "--- server output:"; cat "$scratch/out.log"; }
  exit 1
}
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

echo "== install $deb"
apt-get install -y -q "./$deb"
version=$(dpkg-query -W -f='${Version}' velmora)
[ "$(velmora --version)" = "velmora $version" ] || fail "velmora --version: $(velmora --version)"
# Every build its own version, from git, ordered after the first packaged build's.
[[ "$version" =~ ^2\.1\.0\+git[0-9]{8}\.[0-9]+\.([0-9a-f]+)$ ]] || fail "version $version is not a build's"
[ "${BASH_REMATCH[1]}" = "$(git rev-parse --short=7 HEAD)" ] || fail "version $version is not this commit's"
dpkg --compare-versions "$version" gt 2.1.0 || fail "version $version does not upgrade the first packaged build"
help=$(velmora --help) && grep -q -- '--headless' <<<"$help" || fail "velmora --help"
grep -q "/velmora/libpalisandervox.so" <<<"$(ldd /usr/bin/velmora)" || fail "the libraries are not found in their private folder"
grep -q libpalisandervox <<<"$(ldconfig -p)" && fail "the private libraries are in the system's library cache"
grep -qi qt <<<"$(dpkg-query -W -f='${Depends}' velmora)" && fail "the service's package depends on Qt"
grep -qi libqt <<<"$(ldd /usr/bin/velmora)" && fail "velmora loads Qt"
manual=$(zcat /usr/share/man/man8/velmora.8.gz)
for said in SIGHUP 'EXIT STATUS' PrintScpAccess.txt velmora-tls.key control.sock /usr/lib/systemd/system; do
  grep -q -- "$said" <<<"$manual" || fail "the manual page velmora(8) does not name $said"
done
for binary in /usr/bin/velmora /usr/lib/*/velmora/libpalisandervox.so /usr/lib/*/velmora/liblumbra.so; do
  # Read whole first: grep -q would end the pipe early (and pipefail say so).
  dynamic=$(readelf -d "$binary") program=$(readelf -lh "$binary") symbols=$(nm -D "$binary")
  grep -q 'FLAGS.*NOW' <<<"$dynamic" || fail "$binary: not linked with BIND_NOW"
  grep -q GNU_RELRO <<<"$program" || fail "$binary: no RELRO"
  grep -q 'Type: *DYN' <<<"$program" || fail "$binary: not position independent"
  grep -q __stack_chk_fail <<<"$symbols" || fail "$binary: no stack protector"
  grep -q '_chk@' <<<"$symbols" || fail "$binary: no FORTIFY_SOURCE"
done
getent passwd velmora >/dev/null || fail "no user velmora"
[ "$(stat -c %U /var/lib/velmora)" = velmora ] || fail "/var/lib/velmora is not velmora's"
systemd-analyze verify /usr/lib/systemd/system/velmora.service || fail "systemd-analyze verify"

echo "== the installed program, headless, as the service's user"
chown velmora:velmora "$scratch"
port=$(shuf -i 20000-45000 -n 1)
as_velmora() { runuser -u velmora -- "$@"; }
as_velmora velmora config --config-dir "$scratch" port "$port"
as_velmora velmora config --config-dir "$scratch" map PACKAGED Palisandervox
web=$(shuf -i 45001-50000 -n 1)
as_velmora velmora config --config-dir "$scratch" web "$web"
printf 'the password of the page\n' | as_velmora velmora config --config-dir "$scratch" web-password
as_velmora velmora --headless --config-dir "$scratch" > "$scratch/out.log" 2>&1 &
server=$!
for _ in $(seq 50); do grep -q '当前状态：<启动成功>' "$scratch/out.log" && break; sleep 0.1; done
grep -q '当前状态：<启动成功>' "$scratch/out.log" || fail "the installed program did not start"
echoscu -aec PACKAGED 127.0.0.1 "$port" || fail "echoscu"
node tests/interop/print_session.js 127.0.0.1 "$port" PACKAGED 256 > "$scratch/scu.log" 2>&1 ||
  { cat "$scratch/scu.log"; fail "the dcmjs-dimse print session"; }
for _ in $(seq 100); do grep -q '打印成功' "$scratch/out.log" && break; sleep 0.1; done
grep -q '打印成功' "$scratch/out.log" || fail "no film printed"
[ "$(ls "$scratch/prints" | grep -c '\.pdf$')" = 1 ] || fail "not one PDF in prints/"

echo "== the status page: the film listed with its thumbnail, reprinted with the password"
page=$(curl -sf "http://127.0.0.1:$web/jobs") || fail "the status page does not answer"
grep -q 'src="/films/1-small.png"' <<<"$page" || fail "the film's thumbnail is not on the page"
[ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$web/films/1-small.png")" = 200 ] || fail "the thumbnail"
token=$(curl -sf "http://127.0.0.1:$web/jobs/1" | sed -n 's/.*name="token" value="\([0-9a-f]*\)".*/\1/p')
curl -sf -X POST --data-urlencode "token=$token" --data-urlencode "password=the password of the page" \
  "http://127.0.0.1:$web/jobs/1/reprint" | grep -q '作业1已作为作业2重新打印' || fail "the reprint from the page (in Chinese, without Accept-Language)"
for _ in $(seq 100); do [ "$(ls "$scratch/prints" | grep -c '\.pdf$')" = 2 ] && break; sleep 0.1; done
[ "$(ls "$scratch/prints" | grep -c '\.pdf$')" = 2 ] || fail "the reprinted film did not come out"
curl -sf "http://127.0.0.1:$web/metrics" | grep -q '^velmora_films{status="printed"} 2$' || fail "/metrics"

echo "== an operator of the service's group: reprint and retry through the service; the configuration is root's"
chmod 0750 "$scratch"  # as the package makes /var/lib/velmora
id velmora-operator >/dev/null 2>&1 || useradd -M -s /usr/sbin/nologin velmora-operator
adduser velmora-operator velmora > /dev/null  # as the README says
as_operator() { runuser -u velmora-operator -- "$@"; }
said=$(as_operator velmora jobs --config-dir "$scratch" reprint 1 --copies 1 2>&1) || fail "an operator's reprint: $said"
grep -q 'job 3 prints job 1 again' <<<"$said" || fail "an operator's reprint: $said"
for _ in $(seq 100); do [ "$(ls "$scratch/prints" | grep -c '\.pdf$')" = 3 ] && break; sleep 0.1; done
[ "$(ls "$scratch/prints" | grep -c '\.pdf$')" = 3 ] || fail "the operator's reprint did not come out"
grep -q "job 1 printed again by hand as job 3, 1 copy (by velmora-operator (uid $(id -u velmora-operator)))" "$scratch/out.log" ||
  fail "the audit does not name the operator"
said=$(as_operator velmora spool --config-dir "$scratch" retry 2>&1) || fail "an operator's spool retry: $said"
# A discard goes to the service too, which answers for the film (there is none of that name).
if said=$(as_operator velmora spool --config-dir "$scratch" discard 20260101000000-000009.job 2>&1); then fail "a discard of no film"; fi
grep -q 'may not administer' <<<"$said" && fail "an operator may not discard: $said"
if said=$(as_operator velmora config --config-dir "$scratch" map OPERATOR Palisandervox 2>&1); then fail "an operator changed the table"; fi
grep -q "you may not administer this service's configuration" <<<"$said" || fail "the operator's refusal: $said"
# A user outside the group: told so, never an abort.
set +e
said=$(runuser -u nobody -- velmora jobs --config-dir "$scratch" 2>&1); rc=$?
set -e
[ "$rc" = 1 ] && grep -q 'cannot read the film history' <<<"$said" || fail "a user outside the group got rc $rc: $said"

echo "== administration on the state folder"
velmora config map CT1 Palisandervox
[ "$(stat -c %U /var/lib/velmora/PrintScpConfig.ini)" = velmora ] || fail "the configuration made by root is not velmora's"
grep -q 'AE CT1 ' <<<"$(velmora config show)" || fail "config show after map"
velmora printers | tail -n 1 | grep -q '^Palisandervox ' || fail "velmora printers"

echo "== port 104 and a CUPS print with what the unit grants: read-only system, one capability"
# What systemd would set up, by hand: a private mount namespace with the
# whole system read-only but the state folder, a private /tmp, the service's
# user with CAP_NET_BIND_SERVICE as its only capability and no new privileges.
printer=Palisandervox
lpstat -p velmora-ipp >/dev/null 2>&1 && printer=velmora-ipp
velmora config map UNIT "$printer"
jobs_of_velmora() { lpstat -W completed -u velmora velmora-ipp 2>/dev/null | wc -l; }
jobs_before=$(jobs_of_velmora)
unshare -m sh -c '
  mount --make-rprivate / &&
  mount --bind / / && mount -o remount,bind,ro / &&
  mount --bind /var/lib/velmora /var/lib/velmora && mount -o remount,bind,rw /var/lib/velmora &&
  mount -t tmpfs tmpfs /tmp &&
  exec setpriv --reuid velmora --regid velmora --init-groups --inh-caps +net_bind_service \
    --ambient-caps +net_bind_service --bounding-set -all,+net_bind_service --no-new-privs \
    /usr/bin/velmora --headless --config-dir /var/lib/velmora' > "$scratch/unit.log" 2>&1 &
unit=$!
for _ in $(seq 50); do grep -q '当前状态：<启动成功>' "$scratch/unit.log" && break; sleep 0.1; done
grep -q '当前状态：<启动成功>' "$scratch/unit.log" || { cat "$scratch/unit.log"; fail "no start on port 104 as velmora"; }
[ "$(grep CapEff "/proc/$(pgrep -u velmora -x velmora -n)/status" | awk '{print $2}')" = 0000000000000400 ] ||
  fail "the service holds other capabilities than CAP_NET_BIND_SERVICE"
node tests/interop/print_session.js 127.0.0.1 104 UNIT 256 > "$scratch/scu.log" 2>&1 ||
  { cat "$scratch/scu.log" "$scratch/unit.log"; fail "the print session on port 104"; }
for _ in $(seq 100); do grep -q '打印成功' "$scratch/unit.log" && break; sleep 0.1; done
grep -q '打印成功' "$scratch/unit.log" || { cat "$scratch/unit.log"; fail "no film printed on $printer"; }
if [ "$printer" = velmora-ipp ]; then
  for _ in $(seq 100); do [ "$(jobs_of_velmora)" -gt "$jobs_before" ] && break; sleep 0.1; done
  [ "$(jobs_of_velmora)" -gt "$jobs_before" ] || fail "CUPS completed no new job of user velmora"
fi
kill -TERM "$unit"
wait "$unit" || true

echo "== the window's package beside it"
apt-get install -y -q "./$window_deb"
[ "$(velmora-window --version)" = "velmora-window $version" ] || fail "velmora-window --version"
grep -q libQt6Widgets <<<"$(ldd /usr/bin/velmora-window)" || fail "velmora-window without Qt"
# The window opens (offscreen) and serves: velmora starts it where a display is.
mkdir "$scratch/window"
window_port=$(shuf -i 20000-45000 -n 1)
velmora config --config-dir "$scratch/window" port "$window_port" >/dev/null
QT_QPA_PLATFORM=offscreen velmora --config-dir "$scratch/window" > "$scratch/window.log" 2>&1 &
window=$!
for _ in $(seq 50); do echoscu -aec Palisandervox 127.0.0.1 "$window_port" 2>/dev/null && break; sleep 0.2; done
echoscu -aec Palisandervox 127.0.0.1 "$window_port" || { cat "$scratch/window.log"; fail "the window's service does not answer"; }
grep -q velmora-window <<<"$(ps -o comm= -p "$window")" || fail "velmora did not start velmora-window"
kill "$window"; wait "$window" || true
[ -f /usr/share/man/man1/velmora-window.1.gz ] || fail "no manual page velmora-window(1)"
# In the desktop's menu, with its icon.
[ -f /usr/share/icons/hicolor/scalable/apps/velmora-window.svg ] || fail "no icon"
grep -qx 'Exec=velmora-window' /usr/share/applications/velmora-window.desktop || fail "no menu entry for the window"
[ -e /usr/share/man/man8/velmora-window.8.gz ] && fail "velmora-window's page is in section 8"
# Where the service runs, the window controls it and serves nothing itself.
setpriv --reuid velmora --regid velmora --init-groups --inh-caps +net_bind_service --ambient-caps +net_bind_service \
  /usr/bin/velmora --headless --config-dir /var/lib/velmora > "$scratch/installed.log" 2>&1 &
installed=$!
for _ in $(seq 50); do [ -S /var/lib/velmora/control.sock ] && break; sleep 0.1; done
QT_QPA_PLATFORM=offscreen velmora-window > "$scratch/attached.log" 2>&1 &
attached=$!
for _ in $(seq 50); do grep -q 'controlling the service that runs on /var/lib/velmora' "$scratch/attached.log" && break; sleep 0.1; done
grep -q 'controlling the service that runs on /var/lib/velmora' "$scratch/attached.log" ||
  { cat "$scratch/attached.log" "$scratch/installed.log"; fail "the window did not attach to the running service"; }
ss -ltnp | grep -q "pid=$attached," && fail "the attached window listens itself"
echoscu -aec CT1 127.0.0.1 104 || fail "the service does not answer beside its window"
kill "$attached"; wait "$attached" || true
kill "$installed"; wait "$installed" || true
apt-get remove -y -q velmora-window

echo "== an upgrade (the same package again) keeps the configuration"
before=$(md5sum < /var/lib/velmora/PrintScpConfig.ini)
apt-get install -y -q --reinstall "./$deb"
[ "$(md5sum < /var/lib/velmora/PrintScpConfig.ini)" = "$before" ] || fail "the reinstall changed the configuration"

echo "== removal: no service left, no other process of the user touched, the configuration kept"
# Another program of the service's user that happens to be called velmora.
mkdir -p "$scratch/bystander" && cp /bin/sleep "$scratch/bystander/velmora"
runuser -u velmora -- "$scratch/bystander/velmora" 300 &
bystander=$!
apt-get remove -y -q velmora
server=
pgrep -u velmora -f -- ' --headless' && fail "a velmora service outlived the removal"
kill -0 "$bystander" 2>/dev/null || fail "the removal stopped another process of the service's user"
kill "$bystander"; wait "$bystander" 2>/dev/null || true
[ ! -e /usr/bin/velmora ] || fail "the program is still installed"
grep -aq CT1 /var/lib/velmora/PrintScpConfig.ini || fail "the configuration went with the removal"
apt-get purge -y -q velmora
[ ! -e /var/lib/velmora ] || fail "purge left /var/lib/velmora"
[ ! -e /etc/systemd/system/multi-user.target.wants/velmora.service ] || fail "purge left the unit enabled"
echo PASS
