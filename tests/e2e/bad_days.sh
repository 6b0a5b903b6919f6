#!/usr/bin/env bash
# The real program on the quote service's bad days, as a user meets them: a
# headless office with the sample workbook, the local stand-in of the service
# misbehaving as it has for days at a time, and the windows answered with real
# key presses under a private X server (scripts/with-xvfb), as in e2e.sh.
#
#   bad_days.sh CASE   CASE: service-503 | blips | dropped
#
#   service-503  a service that answers 503 (an HTML page) to every request:
#                the run asks again within its bounds and ends in the error
#                box, saying HTTP 503, well within the minute answer-windows
#                gives it
#   blips        three quote requests answered 503 and the first 6 refused for
#                their crumb (which is right), on the buy watch list of 10
#                rows: it is refreshed, every row right, the completion box
#   dropped      every connection reset once in the middle of the list's
#                quotes, while the stand-in holds their replies back (the
#                reset is certain to meet them): every row right, the
#                completion box
#
# Needs MARROWFEN_OFFICE (an office already listening) and MARROWFEN_BUILD.
set -euo pipefail

CASE=$1
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${MARROWFEN_BUILD:?}
WORK=${E2E_WORK:-$BUILD/e2e}/bad-days-$CASE
PROGRAM=${E2E_PROGRAM:-$BUILD/marrowfen}
SAMPLE_GENERATOR=${E2E_SAMPLE_GENERATOR:-$BUILD/make-sample-workbook}
PIDS=()
rm -rf "$WORK" && mkdir -p "$WORK"

fail() {
  echo "FAIL (bad-days $CASE): $*" >&2
  [[ -f $WORK/windows.log ]] && echo "windows: $(tr '\n' ' ' <"$WORK/windows.log")" >&2
  [[ -f $WORK/stderr.txt ]] && echo "stderr: $(cat "$WORK/stderr.txt")" >&2
  exit 1
}
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  return 0
}
trap cleanup EXIT

source "$ROOT/tests/e2e/lib.sh"

# A tool that prints "listening on http://127.0.0.1:PORT"; its URL in VAR.
start_tool() {  # VAR OUT PROGRAM [OPTIONS...]
  local var=$1 out=$2
  shift 2
  "$@" >"$out" 2>&1 &
  PIDS+=($!)
  printf -v "$var" '%s' "$(listening_url "$out")"
  [[ -n ${!var} ]] || fail "$3 did not start: $(cat "$out")"
}

start_standin() {  # [STAND-IN OPTIONS...]
  start_tool MARKET_URL "$WORK/standin.out" "$BUILD/tools/market_standin" \
    --data "$ROOT/tools/market-demo.json" --port 0 --log "$WORK/requests.log" "$@"
}

# Runs marrowfen with its windows answered (scripts/answer-windows) under a
# private X server; the titles of the windows answered go to windows.log, the
# exit status to $STATUS, how long it took (s) to $TOOK.
run_marrowfen() {
  local start
  : >"$WORK/windows.log"
  STATUS=0
  start=$(date +%s)
  env MARROWFEN_MARKET_URL="$MARKET_URL" "$@" "$ROOT/scripts/with-xvfb" \
    "$ROOT/scripts/answer-windows" "$WORK/windows.log" "$PROGRAM" \
    >"$WORK/stdout.txt" 2>"$WORK/stderr.txt" || STATUS=$?
  TOOK=$(($(date +%s) - start))
  [[ $STATUS == 124 ]] && fail "marrowfen did not end within a minute"
  return 0
}

expect_windows() {
  local got
  got=$(tr '\n' ' ' <"$WORK/windows.log")
  [[ $got == "$* " ]] || fail "windows: expected '$*', got '$got'"
}

expect_status() { [[ $STATUS == "$1" ]] || fail "exit status $STATUS, expected $1"; }

# Every row of the buy watch list shows its ticker's price in the demo data.
expect_buy_list_right() {
  local wanted
  wanted=$(python3 -c '
import json, sys
for name, spec in json.load(open(sys.argv[1]))["symbols"].items():
    price = spec.get("modules", {}).get("price", {}).get("regularMarketPrice")
    if price is not None: print(name, price)' "$ROOT/tools/market-demo.json")
  cells table 買いウォッチ A,C 5 | awk -v wanted="$wanted" '
    BEGIN { n = split(wanted, w, "\n"); for (i = 1; i <= n; i++) { split(w[i], p, " "); price[p[1]] = p[2] } }
    NF == 2 && ($1 in price) { seen++; if ($2 + 0 != price[$1] + 0) { wrong++; print "wrong:", $0 } }
    END { if (seen == 0 || wrong > 0) exit 1 }' >"$WORK/rows.txt" ||
    fail "the buy list is not right: $(tr '\n' '|' <"$WORK/rows.txt")"
}

case $CASE in
  service-503)
    open_sample && start_standin --fail any=503
    cells activate 買いウォッチ
    before=$(cells get 買いウォッチ C5)
    run_marrowfen MY_NAME=買いウォッチ
    expect_status 1
    # The rate that could not be looked up is told in its box first.
    expect_windows 確認 エラー
    grep -q "^marrowfen: 「.*」の株価情報を取得できません: .*HTTP 503" "$WORK/stderr.txt" ||
      fail "no 503 failure on standard error"
    [[ $(cells get 買いウォッチ C5) == "$before" ]] || fail "a row was written"
    # Asked again, but within the run's allowance of pauses (15 s): far from
    # the minute.
    ((TOOK < 45)) || fail "the run took ${TOOK} s"
    (($(grep -c . "$WORK/requests.log") > 4)) || fail "nothing was asked again"
    ;;
  blips)
    open_sample && start_standin --fail quote=invalid-crumb*6 --fail quote=503@7,9,11
    cells activate 買いウォッチ
    run_marrowfen MY_NAME=買いウォッチ
    expect_status 0
    expect_windows 確認
    expect_buy_list_right
    (($(grep -c 'status=503' "$WORK/requests.log") == 3)) || fail "not three 503s"
    (($(grep -c 'status=401' "$WORK/requests.log") == 6)) || fail "not six refusals"
    ;;
  dropped)
    open_sample
    # After four of the ten quote replies the stand-in holds the rest back;
    # once it holds three, the relay resets every connection, and the held
    # replies go into connections that are no more.
    start_standin --hold-after 4 --held "$WORK/held.log" --release-when "$WORK/released.log"
    start_tool MARKET_URL "$WORK/relay.out" "$BUILD/tools/market_relay" --to "${MARKET_URL##*:}" \
      --log "$WORK/resets.log" --reset-when-held 3 --held "$WORK/held.log" \
      --release "$WORK/released.log"
    cells activate 買いウォッチ
    run_marrowfen MY_NAME=買いウォッチ
    expect_status 0
    expect_windows 確認
    expect_buy_list_right
    [[ -s $WORK/resets.log ]] || fail "no connection was reset"
    ;;
  *)
    echo "unknown case $CASE" >&2
    exit 2
    ;;
esac
echo "ok (bad-days $CASE, ${TOOK} s)"
