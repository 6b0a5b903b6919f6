# Shared by the program benchmarks: a private headless office with a sample
# workbook and the local stand-in of the quote service, both stopped when the
# script ends.
# shellcheck shell=bash

# bench_setup NAME ROWS [STAND-IN OPTIONS...]: WORK is $BUILD/bench/NAME; the
# office listens at MARROWFEN_OFFICE with WORK/sample.ods (ROWS positions) and
# MARROWFEN_MARKET_URL points at the stand-in.
bench_setup() {
  local name=$1 rows=$2
  shift 2
  WORK=$BUILD/bench/$name
  mkdir -p "$WORK"
  export MARROWFEN_OFFICE=pipe,name=marrowfen-bench-$name-$(id -u)
  export MARROWFEN_OFFICE_DIR=$WORK/office MARROWFEN_BUILD=$BUILD
  STANDIN_PID=
  trap bench_finish EXIT
  "$ROOT/scripts/office" sample "$WORK/sample.ods" "$rows" >/dev/null 2>&1
  "$ROOT/scripts/office" start "$WORK/sample.ods" >/dev/null 2>&1
  "$BUILD/tools/market_standin" --data "$ROOT/tools/market-demo.json" --port 0 "$@" \
    >"$WORK/standin.out" 2>&1 &
  STANDIN_PID=$!
  for _ in $(seq 50); do
    grep -q listening "$WORK/standin.out" 2>/dev/null && break
    sleep 0.1
  done
  export MARROWFEN_MARKET_URL
  MARROWFEN_MARKET_URL=$(grep -o 'http://127.0.0.1:[0-9]*' "$WORK/standin.out")
}

bench_finish() {
  [[ -n ${STANDIN_PID:-} ]] && kill "$STANDIN_PID" 2>/dev/null
  "$ROOT/scripts/office" stop >/dev/null 2>&1 || true
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
