#!/usr/bin/env bash
# The real program as a user meets it: a headless office with the sample
# workbook, the local stand-in of the quote service, and the windows answered
# with real key presses under a private X server (scripts/with-xvfb).
#
#   e2e.sh CASE      CASE: all | holdings | selection | identity | service-down
#                          | direct-failure | no-office | long-value | not-answering
#                          | responsive | desktop-all | desktop-basic-error
#
# The desktop cases run the desktop LibreOffice (libreoffice-calc) with its
# windows on a private X server, started as the README tells users, and the
# program on the same display.
#
# Needs MARROWFEN_OFFICE (an office already listening; the desktop cases make
# their workbooks with it) and MARROWFEN_BUILD. E2E_PROGRAM and
# E2E_SAMPLE_GENERATOR name other programs to run than the build's
# (tests/package runs the installed ones).
set -euo pipefail

CASE=$1
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${MARROWFEN_BUILD:?}
WORK=${E2E_WORK:-$BUILD/e2e}/$CASE
PROGRAM=${E2E_PROGRAM:-$BUILD/marrowfen}
SAMPLE_GENERATOR=${E2E_SAMPLE_GENERATOR:-$BUILD/make-sample-workbook}
STANDIN_PID=
DESKTOP_PID=

# A desktop case runs itself again on a private X server, which it shares
# with the office it starts.
if [[ $CASE == desktop-* && -z ${E2E_ON_DISPLAY:-} ]]; then
  if ! dpkg-query -W -f='${Status}' libreoffice-calc 2>/dev/null | grep -q "install ok installed"; then
    echo "skipped: the desktop LibreOffice (libreoffice-calc, see scripts/deps.txt) is not installed"
    exit 77
  fi
  rm -rf "$WORK" && mkdir -p "$WORK"
  E2E_ON_DISPLAY=1 exec "$ROOT/scripts/with-xvfb" "$0" "$CASE"
fi
[[ -n ${E2E_ON_DISPLAY:-} ]] || { rm -rf "$WORK" && mkdir -p "$WORK"; }

fail() {
  echo "FAIL ($CASE): $*" >&2
  [[ -f $WORK/windows.log ]] && echo "windows: $(tr '\n' ' ' <"$WORK/windows.log")" >&2
  [[ -f $WORK/stderr.txt ]] && echo "stderr: $(cat "$WORK/stderr.txt")" >&2
  exit 1
}
cleanup() {
  [[ -n $STANDIN_PID ]] && kill "$STANDIN_PID" 2>/dev/null
  stop_desktop_office
  return 0
}
trap cleanup EXIT

cells() { "$BUILD/workbook-cells" "$@"; }

# A fresh sample workbook, open in the office and current.
open_sample() {
  "$SAMPLE_GENERATOR" "$WORK/book.ods" >/dev/null
  "$BUILD/uno-office-ctl" open "$WORK/book.ods"
}

start_standin() {  # [STAND-IN OPTIONS...]
  "$BUILD/tools/market_standin" --data "$ROOT/tools/market-demo.json" --port 0 \
    --log "$WORK/requests.log" "$@" >"$WORK/standin.out" 2>&1 &
  STANDIN_PID=$!
  for _ in $(seq 50); do
    grep -q listening "$WORK/standin.out" 2>/dev/null && break
    sleep 0.1
  done
  MARKET_URL=$(grep -o 'http://127.0.0.1:[0-9]*' "$WORK/standin.out") || fail "stand-in did not start"
}

# Runs marrowfen with its windows answered (scripts/answer-windows) under a
# private X server of its own; the titles of the windows answered go to
# windows.log (their sizes to windows.log.sizes), the exit status to $STATUS;
# $E2E_BESIDE, when set, runs on the same display meanwhile. A start that cannot reach its
# fresh X server (seen now and then on shared machines; nothing has run yet
# then) is tried once more on a new server.
run_marrowfen() {
  local try
  for try in 1 2; do
    : >"$WORK/windows.log"
    STATUS=0
    : >"$WORK/windows.log.sizes"
    env MARROWFEN_MARKET_URL="$MARKET_URL" "$@" "$ROOT/scripts/with-xvfb" \
      bash -c '[[ -n ${E2E_BESIDE:-} ]] && $E2E_BESIDE & exec "$@"' beside \
      "$ROOT/scripts/answer-windows" "$WORK/windows.log" "$PROGRAM" \
      >"$WORK/stdout.txt" 2>"$WORK/stderr.txt" || STATUS=$?
    grep -q "could not connect to display" "$WORK/stderr.txt" || break
    echo "note: X server not reachable on try $try" >&2
  done
  [[ $STATUS == 124 ]] && fail "marrowfen did not end within a minute"
  return 0
}

# The desktop LibreOffice, started as the README tells users, with a private
# profile (nothing of the user's is touched) and umask 077, on a pipe of its
# own; MARROWFEN_OFFICE names it from then on. Returns once WORKBOOK is open
# and current. Opening a workbook with macros shows the macro-security warning
# ("Warning": the document's own macros are disabled), which holds the
# loading until it is answered: it is answered with Return, as a user would.
# (A first start also shows the tip of the day, which holds nothing.)
start_desktop_office() {  # WORKBOOK
  local pipe="marrowfen-e2e-desktop-$$"
  (
    umask 077
    exec setsid soffice --calc "-env:UserInstallation=file://$WORK/profile" \
      "--accept=pipe,name=$pipe;urp;" "$1" </dev/null >"$WORK/soffice.log" 2>&1
  ) &
  DESKTOP_PID=$!
  export MARROWFEN_OFFICE=pipe,name=$pipe
  "$BUILD/uno-office-ctl" wait 60 || fail "the desktop office does not answer"
  for _ in $(seq 300); do
    [[ $(cells active 2>/dev/null) == 取引履歴 ]] && return 0
    for id in $(xdotool search --onlyvisible --name '^(Warning|警告)$' 2>/dev/null); do
      echo Warning >>"$WORK/office-windows.log"
      xdotool windowfocus --sync "$id" key Return 2>/dev/null || true
    done
    sleep 0.2
  done
  fail "the workbook did not open in the desktop office: $(cat "$WORK/soffice.log")"
}

# Its process group (setsid made the launcher its leader): a UNO terminate
# would stop at the office's question whether to save the changed workbook.
stop_desktop_office() {
  [[ -n $DESKTOP_PID ]] || return 0
  kill -KILL -- "-$DESKTOP_PID" 2>/dev/null
  wait "$DESKTOP_PID" 2>/dev/null || true
  DESKTOP_PID=
}

# marrowfen on the display the office shows its windows on.
run_marrowfen_beside_office() {
  : >"$WORK/windows.log"
  STATUS=0
  env "$@" MARROWFEN_MARKET_URL="$MARKET_URL" "$ROOT/scripts/answer-windows" \
    "$WORK/windows.log" "$PROGRAM" >"$WORK/stdout.txt" 2>"$WORK/stderr.txt" || STATUS=$?
  [[ $STATUS == 124 ]] && fail "marrowfen did not end within a minute"
  return 0
}

office_window_shown() {  # TITLE-PATTERN
  [[ -n $(xdotool search --onlyvisible --name "$1" 2>/dev/null) ]]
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
  desktop-all)
    # The sample workbook opened in the desktop office as users open theirs,
    # and the full refresh chosen in the selection window.
    "$SAMPLE_GENERATOR" "$WORK/book.ods" >/dev/null
    start_standin
    start_desktop_office "$WORK/book.ods"
    # The office said the workbook's macros are disabled; the refresh runs them all the same.
    grep -q Warning "$WORK/office-windows.log" 2>/dev/null || fail "no macro-security warning was shown"
    run_marrowfen_beside_office -u MY_NAME
    expect_status 0
    expect_windows 更新選択 確認
    expect_price 保有株管理 B G MSFT 408.21
    expect_price 損益管理 B G 7203.T 2765.5
    expect_price 買いウォッチ A C NVDA 134.25
    expect_price 売りウォッチ A C AAPL 245.55
    ;;
  desktop-basic-error)
    # An untrapped division by zero in the macro that the buy list's refresh
    # calls first (the full refresh goes: sell list, buy list, profit and
    # loss, holdings): the run stops there with the Basic error; neither the
    # macro that would restart the buy list's event nor anything after runs.
    awk '/^Function py買いイベント停止/ { inside = 1 }
         inside && /On Error GoTo Failed/ { print "  Dim zero As Integer"; next }
         inside && /イベント状態\("買いウォッチ", "停止中"\)/ { print; print "  py買いイベント停止 = 1 / zero"; next }
         /^End Function/ { inside = 0 }
         { print }' "$ROOT/tools/make-sample-workbook/macros.bas" >"$WORK/macros.bas"
    grep -q "1 / zero" "$WORK/macros.bas" || fail "the division was not put into the macro"
    "$SAMPLE_GENERATOR" "$WORK/book.ods" --macros "$WORK/macros.bas" >/dev/null
    start_standin
    start_desktop_office "$WORK/book.ods"
    buying=$(cells get 買いウォッチ C5)
    holding=$(cells get 保有株管理 G5)
    run_marrowfen_beside_office MY_NAME=all
    expect_status 1
    expect_windows エラー
    grep -q "マクロ「py買いイベント停止」の実行中に Basic のエラーが発生しました（.*Division by zero" \
      "$WORK/stderr.txt" || fail "no Basic error reported"
    expect_price 売りウォッチ A C AAPL 245.55
    expect_cell 買いウォッチ B2 '"停止中"'
    expect_cell 買いウォッチ C5 "$buying"
    expect_cell 保有株管理 G5 "$holding"
    # The office's own error box was closed; its Basic IDE shows the line.
    office_window_shown ' - LibreOffice Basic$' || fail "the Basic IDE is not shown"
    office_window_shown '^(Error|エラー)$' && fail "the office's error box is still open"
    ;;
  direct-failure)
    # A direct route's failure, which no window of the run reports: it ends
    # in the error box, with the same line on standard error and status 1,
    # never with 終了しました.
    open_sample && start_standin --fail quote=500
    cells activate 買いウォッチ
    run_marrowfen MY_NAME=買いウォッチ
    expect_status 1
    expect_windows エラー
    grep -q "^marrowfen: 「NVDA」の株価情報を取得できません: .*500" "$WORK/stderr.txt" ||
      fail "no failure line on standard error"
    ;;
  no-office)
    # Nothing listens where the program looks for the office.
    start_standin
    run_marrowfen MARROWFEN_OFFICE="pipe,name=marrowfen-e2e-nobody-$$" MY_NAME=all
    expect_status 1
    expect_windows エラー
    grep -q "^marrowfen: LibreOffice に接続できませんでした" "$WORK/stderr.txt" ||
      fail "no connection failure on standard error"
    ;;
  long-value)
    # A ticker of 100,000 characters: the failure names an excerpt of it, and
    # the box fits the screen.
    open_sample && start_standin
    cells activate 買いウォッチ
    cells set 買いウォッチ A5 "$(head -c 100000 /dev/zero | tr '\0' X)"
    run_marrowfen MY_NAME=買いウォッチ
    expect_status 1
    expect_windows エラー
    read -r _ width height < <(grep '^エラー ' "$WORK/windows.log.sizes") || fail "no size of the box"
    ((width <= 1920 && height <= 1080)) || fail "the box is ${width}x${height}"
    (($(wc -c <"$WORK/stderr.txt") < 2000)) || fail "standard error holds the whole value"
    grep -q "XXX…" "$WORK/stderr.txt" || fail "no excerpt of the value"
    ;;
  not-answering)
    # The macro the buy list's refresh calls first keeps the office busy: the
    # notice names it, and 中止 ends the program, leaving the office running.
    awk '/^Function py買いイベント停止/ { print; print "  Wait 8000"; next } { print }' \
      "$ROOT/tools/make-sample-workbook/macros.bas" >"$WORK/macros.bas"
    "$SAMPLE_GENERATOR" "$WORK/book.ods" --macros "$WORK/macros.bas" >/dev/null
    "$BUILD/uno-office-ctl" open "$WORK/book.ods"
    start_standin
    cells activate 買いウォッチ
    buying=$(cells get 買いウォッチ C5)
    run_marrowfen MARROWFEN_NOTICE_AFTER_MS=1500 MY_NAME=買いウォッチ
    expect_status 1
    expect_windows 応答待ち
    grep -q "中止しました（待っていた処理: マクロ「py買いイベント停止」" "$WORK/stderr.txt" ||
      fail "no line saying what was waited for"
    # The office goes on (this waits for the macro to end) and the list is as it was.
    expect_cell 買いウォッチ C5 "$buying"
    ;;
  responsive)
    # A slow service keeps the run going for seconds: the progress window,
    # wiped while it runs, draws itself again.
    open_sample && start_standin --latency-ms 400
    E2E_BESIDE="$ROOT/tests/e2e/probe-progress $WORK/probe.txt" run_marrowfen MY_NAME=all
    expect_status 0
    expect_windows 確認
    mean=$(cat "$WORK/probe.txt" 2>/dev/null || echo none)
    [[ $mean =~ ^[0-9.]+$ ]] || fail "the progress window was not seen ($mean)"
    awk -v m="$mean" 'BEGIN { exit !(m > 0.5) }' ||
      fail "the progress window stayed black after it was wiped (mean brightness $mean)"
    ;;
  *)
    fail "unknown case"
    ;;
esac
echo "ok ($CASE)"
