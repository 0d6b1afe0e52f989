# Sourced by the integration tests: a configuration of their own, the
# headless server started on it, its output in $dir/out.log.
#   start_server VELMORA AE_TITLE [PRINTER]    sets $port, $pid, $dir ($SERVER_OPTIONS: more options)
#   stop_server                                 SIGTERM, checks exit code 0
#   fail MESSAGE                                shows the server output (and what
#                                               a test's fail_context prints), exits 1
#   expect_lines PATTERN...                     the patterns appear in this order in the log
#                                               (waited for up to 30 s)
#   make_certs                                  $certs: the site's CA, the server's certificate
#                                               (127.0.0.1) and a modality's (MODALITY-1)
#   use_tls                                     the next start_server also listens on
#                                               $tls_port with them, mutual TLS

# The third-party SCU (dcmjs-dimse), which `make test` installs with npm: a
# test that needs it is skipped (exit 77, said) where it could not be
# installed, on a host without the npm registry; CI asks for it
# (VELMORA_REQUIRE_INTEROP=1), so that there its absence fails.
interop=$(cd "$(dirname "${BASH_SOURCE[0]}")/../interop" && pwd)
has_interop() { [ -f "$interop/node_modules/dcmjs-dimse/package.json" ]; }
need_interop() {
  has_interop && return 0
  [ -n "${VELMORA_REQUIRE_INTEROP:-}" ] && { echo "FAIL: dcmjs-dimse is not installed (make interop)"; exit 1; }
  echo "SKIP: dcmjs-dimse is not installed (make interop could not reach the npm registry): $1"
  exit 77
}

dir=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- server output:"
  cat "$dir/out.log"
  declare -F fail_context >/dev/null && fail_context
  exit 1
}

# The 614-byte configuration image: one entry and the port.
write_config() {
  local port=$1 ae=$2 printer=$3
  {
    printf '\001\000\000\000'
    printf '%s' "$port"; head -c $((20 - ${#port})) /dev/zero
    printf '%s' "$printer"; head -c $((100 - ${#printer})) /dev/zero
    printf '%s' "$ae"; head -c $((18 - ${#ae})) /dev/zero
    head -c 472 /dev/zero
  } > "$dir/PrintScpConfig.ini"
}

# Sets `reserved` to a port no other test holds: locked (as the C++ tests
# lock theirs, below 22000) until this shell ends. Not in a subshell, which
# would let the lock go with it.
reserve_port() {
  local p lock
  for _ in $(seq 100); do
    p=$(shuf -i 22000-32000 -n 1)
    exec {lock}>"/tmp/velmora-test-port-$p.lock"
    if flock -n "$lock"; then reserved=$p; return; fi
    exec {lock}>&-
  done
  fail "no free port"
}

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$certs/$1.key" 2>/dev/null && chmod 600 "$certs/$1.key"; }
signed() {  # name subject [extension]
  key "$1"
  openssl req -new -key "$certs/$1.key" -subj "$2" -out "$certs/$1.csr" 2>/dev/null
  printf '%s\n' "${3:-basicConstraints=CA:FALSE}" > "$certs/$1.ext"
  openssl x509 -req -in "$certs/$1.csr" -CA "$certs/ca.crt" -CAkey "$certs/ca.key" -CAcreateserial -days 2 \
    -extfile "$certs/$1.ext" -out "$certs/$1.crt" 2>/dev/null
}
make_certs() {
  certs="$dir/certs"
  mkdir -p "$certs"
  key ca
  openssl req -x509 -new -key "$certs/ca.key" -subj "/CN=Velmora Test CA" -days 2 -out "$certs/ca.crt" 2>/dev/null
  signed server "/CN=127.0.0.1" "subjectAltName=IP:127.0.0.1,IP:::1"
  signed modality "/CN=MODALITY-1"
  [ -s "$certs/server.crt" ] && [ -s "$certs/modality.crt" ] || fail "the test certificates could not be made"
}
use_tls() {
  reserve_port
  tls_port=$reserved
  cat > "$dir/PrintScpAccess.txt" <<ACCESS
tls-port $tls_port
tls-cert certs/server.crt
tls-key certs/server.key
tls-ca certs/ca.crt
ACCESS
}

start_server() {
  local velmora=$1 ae=$2 printer=${3:-Palisandervox}
  reserve_port
  port=$reserved
  write_config "$port" "$ae" "$printer"
  # shellcheck disable=SC2086
  "$velmora" --headless --config-dir "$dir" ${SERVER_OPTIONS:-} > "$dir/out.log" 2>&1 &
  pid=$!
  for _ in $(seq 50); do grep -q '当前状态：<启动成功>' "$dir/out.log" && return; sleep 0.1; done
  fail "server did not start"
}

stop_server() {
  kill -TERM "$pid"
  wait "$pid"
  local rc=$?
  pid=
  [ "$rc" = 0 ] || fail "server exit code $rc after SIGTERM"
}

# The server writes its event lines from a queue of its own, after the
# response that ended the client's session, so the lines are waited for.
lines_in_order() {
  local seen
  seen=$(sed 's/^\[[^]]*\] //' "$dir/out.log")
  for pattern in "$@"; do
    seen=$(printf '%s\n' "$seen" | sed -n "/$pattern/,\$p")
    [ -n "$seen" ] || { missing=$pattern; return 1; }
    seen=$(printf '%s\n' "$seen" | tail -n +2)
  done
}

expect_lines() {
  local missing=
  for _ in $(seq 300); do lines_in_order "$@" && return; sleep 0.1; done
  fail "no line '$missing' in order"
}
