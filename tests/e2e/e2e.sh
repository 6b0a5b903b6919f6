#!/usr/bin/env bash
# The real program as a user meets it: a headless office with the sample
# workbook, the local stand-in of the quote service, and the windows answered
# with real key presses under a private X server (scripts/with-xvfb).
#
#   e2e.sh CASE      CASE: all | holdings | selection | identity | service-down
#
# Needs MARROWFEN_OFFICE (an office already listening) and MARROWFEN_BUILD.
# E2E_PROGRAM and E2E_SAMPLE_GENERATOR name other programs to run than the
# build's (tests/package runs the installed ones).
set -euo pipefail

CASE=$1
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${MARROWFEN_BUILD:?}
WORK=${E2E_WORK:-$BUILD/e2e}/$CASE
rm -rf "$WORK" && mkdir -p "$WORK"
PROGRAM=${E2E_PROGRAM:-$BUILD/marrowfen}
SAMPLE_GENERATOR=${E2E_SAMPLE_GENERATOR:-$BUILD/make-sample-workbook}
STANDIN_PID=

fail() {
  echo "FAIL ($CASE): $*" >&2
  [[ -f $WORK/windows.log ]] && echo "windows: $(tr '\n' ' ' <"$WORK/windows.log")" >&2
  [[ -f $WORK/stderr.txt ]] && echo "stderr: $(cat "$WORK/stderr.txt")" >&2
  exit 1
}
cleanup() { [[ -n $STANDIN_PID ]] && kill "$STANDIN_PID" 2>/dev/null || true; }
trap cleanup EXIT

cells() { "$BUILD/workbook-cells" "$@"; }

# A fresh sample workbook, open in the office and current.
open_sample() {
  "$SAMPLE_GENERATOR" "$WORK/book.ods" >/dev/null
  "$BUILD/uno-office-ctl" open "$WORK/book.ods"
}

start_standin() {
  "$BUILD/tools/market_standin" --data "$ROOT/tools/market-demo.json" --port 0 \
    --log "$WORK/requests.log" >"$WORK/standin.out" 2>&1 &
  STANDIN_PID=$!
  for _ in $(seq 50); do
    grep -q listening "$WORK/standin.out" 2>/dev/null && break
    sleep 0.1
  done
  MARKET_URL=$(grep -o 'http://127.0.0.1:[0-9]*' "$WORK/standin.out") || fail "stand-in did not start"
}

# Runs marrowfen with its windows answered (scripts/answer-windows) under a
# private X server of its own; the titles of the windows answered go to
# windows.log, the exit status to $STATUS. A start that cannot reach its
# fresh X server (seen now and then on shared machines; nothing has run yet
# then) is tried once more on a new server.
run_marrowfen() {
  local try
  for try in 1 2; do
    : >"$WORK/windows.log"
    STATUS=0
    env MARROWFEN_MARKET_URL="$MARKET_URL" "$@" "$ROOT/scripts/with-xvfb" \
      "$ROOT/scripts/answer-windows" "$WORK/windows.log" "$PROGRAM" \
      >"$WORK/stdout.txt" 2>"$WORK/stderr.txt" || STATUS=$?
    grep -q "could not connect to display" "$WORK/stderr.txt" || break
    echo "note: X server not reachable on try $try" >&2
  done
  [[ $STATUS == 124 ]] && fail "marrowfen did not end within a minute"
  return 0
}

expect_windows() {
  local got
  got=$(tr '\n' ' ' <"$WORK/windows.log")
  [[ $got == "$* " ]] || fail "windows: expected '$*', got '$got'"
}

expect_status() { [[ $STATUS == "$1" ]] || fail "exit status $STATUS, expected $1"; }

expect_cell() {  # SHEET ADDRESS VALUE (as workbook-cells get shows it)
  local got
  got=$(cells get "$1" "$2")
  [[ $got == "$3" ]] || fail "$1!$2 is $got, expected $3"
}

# The price column of a ticker's row, wherever the sort put it.
expect_price() {  # SHEET TICKER-COLUMN PRICE-COLUMN TICKER PRICE
  cells table "$1" "$2,$3" 5 | grep -qE "^ +$4 +$5 *$" ||
    fail "$1: $4 does not show $5: $(cells table "$1" "$2,$3" 5 | tr -s ' ' | tr '\n' '|')"
}

case $CASE in
  all)
    open_sample && start_standin
    run_marrowfen MY_NAME=all
    expect_status 0
    expect_windows 確認
    expect_price 売りウォッチ A C AAPL 245.55
    expect_price 買いウォッチ A C NVDA 134.25
    expect_price 買いウォッチ A E NVDA 75.61
    expect_price 損益管理 B G 7203.T 2765.5
    expect_price 損益管理 B AI VYM ETF
    expect_price 保有株管理 B U KO 0.0298
    [[ $(cells get 保有株管理 A2) =~ ^15[0-9](\.[0-9]{1,2})?$ ]] || fail "A2 holds no rate"
    [[ $(cells active) == 保有株管理 ]] || fail "the last sheet refreshed is not active"
    ;;
  holdings)
    open_sample && start_standin
    cells activate 保有株管理
    before=$(cells get 売りウォッチ C5)
    run_marrowfen MY_NAME=保有株管理
    expect_status 0
    expect_windows 確認
    expect_price 保有株管理 B G MSFT 408.21
    expect_cell 売りウォッチ C5 "$before"
    grep -q "quoteSummary/NVDA" "$WORK/requests.log" && fail "the buy list was refreshed"
    ;;
  selection)
    open_sample && start_standin
    before=$(cells get 保有株管理 G5)
    # Back from the run button into the options (at the last one), up to
    # 損益管理, select it, run.
    SELECT_KEYS="shift+Tab Up Up space Return" run_marrowfen
    expect_status 0
    expect_windows 更新選択 確認
    [[ $(cells active) == 損益管理 ]] || fail "損益管理 was not activated"
    expect_price 損益管理 B G AAPL 245.55
    expect_cell 保有株管理 G5 "$before"
    ;;
  identity)
    open_sample && start_standin
    cells new-blank
    run_marrowfen MY_NAME=all
    expect_status 0
    expect_windows 確認
    grep -q quoteSummary/AAPL "$WORK/requests.log" && fail "quotes were asked for"
    [[ $(cells get Sheet1 A2) == "(空)" ]] || fail "the blank workbook was written"
    ;;
  service-down)
    open_sample
    MARKET_URL=http://127.0.0.1:9  # nothing listens there
    before=$(cells get 保有株管理 A2)
    # The rate box, then choice 2 (保有株管理), whose first quote fails.
    SELECT_KEYS="shift+Tab Up Up Up space Return" run_marrowfen
    expect_status 0
    expect_windows 確認 更新選択 エラー 確認
    [[ $(cells active) == 保有株管理 ]] || fail "保有株管理 was not activated"
    expect_cell 保有株管理 A2 "$before"
    ;;
  *)
    fail "unknown case"
    ;;
esac
echo "ok ($CASE)"
