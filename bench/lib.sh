# Shared by the program benchmarks: a private headless office with a sample
# workbook and local stand-ins of the quote service (plain, or behind a TLS
# front that speaks HTTP/2, or behind a relay that breaks connections), all
# stopped when the script ends.
# shellcheck shell=bash

BENCH_PIDS=()

# bench_setup NAME ROWS [STAND-IN OPTIONS...]: WORK is $BUILD/bench/NAME; the
# office listens at MARROWFEN_OFFICE with WORK/sample.ods (ROWS positions) and
# MARROWFEN_MARKET_URL points at a stand-in with those options.
bench_setup() {
  local name=$1 rows=$2
  shift 2
  WORK=$BUILD/bench/$name
  mkdir -p "$WORK"
  export MARROWFEN_OFFICE=pipe,name=marrowfen-bench-$name-$(id -u)
  export MARROWFEN_OFFICE_DIR=$WORK/office MARROWFEN_BUILD=$BUILD
  trap bench_finish EXIT
  "$ROOT/scripts/office" sample "$WORK/sample.ods" "$rows" >/dev/null 2>&1
  "$ROOT/scripts/office" start "$WORK/sample.ods" >/dev/null 2>&1
  bench_standin MARROWFEN_MARKET_URL "$WORK/standin.log" "$@"
  export MARROWFEN_MARKET_URL
}

# bench_standin VAR LOG [STAND-IN OPTIONS...]: starts a stand-in with the
# demo data that logs its requests to LOG; sets VAR to its URL.
bench_standin() {
  local var=$1 log=$2 out
  shift 2
  out=$(mktemp "$WORK/standin.XXXXXX")
  "$BUILD/tools/market_standin" --data "$ROOT/tools/market-demo.json" --port 0 --log "$log" "$@" \
    >"$out" 2>&1 &
  BENCH_PIDS+=($!)
  for _ in $(seq 50); do
    grep -q listening "$out" 2>/dev/null && break
    sleep 0.1
  done
  printf -v "$var" '%s' "$(grep -o 'http://127.0.0.1:[0-9]*' "$out")"
  [[ -n ${!var} ]] || { echo "the stand-in did not start: $(cat "$out")" >&2 && exit 1; }
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# bench_tls_front VAR BACKEND-URL [STREAMS]: nghttpx on 127.0.0.1 in front of the
# stand-in at BACKEND-URL, TLS (HTTP/2 by ALPN) with a certificate for
# 127.0.0.1 signed by a certificate authority of the benchmark's own, made
# once in WORK/tls; MARROWFEN_MARKET_CA names that authority (the program
# trusts it for MARROWFEN_MARKET_URL alone and still verifies the peer).
# Sets VAR to the front's URL.
bench_tls_front() {
  local var=$1 backend=$2 streams=${3:-100} tls=$WORK/tls port
  if [[ ! -f $tls/server.pem ]]; then
    mkdir -p "$tls"
    (
      cd "$tls"
      echo "subjectAltName=IP:127.0.0.1" >san
      openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
        -subj /CN=marrowfen-bench-ca
      openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1
      openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
        -out server.pem -days 2 -extfile san
    ) >/dev/null 2>&1
  fi
  export MARROWFEN_MARKET_CA=$tls/ca.pem
  port=$(free_port)
  nghttpx --conf=/dev/null "--frontend=127.0.0.1,$port" "--backend=127.0.0.1,${backend##*:}" \
    --workers=1 "--frontend-http2-max-concurrent-streams=$streams" --no-ocsp \
    "--errorlog-file=$WORK/nghttpx-$port.log" "$tls/server.key" "$tls/server.pem" \
    >/dev/null 2>&1 &
  BENCH_PIDS+=($!)
  for _ in $(seq 100); do
    (: </dev/tcp/127.0.0.1/"$port") 2>/dev/null && break
    sleep 0.05
  done
  printf -v "$var" '%s' "https://127.0.0.1:$port"
}

# bench_relay VAR TARGET-URL [RELAY OPTIONS...]: tools/market_relay in front
# of TARGET-URL (the TLS front, or a stand-in), breaking connections as the
# options say; sets VAR to its URL (with the target's scheme). One at a time:
# bench_stop_relay stops it.
bench_relay() {
  local var=$1 target=$2 out
  shift 2
  out=$(mktemp "$WORK/relay.XXXXXX")
  "$BUILD/tools/market_relay" --to "${target##*:}" "$@" >"$out" 2>&1 &
  RELAY_PID=$!
  BENCH_PIDS+=("$RELAY_PID")
  for _ in $(seq 50); do
    grep -q listening "$out" 2>/dev/null && break
    sleep 0.05
  done
  printf -v "$var" '%s' "${target%%://*}://$(grep -o '127.0.0.1:[0-9]*' "$out")"
}

bench_stop_relay() {
  [[ -n ${RELAY_PID:-} ]] || return 0
  kill "$RELAY_PID" 2>/dev/null
  wait "$RELAY_PID" 2>/dev/null || true
  RELAY_PID=""
}

bench_finish() {
  local pid
  # Some (a relay stopped after its run) are gone already.
  for pid in "${BENCH_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$ROOT/scripts/office" stop >/dev/null 2>&1 || true
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
