#!/usr/bin/env bash
# The program end to end against the quote service's shape on a real network:
# the local stand-in behind a TLS front that speaks HTTP/2 (nghttpx, with a
# certificate authority of the benchmark's own that the program is told to
# trust), each reply after a lognormal delay; a headless office with the
# sample workbook; timed from the program's start to its completion box on
# screen, and the quotes alone from the first quote request to the last reply
# (the stand-in's log). Prints figures; times nothing in the tests.
#
# Each figure is printed next to the same run's one request at a time
# (MARROWFEN_QUOTES_IN_FLIGHT=1) and a fixed bound of 8
# (MARROWFEN_QUOTES_IN_FLIGHT=8); the three alternate, run by run:
#   watch-150   the 100-row buy watch list, median 150 ms (sigma 0.5)
#   watch-20    the same at a median of 20 ms
#   refusing    the 100-row list, 50 ms, against a stand-in that answers 429
#               (Retry-After: 1) to any request beyond 6 at once; every run
#               starts from a fresh copy of the workbook and its prices are
#               checked afterwards
#   dropped-150 the watch list at 150 ms as above, undisturbed beside the same
#               with every connection reset once in the middle of the quotes
#               (tools/market_relay before the TLS front, once the stand-in
#               holds back three quote replies after the first 50, so that
#               the reset is certain to meet requests on their way); fresh
#               workbooks, prices checked
#   full-150    a full refresh (MY_NAME=all) of the four quote sheets of 25
#               rows each, median 150 ms (sigma 0.5)
#   dropped-loaded
#               the watch list at 150 ms, undisturbed beside the same with every
#               connection reset once after ten quote replies, with six busy
#               loops beside (on a 2-core machine, or under taskset -c 0,1, the
#               load the dropped runs were first seen to fail under); fresh
#               workbooks, prices checked, every run must end in the
#               completion box
#   failing-503 the watch list at 150 ms with three of its quote requests
#               answered 503 (an HTML page) and with its first 12 refused for
#               their crumb, beside an undisturbed run; prices checked
#
# BENCH_BASELINE=PROGRAM adds the same runs of another build of the program
# (the branch's starting point, say) to every scenario, alternating with this
# one's, each figure also as a ratio against it ("x before").
#
#   bench/program_quotes.sh [RUNS] [SCENARIO...]   (default 5, all; builds nothing)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${MARROWFEN_BUILD:-$ROOT/build}
RUNS=${1:-5}
shift || true
SCENARIOS=(watch-150 watch-20 refusing dropped-150 full-150 dropped-loaded failing-503)
(($# > 0)) && SCENARIOS=("$@")
if [[ -z ${BENCH_IN_X:-} ]]; then
  BENCH_IN_X=1 exec "$ROOT/scripts/with-xvfb" "$0" "$RUNS" "${SCENARIOS[@]}"
fi
command -v nghttpx >/dev/null || { echo "needs nghttpx (nghttp2-proxy, scripts/deps.txt)" >&2 && exit 1; }

source "$ROOT/bench/lib.sh"
bench_setup program_quotes 100
cp "$WORK/sample.ods" "$WORK/pristine-100.ods"
"$ROOT/scripts/office" sample "$WORK/sample-25.ods" 25 >/dev/null 2>&1
cells() { "$BUILD/workbook-cells" "$@"; }
echo "load before: $(uptime)"

BASELINES=(adaptive one fixed8)
declare -A MODE_NAME=([adaptive]="adaptive window" [one]="one at a time" [fixed8]="fixed bound of 8"
  [dropped]="dropped once" [failing]="503s, crumb refused" [before]="starting point"
  [before-dropped]="starting point, dropped" [before-failing]="starting point, 503s")
declare -A MODE_ENV=([adaptive]="" [one]="MARROWFEN_QUOTES_IN_FLIGHT=1" [fixed8]="MARROWFEN_QUOTES_IN_FLIGHT=8"
  [dropped]="" [failing]="" [before]="" [before-dropped]="" [before-failing]="")
declare -A MODES_OF=([dropped-150]="adaptive dropped" [dropped-loaded]="adaptive dropped"
  [failing-503]="adaptive failing")
# A "dropped" run's stand-in (one of its own) holds the quote replies after
# this many back; once it holds three, the relay resets every connection and
# the held replies go (into connections that are no more).
declare -A DROP_AFTER=([dropped-150]=50 [dropped-loaded]=10)
# Busy loops beside the runs of a scenario.
declare -A LOAD_OF=([dropped-loaded]=6)
# A "failing" run's stand-in: three quote requests answered 503 (the 20th,
# 40th and 60th), and the first 12 refused for their crumb.
FAILING_RULES=(--fail "quote=invalid-crumb*12" --fail "quote=503@20,40,60")
PROGRAM_OF() {  # MODE
  if [[ $1 == before* ]]; then echo "$BENCH_BASELINE"; else echo "$BUILD/marrowfen"; fi
}

# From the stand-in's log of one run, in ms: its clock's reading of the
# program's start (from the marker request sent just before it), then the
# first request of the program, the first quote request and the last quote
# reply.
log_times() {  # LOG MARKER-SENT-BEFORE-START-MS
  awk -F'\t' -v lead="$2" '
    { split($2, f, " "); a = ""; b = ""
      for (i in f) { if (f[i] ~ /^in=/) a = substr(f[i], 4) + 0; if (f[i] ~ /^out=/) b = substr(f[i], 5) } }
    /^GET \/bench-marker/ { start = a + lead; next }
    first == "" || a < first { first = a }
    /quoteSummary/ { if (qfirst == "" || a < qfirst) qfirst = a; if (b != "-" && b + 0 > qlast) qlast = b + 0 }
    END { printf "%d %d %d %d", start, first, qfirst, qlast }' "$1"
}

# One run: "TOTAL QUOTES BEFORE AFTER" in ms (start to box; first quote
# request to last quote reply; start to the program's first request; last
# quote reply to the box), or a line saying why there is none.
#   run_once PROGRAM MY_NAME LOG BACKEND [VAR=VALUE...]
run_once() {
  local program=$1 my_name=$2 log=$3 backend=$4 start marked pid id="" t
  shift 4
  : >"$log"
  # The stand-in's clock against ours: a request of our own just before.
  marked=$(now_ms)
  curl -s -o /dev/null "$backend/bench-marker" || true
  start=$(now_ms)
  env MY_NAME="$my_name" "$@" "$program" >/dev/null 2>"$WORK/stderr.txt" &
  pid=$!
  until [[ -n $id ]]; do
    id=$(xdotool search --all --pid "$pid" --onlyvisible --name '^確認$' 2>/dev/null | head -1) || true
    if [[ -z $id ]] && xdotool search --all --pid "$pid" --onlyvisible --name '^エラー$' >/dev/null 2>&1; then
      kill "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null || true
      echo "failed: $(head -c 300 "$WORK/stderr.txt")"
      return
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "ended without its completion box: $(head -c 300 "$WORK/stderr.txt")"
      return
    fi
    if (($(now_ms) - start > 120000)); then
      kill "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null || true
      echo "no box within two minutes: $(head -c 300 "$WORK/stderr.txt")"
      return
    fi
  done
  t=$(($(now_ms) - start))
  xdotool windowfocus --sync "$id" 2>/dev/null || true
  xdotool key Return
  wait "$pid" || true
  read -r s first qfirst qlast <<<"$(log_times "$log" $((start - marked)))"
  echo "$t $((qlast - qfirst)) $((first - s)) $((t - (qlast - s)))"
}

# Every row of the buy watch list shows its ticker's price in the demo data.
WANTED=$(python3 -c '
import json, sys
for name, spec in json.load(open(sys.argv[1]))["symbols"].items():
    price = spec.get("modules", {}).get("price", {}).get("regularMarketPrice")
    if price is not None: print(name, price)' "$ROOT/tools/market-demo.json")
prices_right() {
  cells table 買いウォッチ A,C 5 | awk -v wanted="$WANTED" -v rows=100 '
    BEGIN { n = split(wanted, w, "\n"); for (i = 1; i <= n; i++) { split(w[i], p, " "); price[p[1]] = p[2] } }
    NF == 2 && ($1 in price) { seen++; if ($2 + 0 != price[$1] + 0) wrong++ }
    END { exit !(seen == rows && wrong == 0) }'
}

fresh_workbook() {  # FILE
  cp "$WORK/pristine-100.ods" "$1"
  "$BUILD/uno-office-ctl" open "$1"
  cells activate 買いウォッチ
}

declare -A TOTALS QUOTES BEFORE AFTER FAILURES
LOAD_PIDS=()
start_load() {  # N
  local i n=$1
  for ((i = 0; i < n; i++)); do
    (while :; do :; done) &
    LOAD_PIDS+=($!)
  done
}
stop_load() {
  local pid
  for pid in "${LOAD_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${LOAD_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  LOAD_PIDS=()
}
# The modes of a scenario, each beside the starting point's when there is one.
modes_of() {  # KEY
  local mode
  for mode in ${MODES_OF[$1]:-${BASELINES[*]}}; do
    echo "$mode"
    if [[ -n ${BENCH_BASELINE:-} ]]; then
      case $mode in
        adaptive) echo before ;;
        dropped | failing) echo "before-$mode" ;;
      esac
    fi
  done
}
scenario() {  # KEY MY_NAME FRESH(0|1) STAND-IN OPTIONS...
  local key=$1 my_name=$2 fresh=$3 backend run_backend url to log=$WORK/$1.log round mode result program
  local -a modes options
  mapfile -t modes < <(modes_of "$1")
  shift 3
  options=("$@")
  bench_standin backend "$log" "${options[@]}"
  bench_tls_front url "$backend"
  start_load "${LOAD_OF[$key]:-0}"
  for round in $(seq "$RUNS"); do
    for mode in "${modes[@]}"; do
      ((fresh)) && fresh_workbook "$WORK/$key-$round-$mode.ods"
      program=$(PROGRAM_OF "$mode")
      to=$url
      run_backend=$backend
      local mark=${#BENCH_PIDS[@]}
      case $mode in
        *dropped)
          local held=$WORK/$key-$round-$mode-held.log released=$WORK/$key-$round-$mode-released.log
          bench_standin run_backend "$log" "${options[@]}" --hold-after "${DROP_AFTER[$key]}" \
            --held "$held" --release-when "$released"
          bench_tls_front to "$run_backend"
          bench_relay to "$to" --reset-when-held 3 --held "$held" --release "$released" \
            --log "$WORK/$key-$round-$mode-resets.log"
          ;;
        *failing)
          # Its rules count the requests of one run: a stand-in of its own.
          bench_standin run_backend "$log" "${options[@]}" "${FAILING_RULES[@]}"
          bench_tls_front to "$run_backend"
          ;;
      esac
      # shellcheck disable=SC2086
      result=$(run_once "$program" "$my_name" "$log" "$run_backend" MARROWFEN_MARKET_URL="$to" ${MODE_ENV[$mode]})
      [[ $mode == *dropped ]] && bench_stop_relay
      # A run's own stand-in, TLS front and relay go with it.
      local pid
      for pid in "${BENCH_PIDS[@]:mark}"; do kill "$pid" 2>/dev/null || true; done
      cp "$log" "$WORK/$key-$round-$mode.log"  # each run's, to look into
      if [[ $result =~ ^([0-9]+)\ ([0-9]+)\ (-?[0-9]+)\ (-?[0-9]+)$ ]] && { ((!fresh)) || prices_right; }; then
        TOTALS[$key/$mode]+="${BASH_REMATCH[1]} "
        QUOTES[$key/$mode]+="${BASH_REMATCH[2]} "
        BEFORE[$key/$mode]+="${BASH_REMATCH[3]} "
        AFTER[$key/$mode]+="${BASH_REMATCH[4]} "
      else
        [[ $result == [0-9]* ]] && result="rows not all right (${result%% *} ms)"
        FAILURES[$key/$mode]+="[$result] "
      fi
    done
  done
  stop_load
}

declare -A TITLE=(
  [watch-150]="100-row buy watch list, median 150 ms (sigma 0.5)"
  [watch-20]="100-row buy watch list, median 20 ms (sigma 0.5)"
  [refusing]="100-row buy watch list, 50 ms, 429 beyond 6 at once (Retry-After: 1)"
  [dropped-150]="100-row buy watch list, median 150 ms, every connection reset once after 50 quotes (3 on their way)"
  [full-150]="full refresh, four sheets of 25 rows, median 150 ms (sigma 0.5)"
  [dropped-loaded]="100-row buy watch list, median 150 ms, every connection reset once after 10 quotes (3 on their way), six busy loops beside"
  [failing-503]="100-row buy watch list, median 150 ms, three quotes answered 503, the first 12 refused for their crumb"
)
MODEL=$(python3 "$ROOT/bench/window_model.py" 150 0.5 2 | awk '/as built/ { print $(NF-4) }')
declare -A TARGET=([watch-150]="start to box <= 1300 ms, quotes <= 1.3 x ${MODEL:-?} (the model)"
  [watch-20]="start to box <= 600 ms" [refusing]="all rows right, quotes <= 2000 ms"
  [dropped-150]="all rows right, total <= 1.5 x undisturbed" [full-150]=""
  [dropped-loaded]="every run complete, all rows right" [failing-503]="every run complete, all rows right")

for key in "${SCENARIOS[@]}"; do
  case $key in
    watch-150) cells activate 買いウォッチ && scenario watch-150 買いウォッチ 0 --latency-ms 150 --latency-sigma 0.5 --seed 1 ;;
    watch-20) cells activate 買いウォッチ && scenario watch-20 買いウォッチ 0 --latency-ms 20 --latency-sigma 0.5 --seed 1 ;;
    refusing) scenario refusing 買いウォッチ 1 --latency-ms 50 --refuse-beyond 6 --retry-after 1 ;;
    dropped-150) scenario dropped-150 買いウォッチ 1 --latency-ms 150 --latency-sigma 0.5 --seed 1 ;;
    dropped-loaded) scenario dropped-loaded 買いウォッチ 1 --latency-ms 150 --latency-sigma 0.5 --seed 1 ;;
    failing-503) scenario failing-503 買いウォッチ 1 --latency-ms 150 --latency-sigma 0.5 --seed 1 ;;
    full-150)
      "$BUILD/uno-office-ctl" open "$WORK/sample-25.ods"
      scenario full-150 all 0 --latency-ms 150 --latency-sigma 0.5 --seed 1
      ;;
    *) echo "unknown scenario $key" >&2 && exit 2 ;;
  esac
done

echo "load after:  $(uptime)"
echo "runs: $RUNS of each, alternating; medians in ms; TLS and HTTP/2 through nghttpx"
echo "total: start to the completion box; quotes: first quote request to last reply;"
echo "before: start to the program's first request; after: last quote reply to the box"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
med() { printf '%s\n' $1 | median; }
# "x before": against the starting point's run of the same kind (a dropped
# run against the starting point's dropped run, and so on).
before_of() {  # MODE
  case $1 in
    dropped | failing) echo "before-$1" ;;
    before*) echo "" ;;
    *) echo before ;;
  esac
}
for key in "${SCENARIOS[@]}"; do
  echo
  echo "${TITLE[$key]}${TARGET[$key]:+   target: ${TARGET[$key]}}"
  printf '  %-26s %6s %6s %6s %6s %8s %8s  %s\n' "" total quotes before after "x total" "x before" \
    "runs (total), failed"
  base=$(med "${TOTALS[$key/adaptive]:-}")
  mapfile -t modes < <(modes_of "$key")
  for mode in "${modes[@]}"; do
    total=$(med "${TOTALS[$key/$mode]:-}")
    then_key=$(before_of "$mode")
    then=""
    [[ -n $then_key ]] && then=$(med "${TOTALS[$key/$then_key]:-}")
    runs=${TOTALS[$key/$mode]:-}
    failed=$( (grep -o '\[' <<<"${FAILURES[$key/$mode]:-}" || true) | wc -l)
    printf '  %-26s %6s %6s %6s %6s %8s %8s  [%s], %s of %s failed\n' "${MODE_NAME[$mode]}" "${total:--}" \
      "$(med "${QUOTES[$key/$mode]:-}")" "$(med "${BEFORE[$key/$mode]:-}")" \
      "$(med "${AFTER[$key/$mode]:-}")" "$(ratio "${total:-0}" "${base:-0}")" \
      "$(ratio "${total:-0}" "${then:-0}")" "${runs% }" "$failed" "$RUNS"
    if [[ -n ${FAILURES[$key/$mode]:-} ]]; then
      printf '  %-26s failed: %s\n' "" "${FAILURES[$key/$mode]}"
    fi
  done
done
