#!/usr/bin/env bash
# A whole run of `marrowfen` as a user meets it: MY_NAME=買いウォッチ on a
# 100-row buy watch list, the local stand-in of the quote service answering
# each request after 20 ms, a headless office with the sample workbook; timed
# from the start of the program to its completion box on screen. Prints
# figures; times nothing in the tests.
#
# In the same run, measured the same way: the program asking one record at a
# time (MARROWFEN_QUOTES_IN_FLIGHT=1), and the floor of asking one at a time
# (rows x latency), which the figures are given against.
#
#   bench/program_refresh.sh [RUNS] [ROWS] [LATENCY_MS]   (defaults 5 100 20; builds nothing)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${MARROWFEN_BUILD:-$ROOT/build}
RUNS=${1:-5}
ROWS=${2:-100}
LATENCY=${3:-20}
if [[ -z ${BENCH_IN_X:-} ]]; then
  BENCH_IN_X=1 exec "$ROOT/scripts/with-xvfb" "$0" "$@"
fi

source "$ROOT/bench/lib.sh"
bench_setup program_refresh "$ROWS" --latency-ms "$LATENCY"
"$BUILD/workbook-cells" activate 買いウォッチ

# One run: milliseconds from start until the completion box 確認 is mapped;
# the box is then answered and the program's end awaited.
measure() {
  local start pid id="" t
  start=$(now_ms)
  env MY_NAME=買いウォッチ "$@" "$BUILD/marrowfen" >/dev/null 2>"$WORK/stderr.txt" &
  pid=$!
  until [[ -n $id ]]; do
    id=$(xdotool search --all --pid "$pid" --onlyvisible --name '^確認$' 2>/dev/null | head -1) || true
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "the program ended before its completion box: $(cat "$WORK/stderr.txt")" >&2
      exit 1
    fi
  done
  t=$(($(now_ms) - start))
  xdotool windowfocus --sync "$id" 2>/dev/null || true
  xdotool key Return
  wait "$pid" || true
  echo "$t"
}

overlapped=() one_by_one=()
for _ in $(seq "$RUNS"); do
  one_by_one+=("$(measure MARROWFEN_QUOTES_IN_FLIGHT=1)")
  overlapped+=("$(measure)")
done
floor=$((ROWS * LATENCY))
o=$(printf '%s\n' "${overlapped[@]}" | median)
s=$(printf '%s\n' "${one_by_one[@]}" | median)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo "runs: $RUNS (median); $ROWS-row buy watch list, $LATENCY ms per quote; start to completion box"
echo "floor, one request at a time ($ROWS x $LATENCY ms):  ${floor} ms"
echo "marrowfen, one record at a time:          ${s} ms  ($(ratio "$s" "$floor") x floor)  [${one_by_one[*]}]"
echo "marrowfen, records asked ahead (default): ${o} ms  ($(ratio "$o" "$floor") x floor)  [${overlapped[*]}]  goal <= 0.35 x floor"
echo "speed-up over one at a time:              $(ratio "$s" "$o") x"
