#!/usr/bin/env bash
# DICOM TLS and allowed callers against `velmora --headless`: DCMTK's echoscu
# over TLS with a client certificate of the site's CA, refused without one
# and with one of another CA, a print session over TLS from dcmjs-dimse with
# its audit line, the plain port beside it, and a calling AE title refused,
# then allowed after `velmora config allow` and a reload.
#   tls_access.sh VELMORA
set -u
. "$(dirname "$0")/server_harness.sh"
velmora=$1

make_certs
key stranger
openssl req -x509 -new -key "$certs/stranger.key" -subj "/CN=STRANGER" -days 2 -out "$certs/stranger.crt" 2>/dev/null
[ -s "$certs/stranger.crt" ] || fail "the test certificates could not be made"

use_tls
start_server "$velmora" PRINTSCP
expect_lines "listening on TCP port $port and DICOM TLS port $tls_port on every address"

tls=(+tls "$certs/modality.key" "$certs/modality.crt" +cf "$certs/ca.crt")
echoscu "${tls[@]}" -aec PRINTSCP 127.0.0.1 "$tls_port" > "$dir/echo-tls.log" 2>&1 || { cat "$dir/echo-tls.log"; fail "echoscu over TLS failed"; }
expect_lines '协商连接成功 AET:PRINTSCP' 'ECHO成功 AET:PRINTSCP' '网络连接正常关闭'

# Refused in the handshake: a certificate of another CA, none at all, no TLS.
if echoscu +tls "$certs/stranger.key" "$certs/stranger.crt" +cf "$certs/ca.crt" -aec PRINTSCP 127.0.0.1 "$tls_port" > "$dir/stranger.log" 2>&1; then
  fail "a client certificate of another CA was taken"
fi
expect_lines 'TLS握手失败 from 127.0.0.1:[0-9]*: client certificate refused'
if echoscu +tla +cf "$certs/ca.crt" -aec PRINTSCP 127.0.0.1 "$tls_port" > "$dir/anonymous.log" 2>&1; then
  fail "a client without a certificate was taken"
fi
if echoscu -aec PRINTSCP 127.0.0.1 "$tls_port" > "$dir/plain-on-tls.log" 2>&1; then fail "plain DICOM on the TLS port was answered"; fi
[ "$(grep -c 'TLS握手失败 from 127.0.0.1' "$dir/out.log")" -ge 3 ] || fail "each refused handshake has its line"

# A print session over TLS: the film, and its audit line with the certificate's subject
# (where dcmjs-dimse could be installed; without it this part is said to be skipped).
if ! has_interop && [ -z "${VELMORA_REQUIRE_INTEROP:-}" ]; then
  echo "SKIP (part): the print session over TLS needs dcmjs-dimse, which is not installed"
else
VELMORA_SCU="{\"tls\": {\"ca\": \"$certs/ca.crt\", \"cert\": \"$certs/modality.crt\", \"key\": \"$certs/modality.key\"}}" \
  node "$interop/print_session.js" 127.0.0.1 "$tls_port" PRINTSCP 64 > "$dir/scu.log" 2>&1 || { cat "$dir/scu.log"; fail "the print session over TLS failed"; }
expect_lines 'CreateFilmBox成功:x=2 y=2' 'SET IMAGE成功:4' \
             '审计 胶片已接收: calling DCMJS, called PRINTSCP, from 127.0.0.1:[0-9]*, TLS subject \/CN=MODALITY-1, job [0-9]* (Velmora-[0-9]*), 1 page, 1 copy' \
             '打印成功' '删除成功' '网络连接正常关闭'
[ "$(ls "$dir/prints"/*.pdf 2>/dev/null | wc -l)" = 1 ] || fail "one film printed over TLS"
fi

# The plain port beside it; then only MODALITY1 may call PRINTSCP, once reloaded.
echoscu -aet OTHER -aec PRINTSCP 127.0.0.1 "$port" > "$dir/plain.log" 2>&1 || { cat "$dir/plain.log"; fail "the plain port does not answer"; }
"$velmora" config --config-dir "$dir" allow PRINTSCP MODALITY1 > "$dir/allow.log" 2>&1 || { cat "$dir/allow.log"; fail "config allow failed"; }
"$velmora" config --config-dir "$dir" show > "$dir/show.log" 2>&1
grep -q 'callers: MODALITY1' "$dir/show.log" && grep -q "DICOM TLS port $tls_port" "$dir/show.log" || { cat "$dir/show.log"; fail "config show does not list the access settings"; }
kill -HUP "$pid"
expect_lines 'configuration reloaded'
if echoscu -aet OTHER -aec PRINTSCP 127.0.0.1 "$port" > "$dir/refused.log" 2>&1; then fail "a calling AE title not allowed was taken"; fi
grep -q 'Calling AE Title Not Recognized' "$dir/refused.log" || { cat "$dir/refused.log"; fail "the rejection does not say why"; }
expect_lines '协商连接拒绝(调用方未获允许) called PRINTSCP, calling OTHER, from 127.0.0.1:'
echoscu -aet MODALITY1 -aec PRINTSCP 127.0.0.1 "$port" > "$dir/allowed.log" 2>&1 || { cat "$dir/allowed.log"; fail "an allowed calling AE title was refused"; }

# A renewed certificate is served from the reload on, without a restart.
served() {
  openssl s_client -connect "127.0.0.1:$tls_port" -cert "$certs/modality.crt" -key "$certs/modality.key" \
    -CAfile "$certs/ca.crt" < /dev/null 2>/dev/null | openssl x509 -noout -serial
}
before=$(served)
[ -n "$before" ] || fail "openssl s_client got no certificate"
signed server "/CN=127.0.0.1" "subjectAltName=IP:127.0.0.1,IP:::1"
kill -HUP "$pid"
for _ in $(seq 50); do [ "$(grep -c 'configuration reloaded' "$dir/out.log")" -ge 2 ] && break; sleep 0.1; done
after=$(served)
[ -n "$after" ] && [ "$after" != "$before" ] || fail "the renewed certificate is not served after the reload ($before, $after)"
stop_server

# The time to associate counts from the connection: a peer that finishes its
# handshake and sends nothing is closed when it runs out, as on the plain port.
SERVER_OPTIONS="--association-timeout 2" start_server "$velmora" PRINTSCP
start=$(date +%s%N)
timeout 10 openssl s_client -connect "127.0.0.1:$tls_port" -cert "$certs/modality.crt" \
  -key "$certs/modality.key" -CAfile "$certs/ca.crt" < <(exec sleep 8 2>/dev/null) > "$dir/silent.log" 2>&1
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
grep -q 'Verify return code: 0' "$dir/silent.log" || { cat "$dir/silent.log"; fail "the silent peer's handshake failed"; }
[ "$elapsed" -lt 6000 ] || fail "a silent TLS peer was not closed by the association timeout (${elapsed} ms)"
# A handshake that stops halfway runs out of the same time.
start=$(date +%s%N)
exec 4<>"/dev/tcp/127.0.0.1/$tls_port"
printf '\026\003\001' >&4
timeout 10 cat <&4 > /dev/null
exec 4<&-
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$elapsed" -lt 6000 ] || fail "a handshake that stopped halfway was not closed in time (${elapsed} ms)"
expect_lines 'TLS握手失败 from 127.0.0.1:[0-9]*: the handshake did not finish in time'
stop_server

# A first try: `config tls` makes a self-signed certificate, with a key only its owner reads.
first="$dir/first"
mkdir -p "$first"
"$velmora" config --config-dir "$first" tls > "$dir/first.log" 2>&1 || { cat "$dir/first.log"; fail "config tls failed"; }
grep -q 'self-signed certificate was made' "$dir/first.log" || { cat "$dir/first.log"; fail "config tls does not say the certificate is self-signed"; }
[ "$(stat -c %a "$first/velmora-tls.key")" = 600 ] || fail "the key may be read by others"
grep -q '^tls-port 2762$' "$first/PrintScpAccess.txt" || fail "TLS is not on port 2762 by default"
echo PASS
