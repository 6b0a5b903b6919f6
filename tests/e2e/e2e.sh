#!/usr/bin/env bash
# The real program as a user meets it: a headless office with the sample
# workbook, the local stand-in of the quote service, and the windows answered
# with real key presses under a private X server (scripts/with-xvfb).
#
#   e2e.sh CASE      CASE: all | holdings | selection | identity | service-down
#                          | direct-failure | no-office | long-value | not-answering
#                          | responsive | guard | guard-box | failure-closing | closed | protected
#                          | desktop-all | desktop-basic-error | desktop-clicks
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
# The program's local clock at about noon, whatever the hour the tests run at:
# a snapshot is due then on every day of the week, so that the cases that
# look for a history row do not depend on it (between the US session's open
# and close no snapshot is due).
utc_hour=$(date -u +%H)
east=$(((12 - 10#$utc_hour + 24) % 24))
((east > 12)) && east=$((east - 24))
export TZ="NOON$((-east))"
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
  # A macro still held (logging_macros) goes on.
  rm -f "$WORK"/*.step
  stop_desktop_office
  return 0
}
trap cleanup EXIT

source "$ROOT/tests/e2e/lib.sh"

start_standin() {  # [STAND-IN OPTIONS...]
  "$BUILD/tools/market_standin" --data "$ROOT/tools/market-demo.json" --port 0 \
    --log "$WORK/requests.log" "$@" >"$WORK/standin.out" 2>&1 &
  STANDIN_PID=$!
  MARKET_URL=$(listening_url "$WORK/standin.out") || fail "stand-in did not start"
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

# marrowfen on the display the office shows its windows on; $E2E_BESIDE, when
# set, runs meanwhile (the user's clicks).
run_marrowfen_beside_office() {
  : >"$WORK/windows.log"
  STATUS=0
  local beside=
  if [[ -n ${E2E_BESIDE:-} ]]; then
    $E2E_BESIDE &
    beside=$!
  fi
  env "$@" MARROWFEN_MARKET_URL="$MARKET_URL" "$ROOT/scripts/answer-windows" \
    "$WORK/windows.log" "$PROGRAM" >"$WORK/stdout.txt" 2>"$WORK/stderr.txt" || STATUS=$?
  [[ -n $beside ]] && { wait "$beside" || fail "the user's action failed: $E2E_BESIDE"; }
  [[ $STATUS == 124 ]] && fail "marrowfen did not end within a minute"
  return 0
}

office_window_shown() {  # TITLE-PATTERN
  [[ -n $(xdotool search --onlyvisible --name "$1" 2>/dev/null) ]]
}

# The sample's macros, each of which adds its name to LOG once its work is
# done: which macros ran, how often, and a moment to act on. While LOG.step
# exists, each then waits until LOG.go holds as many lines as LOG does, or
# until LOG.step is removed (a minute at most): the test holds the run there
# for as long as it needs and lets it go on (tests/e2e/after), whatever the
# speed of the machine. The office answers other calls meanwhile.
logging_macros() {  # OUT.bas LOG
  awk -v trace="$2" '
    /^Option Explicit/ {
      print; print ""
      print "Private Function 行数(ファイル As String) As Long"
      print "  Dim n As Integer, s As String, c As Long"
      print "  If FileExists(ファイル) Then"
      print "    n = FreeFile"
      print "    Open ファイル For Input As #n"
      print "    Do While Not EOF(n)"
      print "      Line Input #n, s"
      print "      c = c + 1"
      print "    Loop"
      print "    Close #n"
      print "  End If"
      print "  行数 = c"
      print "End Function"
      print ""
      print "Private Sub 記録(名前 As String)"
      print "  Dim n As Integer, k As Long, i As Long"
      print "  n = FreeFile"
      print "  Open \"" trace "\" For Append As #n"
      print "  Print #n, 名前"
      print "  Close #n"
      print "  k = 行数(\"" trace "\")"
      print "  For i = 1 To 1200"
      print "    If Not FileExists(\"" trace ".step\") Then Exit Sub"
      print "    If 行数(\"" trace ".go\") >= k Then Exit Sub"
      print "    Wait 50"
      print "  Next"
      print "End Sub"
      next
    }
    /^  py[^ ]+ = ""$/ { print "  記録(\"" $1 "\")" }
    { print }' "$ROOT/tools/make-sample-workbook/macros.bas" >"$1"
  grep -q '記録("py保有株管理ソート")' "$1" || fail "the macros do not log themselves"
}

# The run's macros held from now on (logging_macros), with an empty LOG. A
# run held so is given $HELD, so that the notice of a call that does not
# return does not come however long the test holds it.
HELD=MARROWFEN_NOTICE_AFTER_MS=600000
hold_macros() {  # LOG
  : >"$1"
  rm -f "$1.go"
  touch "$1.step"
}

# The rows of the sheet's list from row 5, as text, to compare before and after.
list_of() {  # SHEET COLUMNS [WORKBOOK-FILE]
  cells ${3:+--book "$3"} table "$1" "$2" 5
}

# What a run could write in a workbook: the quote sheets and the histories' ends.
snapshot() {  # WORKBOOK-FILE
  local sheet
  for sheet in 売りウォッチ 買いウォッチ; do
    cells --book "$1" get "$sheet" A2 B2 && list_of "$sheet" A,C,D,E,F "$1"
  done
  for sheet in 損益管理 保有株管理; do
    cells --book "$1" get "$sheet" A2 && list_of "$sheet" B,D,E,G,U,X,AI "$1"
  done
  cells --book "$1" last 資産推移 C && cells --book "$1" last 個別株推移 A
}

# How many times the stand-in was asked for the quote of SYMBOL.
quote_requests() { grep -c "quoteSummary/$1[?]" "$WORK/requests.log" || true; }

# Two starts of marrowfen on one display, as a button clicked twice: the
# second while the first is held after its first macro (logging_macros, its
# log in $WORK/macros.log), so while the first holds its workbook's guard;
# the first goes on once the second has ended. Each one's windows, output
# and exit status in $WORK/runN.windows, .stdout, .stderr, .status.
run_twice() {  # ENV...
  cat >"$WORK/twice.sh" <<'TWICE'
start() {  # N
  "$ROOT/scripts/answer-windows" "$WORK/run$1.windows" "$PROGRAM" >"$WORK/run$1.stdout" \
    2>"$WORK/run$1.stderr"
  echo $? >"$WORK/run$1.status"
}
if [[ $# == 1 ]]; then
  start "$1"
  exit
fi
: >"$WORK/run1.windows"
: >"$WORK/run2.windows"
start 1 &
"$ROOT/tests/e2e/after" "$WORK/macros.log" 1 bash "$WORK/twice.sh" 2
wait
TWICE
  hold_macros "$WORK/macros.log"
  env MARROWFEN_MARKET_URL="$MARKET_URL" ROOT="$ROOT" WORK="$WORK" PROGRAM="$PROGRAM" "$@" \
    "$ROOT/scripts/with-xvfb" bash "$WORK/twice.sh"
  [[ -f $WORK/run1.status ]] || fail "the first start did not end"
  [[ -f $WORK/run2.status ]] || fail "the second start was not made: the first did not reach its macros"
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

# The price column of a ticker's row, wherever the sort put it; in the
# current workbook or the one open from WORKBOOK-FILE.
expect_price() {  # SHEET TICKER-COLUMN PRICE-COLUMN TICKER PRICE [WORKBOOK-FILE]
  list_of "$1" "$2,$3" "${6:-}" | grep -qE "^ +$4 +$5 *$" ||
    fail "$1: $4 does not show $5: $(list_of "$1" "$2,$3" "${6:-}" | tr -s ' ' | tr '\n' '|')"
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
    # never with 終了しました; the list's events are back on.
    open_sample && start_standin --fail quote=500
    cells activate 買いウォッチ
    run_marrowfen MY_NAME=買いウォッチ
    expect_status 1
    expect_windows エラー
    grep -q "^marrowfen: 「NVDA」の株価情報を取得できません: .*500" "$WORK/stderr.txt" ||
      fail "no failure line on standard error"
    expect_cell 買いウォッチ B2 '"有効"'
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
    # The macro the buy list's refresh calls first does not return (held
    # until the program has ended): the notice names it, and 中止 ends the
    # program, leaving the office running.
    logging_macros "$WORK/macros.bas" "$WORK/macros.log"
    "$SAMPLE_GENERATOR" "$WORK/book.ods" --macros "$WORK/macros.bas" >/dev/null
    "$BUILD/uno-office-ctl" open "$WORK/book.ods"
    start_standin
    cells activate 買いウォッチ
    buying=$(cells get 買いウォッチ C5)
    hold_macros "$WORK/macros.log"
    run_marrowfen MARROWFEN_NOTICE_AFTER_MS=1500 MY_NAME=買いウォッチ
    rm -f "$WORK/macros.log.step"
    [[ $(cat "$WORK/macros.log") == py買いイベント停止 ]] ||
      fail "macros run: $(tr '\n' ' ' <"$WORK/macros.log")"
    expect_status 1
    expect_windows 応答待ち
    grep -q "中止しました（待っていた処理: マクロ「py買いイベント停止」" "$WORK/stderr.txt" ||
      fail "no line saying what was waited for"
    # The office goes on and the list is as it was.
    expect_cell 買いウォッチ C5 "$buying"
    ;;
  responsive)
    # The run held in its first macro, for as long as the probe needs: the
    # progress window, wiped while the run waits, draws itself again.
    logging_macros "$WORK/macros.bas" "$WORK/macros.log"
    "$SAMPLE_GENERATOR" "$WORK/book.ods" --macros "$WORK/macros.bas" >/dev/null
    "$BUILD/uno-office-ctl" open "$WORK/book.ods"
    start_standin
    hold_macros "$WORK/macros.log"
    E2E_BESIDE="$ROOT/tests/e2e/probe-progress $WORK/probe.txt $WORK/macros.log.step" \
      run_marrowfen "$HELD" MY_NAME=all
    expect_status 0
    expect_windows 確認
    mean=$(cat "$WORK/probe.txt" 2>/dev/null || echo none)
    [[ $mean =~ ^[0-9.]+$ ]] || fail "the progress window was not seen ($mean)"
    awk -v m="$mean" 'BEGIN { exit !(m > 0.5) }' ||
      fail "the progress window stayed black after it was wiped (mean brightness $mean)"
    ;;
  guard-box)
    # The button clicked again while the first run's completion box is still
    # up (answered once the second run has ended): the first run's work is
    # done, so a new run starts and refreshes.
    open_sample && start_standin
    env MARROWFEN_MARKET_URL="$MARKET_URL" MY_NAME=all "$ROOT/scripts/with-xvfb" bash -c '
      : >"$2/run1.windows"
      : >"$2/run2.windows"
      ANSWER_BOX_AFTER="$2/run2.status" "$1/scripts/answer-windows" "$2/run1.windows" "$3" \
        >"$2/run1.stdout" 2>"$2/run1.stderr" &
      first=$!
      for _ in $(seq 300); do
        grep -q 確認 "$2/run1.windows" && break
        sleep 0.1
      done
      "$1/scripts/answer-windows" "$2/run2.windows" "$3" >"$2/run2.stdout" 2>"$2/run2.stderr"
      echo $? >"$2/run2.status"
      wait "$first"
      echo $? >"$2/run1.status"' box "$ROOT" "$WORK" "$PROGRAM"
    [[ $(cat "$WORK/run1.status") == 0 ]] || fail "the first run: $(cat "$WORK/run1.stderr")"
    [[ $(cat "$WORK/run2.status") == 0 ]] || fail "the second run was refused: $(cat "$WORK/run2.stderr")"
    [[ $(tr '\n' ' ' <"$WORK/run2.windows") == "確認 " ]] ||
      fail "the second run's windows: $(tr '\n' ' ' <"$WORK/run2.windows")"
    ;;
  guard)
    # The profit-and-loss refresh started twice on one workbook, as a button
    # clicked twice, the second while the first runs: the first runs, the
    # second touches nothing (no workbook macro, no ticker asked for, no
    # cell) and says why, status 1.
    logging_macros "$WORK/macros.bas" "$WORK/macros.log"
    "$SAMPLE_GENERATOR" "$WORK/book.ods" --macros "$WORK/macros.bas" >/dev/null
    "$BUILD/uno-office-ctl" open "$WORK/book.ods"
    start_standin
    cells activate 損益管理
    history=$(cells last 個別株推移 A)
    run_twice "$HELD" MY_NAME=損益管理
    statuses="$(cat "$WORK/run1.status") $(cat "$WORK/run2.status")"
    [[ $statuses == "0 1" ]] || fail "exit statuses $statuses, expected 0 and 1"
    ran=1 refused=2
    [[ $(tr '\n' ' ' <"$WORK/run$ran.windows") == "確認 " ]] ||
      fail "the run's windows: $(tr '\n' ' ' <"$WORK/run$ran.windows")"
    [[ $(tr '\n' ' ' <"$WORK/run$refused.windows") == "エラー " ]] ||
      fail "the refused start's windows: $(tr '\n' ' ' <"$WORK/run$refused.windows")"
    grep -q "このブックは、いま別の Marrowfen が更新しています" "$WORK/run$refused.stderr" ||
      fail "the refused start does not say why: $(cat "$WORK/run$refused.stderr")"
    for symbol in AAPL MSFT 7203.T; do
      [[ $(quote_requests "$symbol") == 1 ]] ||
        fail "$symbol was asked for $(quote_requests "$symbol") times"
    done
    for macro in py損益管理フィルタ解除 py損益管理自動計算解除 py損益管理ソート2 py損益管理ソート py個別株; do
      [[ $(grep -c "^$macro\$" "$WORK/macros.log") == 1 ]] ||
        fail "macros run: $(tr '\n' ' ' <"$WORK/macros.log")"
    done
    (($(cells last 個別株推移 A) == history + 9)) ||
      fail "the position history got $(($(cells last 個別株推移 A) - history)) rows, not one set of 9"
    # A run killed mid-way (held after its second macro) leaves the guard
    # free for the next start.
    hold_macros "$WORK/macros.log"
    env MARROWFEN_MARKET_URL="$MARKET_URL" "$HELD" MY_NAME=損益管理 "$ROOT/scripts/with-xvfb" bash -c \
      '"$1" & echo $! >"$2/killed.pid"; wait' killed "$PROGRAM" "$WORK" >/dev/null 2>&1 &
    killed_run=$!
    "$ROOT/tests/e2e/after" "$WORK/macros.log" 2 bash -c 'kill -KILL "$(cat "$1")"' kill \
      "$WORK/killed.pid" || fail "the run to kill did not reach its second macro"
    wait "$killed_run" || true
    run_marrowfen MY_NAME=損益管理
    expect_status 0
    expect_windows 確認
    ;;
  failure-closing)
    # A delisted ticker (the stand-in answers 404 for it) in the middle of
    # each kind of list: the rows before it are written, nothing after it,
    # the sheet's closing macro runs after the failure (the watch list's
    # events back on; the position sheets' sort, which turns calculation back
    # on), and no snapshot is recorded.
    open_sample && start_standin
    cells set 買いウォッチ A7 DELISTED
    below=$(cells get 買いウォッチ C8 C9)
    cells activate 買いウォッチ
    run_marrowfen MY_NAME=買いウォッチ
    expect_status 1
    expect_windows エラー
    grep -q "DELISTED" "$WORK/stderr.txt" || fail "the failure does not name the ticker"
    expect_cell 買いウォッチ B2 '"有効"'
    expect_price 買いウォッチ A C GOOGL 176.4
    [[ $(cells get 買いウォッチ C8 C9) == "$below" ]] || fail "rows after the failure were written"
    # The walk takes the rows as the opening sort leaves them: the largest
    # position in yen first (VTI), MSFT's row (now DELISTED) second, the
    # closed one last. The closing sort may change the order again.
    for sheet in 保有株管理 損益管理; do
      # The cells either refresh writes (損益管理's X is a formula of the rate).
      written=B,D,E,G,U,X
      [[ $sheet == 損益管理 ]] && written=B,G,AI
      cells set "$sheet" B6 DELISTED
      assets=$(cells last 資産推移 C) positions=$(cells last 個別株推移 A)
      below=$(list_of "$sheet" "$written" | grep -v -e VTI -e DELISTED | sort)
      cells activate "$sheet"
      run_marrowfen MY_NAME="$sheet"
      expect_status 1
      expect_windows エラー
      expect_price "$sheet" B G VTI 298.6
      [[ $(list_of "$sheet" "$written" | grep -v -e VTI -e DELISTED | sort) == "$below" ]] ||
        fail "$sheet: rows after the failure were written"
      [[ $(cells calculation) == 自動 ]] || fail "$sheet: calculation was left off"
      [[ $(cells last 資産推移 C) == "$assets" && $(cells last 個別株推移 A) == "$positions" ]] ||
        fail "$sheet: a snapshot was recorded after the failure"
    done
    ;;
  closed)
    # The workbook closed during a full refresh right after its first, second
    # and third macro (the run held there until it is closed): the error box
    # says that the workbook was closed, status 1, soon after the close (15 s
    # at most: no wait runs out first); no crash, and the office goes on.
    logging_macros "$WORK/macros.bas" "$WORK/macros.log"
    "$SAMPLE_GENERATOR" "$WORK/sample.ods" --macros "$WORK/macros.bas" >/dev/null
    start_standin
    for n in 1 2 3; do
      cp "$WORK/sample.ods" "$WORK/book$n.ods"
      "$BUILD/uno-office-ctl" open "$WORK/book$n.ods"
      hold_macros "$WORK/macros.log"
      rm -f "$WORK/closed-at"
      E2E_BESIDE="$ROOT/tests/e2e/close-after $WORK/macros.log $n $WORK/book$n.ods $WORK/closed-at" \
        run_marrowfen "$HELD" MY_NAME=all
      ended=$(date +%s.%N)
      expect_status 1
      expect_windows エラー
      grep -q "ブックが閉じられたため" "$WORK/stderr.txt" ||
        fail "closed after macro $n: $(cat "$WORK/stderr.txt")"
      [[ -s $WORK/closed-at ]] || fail "the workbook was not closed after macro $n"
      took=$(awk -v a="$(cat "$WORK/closed-at")" -v b="$ended" 'BEGIN { print b - a }')
      awk -v t="$took" 'BEGIN { exit !(t < 15) }' || fail "closed after macro $n: ended $took s later"
    done
    "$BUILD/uno-office-ctl" wait 1 || fail "the office does not answer any more"
    ;;
  protected)
    # The holdings sheet protected with the cells it writes unlocked (the rate
    # A2 and the positions B5:X30): refreshed. With its prices' column G
    # locked: refused before anything changes.
    open_sample && start_standin
    cells protect 保有株管理 A2 B5:X30
    cells activate 保有株管理
    run_marrowfen MY_NAME=保有株管理
    expect_status 0
    expect_windows 確認
    expect_price 保有株管理 B G MSFT 408.21
    open_sample
    cells protect 保有株管理 A2 B5:F30 H5:X30
    cells activate 保有株管理
    before=$(cells get 保有株管理 A2 && list_of 保有株管理 B,G,U)
    run_marrowfen MY_NAME=保有株管理
    expect_status 1
    expect_windows エラー
    grep -q "シート「保有株管理」は保護されているため" "$WORK/stderr.txt" ||
      fail "no refusal: $(cat "$WORK/stderr.txt")"
    [[ $(cells get 保有株管理 A2 && list_of 保有株管理 B,G,U) == "$before" ]] ||
      fail "the protected sheet changed"
    ;;
  desktop-clicks)
    # The user goes on working in the office during a run, which stays on its
    # own workbook and sheet: another sheet clicked during a direct route, and
    # another workbook (a copy with the same sheets) brought to the front
    # during a full refresh. Each comes while the run is held after its first
    # macro (logging_macros), so after the run has taken its workbook and
    # sheet and before it ends; any moment of the run would do.
    logging_macros "$WORK/macros.bas" "$WORK/macros.log"
    "$SAMPLE_GENERATOR" "$WORK/book.ods" --macros "$WORK/macros.bas" >/dev/null
    cp "$WORK/book.ods" "$WORK/copy.ods"
    start_standin
    start_desktop_office "$WORK/book.ods"
    book=(--book "$WORK/book.ods")
    cells "${book[@]}" activate 保有株管理
    profit=$(list_of 損益管理 B,G,X,AI "$WORK/book.ods")
    assets=$(cells "${book[@]}" last 資産推移 C) positions=$(cells "${book[@]}" last 個別株推移 A)
    hold_macros "$WORK/macros.log"
    E2E_BESIDE="$ROOT/tests/e2e/after $WORK/macros.log 1 $BUILD/workbook-cells --book $WORK/book.ods activate 損益管理" \
      run_marrowfen_beside_office "$HELD" MY_NAME=保有株管理
    expect_status 0
    expect_windows 確認
    expect_price 保有株管理 B G MSFT 408.21 "$WORK/book.ods"
    [[ $(list_of 損益管理 B,G,X,AI "$WORK/book.ods") == "$profit" ]] || fail "損益管理 was written"
    (($(cells "${book[@]}" last 資産推移 C) == assets + 1)) || fail "no asset history row"
    [[ $(cells "${book[@]}" last 個別株推移 A) == "$positions" ]] ||
      fail "the position history was written"

    "$BUILD/uno-office-ctl" show "$WORK/copy.ods"
    copy=$(snapshot "$WORK/copy.ods")
    "$BUILD/uno-office-ctl" show "$WORK/book.ods"
    hold_macros "$WORK/macros.log"
    E2E_BESIDE="$ROOT/tests/e2e/after $WORK/macros.log 1 $BUILD/uno-office-ctl show $WORK/copy.ods" \
      run_marrowfen_beside_office "$HELD" MY_NAME=all
    expect_status 0
    expect_windows 確認
    # The copy stayed in front: the run's sheets were selected in their own
    # window, behind it.
    [[ $(cells identity) == */copy.ods ]] || fail "the copy is not in front: $(cells identity)"
    [[ $(snapshot "$WORK/copy.ods") == "$copy" ]] || fail "the copy was written"
    expect_price 売りウォッチ A C AAPL 245.55 "$WORK/book.ods"
    expect_price 買いウォッチ A C NVDA 134.25 "$WORK/book.ods"
    expect_price 損益管理 B G 7203.T 2765.5 "$WORK/book.ods"
    expect_price 保有株管理 B G KO 68.55 "$WORK/book.ods"
    ;;
  *)
    fail "unknown case"
    ;;
esac
echo "ok ($CASE)"
