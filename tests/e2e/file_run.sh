#!/usr/bin/env bash
# The refresh of a named workbook file with nobody at the screen
# (marrowfen --workbook), as a timer starts it: no display, the stand-in of
# the quote service, and the user's office either absent or holding the file.
#
#   file_run.sh CASE   CASE: no-office | open-clean | open-edited | failure
#                            | foreign-lock | excel-format | killed | guard
#                            | late-service | other-office | user-opens
#
# A run tries again after a failure that may pass (30 s later, then longer):
# the cases that look at a refusal itself run with --once.
#
# Needs MARROWFEN_OFFICE (the shared headless office of the e2e tests, which
# plays the user's office) and MARROWFEN_BUILD.
set -euo pipefail

CASE=$1
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${MARROWFEN_BUILD:?}
WORK=${E2E_WORK:-$BUILD/e2e}/file-$CASE
PROGRAM=${E2E_PROGRAM:-$BUILD/marrowfen}
SAMPLE_GENERATOR=${E2E_SAMPLE_GENERATOR:-$BUILD/make-sample-workbook}
USERS_OFFICE=$MARROWFEN_OFFICE
NO_OFFICE="pipe,name=marrowfen-e2e-nobody-$$"
STANDIN_PID=
rm -rf "$WORK" && mkdir -p "$WORK"
BOOK="$WORK/ポートフォリオ 100%.ods"

fail() {
  echo "FAIL (file-$CASE): $*" >&2
  [[ -f $WORK/stderr.txt ]] && echo "stderr: $(cat "$WORK/stderr.txt")" >&2
  exit 1
}
cleanup() {
  [[ -n $STANDIN_PID ]] && kill -CONT "$STANDIN_PID" 2>/dev/null && kill "$STANDIN_PID" 2>/dev/null
  "$BUILD/uno-office-ctl" close "$BOOK" >/dev/null 2>&1 || true
  return 0
}
trap cleanup EXIT

source "$ROOT/tests/e2e/lib.sh"
sum() { sha256sum "$1" | cut -d' ' -f1; }
# The private office a run starts lives in a folder under TMPDIR, which the
# runs here get a folder of their own for: its processes and files are told
# apart from the other tests' offices.
export TMPDIR="$WORK/tmp"
mkdir -p "$TMPDIR"
offices() { pgrep -c -f -- "$TMPDIR" || true; }

start_standin() {  # DATA [STAND-IN OPTIONS...]
  local data=$1
  shift
  "$BUILD/tools/market_standin" --data "$data" --port 0 --log "$WORK/requests.log" "$@" \
    >"$WORK/standin.out" 2>&1 &
  STANDIN_PID=$!
  MARKET_URL=$(listening_url "$WORK/standin.out") || fail "stand-in did not start"
}

# The run as a timer starts it: no display (a failure has no box to show),
# the office named by OFFICE; its status in $STATUS.
run_file() {  # OFFICE [PATH [OPTIONS...]]
  local office=$1 path=${2:-$BOOK}
  shift $(($# < 2 ? $# : 2))
  STATUS=0
  env -u DISPLAY -u WAYLAND_DISPLAY MARROWFEN_OFFICE="$office" MARROWFEN_MARKET_URL="$MARKET_URL" \
    timeout 300 "$PROGRAM" --workbook "$path" "$@" >"$WORK/stdout.txt" 2>"$WORK/stderr.txt" ||
    STATUS=$?
  [[ $STATUS == 124 ]] && fail "the run did not end within 5 minutes"
  return 0
}

# The same in the background, its status left in $WORK/status when it ends.
start_file_run() {  # OFFICE
  (
    run_file "$1"
    echo "$STATUS" >"$WORK/status"
  ) &
  RUN_PID=$!
}

# Waits (up to TIMEOUT seconds, a guard against a hang) until FILE holds PATTERN.
wait_for_text() {  # FILE PATTERN TIMEOUT
  for _ in $(seq $(($3 * 10))); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "'$2' did not appear in $1 within $3 s: $(cat "$1" 2>/dev/null)"
}

# Ends the background run, within TIMEOUT seconds, its status in $STATUS.
finish_file_run() {  # TIMEOUT
  wait_for_text "$WORK/status" . "$1"
  wait "$RUN_PID" 2>/dev/null || true
  STATUS=$(cat "$WORK/status")
}

# One line for each try that failed and is followed by another.
tries_told() { grep -c "にもう一度試します" "$WORK/stderr.txt" || true; }

expect_status() { [[ $STATUS == "$1" ]] || fail "exit status $STATUS, expected $1"; }

# The stand-in stopped (SIGSTOP) holds every reply back, and so holds a run
# wherever it waits for one (the rate: after it has taken its guard and
# opened its workbook), until it is woken: the test decides when the run
# goes on, whatever the speed of the machine. A run waits 30 s for a reply.
hold_replies() { kill -STOP "$STANDIN_PID"; }
release_replies() { kill -CONT "$STANDIN_PID"; }

# Whether process PID holds a run guard: an flock on a file of the guards'
# folder (src/guard/run_guard-posix.cc). Waits a minute at most.
holds_guard() {  # PID
  local uid inodes
  uid=$(id -u)
  for _ in $(seq 600); do
    kill -0 "$1" 2>/dev/null || return 1
    inodes=$(stat -c %i "/run/user/$uid/marrowfen/"*.lock "/tmp/marrowfen-$uid/"*.lock 2>/dev/null |
      tr '\n' ' ')
    awk -v pid="$1" -v inodes=" $inodes" '$2 == "FLOCK" && $5 == pid {
        split($6, id, ":"); if (index(inodes, " " id[3] " ")) held = 1 }
      END { exit !held }' /proc/locks && return 0
    sleep 0.1
  done
  return 1
}

# Waits a minute at most for FILE to exist.
wait_for_file() {  # FILE
  for _ in $(seq 600); do
    [[ -e $1 ]] && return 0
    sleep 0.1
  done
  return 1
}
expect_said() { grep -q "$1" "$WORK/stderr.txt" || fail "the outcome does not say '$1'"; }

# The sell list's AAPL price of the workbook file, read by opening it.
price_in_file() {
  "$BUILD/uno-office-ctl" open "$BOOK"
  cells --book "$BOOK" table 売りウォッチ A,C 5 | awk '$1 == "AAPL" { print $2; exit }'
  "$BUILD/uno-office-ctl" close "$BOOK" >/dev/null
}

no_leftovers() {  # OFFICES-BEFORE
  [[ $(offices) == "$1" ]] || fail "an office process was left: $(pgrep -a -f -- "$TMPDIR")"
  [[ -z $(ls -A "$TMPDIR") ]] || fail "the private office's folder was left: $(ls -A "$TMPDIR")"
  [[ ! -e "$WORK/.~lock.$(basename "$BOOK")#" ]] || fail "a lock file was left"
  ! ls "$WORK"/lu*.tmp >/dev/null 2>&1 || fail "a temporary file was left beside the workbook"
}

# The demo's data with AAPL unknown to the service: the sell list's first
# ticker fails. Its fixtures are named from the tools folder.
without_aapl() {
  python3 - "$ROOT/tools" "$WORK/no-aapl.json" <<'PY'
import json, os, sys
tools, out = sys.argv[1], sys.argv[2]
d = json.load(open(os.path.join(tools, "market-demo.json")))
for spec in d["symbols"].values():
    if "modules_from" in spec:
        spec["modules_from"] = os.path.normpath(os.path.join(tools, spec["modules_from"]))
d["symbols"]["AAPL"] = {"fail": "404"}
json.dump(d, open(out, "w"))
PY
}

MARROWFEN_OFFICE=$USERS_OFFICE "$SAMPLE_GENERATOR" "$BOOK" >/dev/null
before=$(sum "$BOOK")

case $CASE in
  no-office)
    # Nothing answers on the pipe: a private office is started for the run
    # and stopped after it.
    start_standin "$ROOT/tools/market-demo.json"
    n=$(offices)
    run_file "$NO_OFFICE"
    expect_status 0
    expect_said "を更新して保存しました"
    no_leftovers "$n"
    [[ $(sum "$BOOK") != "$before" ]] || fail "the file was not saved"
    [[ $(price_in_file) == 245.55 ]] || fail "the saved file does not hold AAPL's price"
    ;;
  open-clean)
    # Open in the user's office under another name (a symlink), unmodified:
    # refreshed there, saved, and still open.
    ln -s "$BOOK" "$WORK/link.ods"
    "$BUILD/uno-office-ctl" open "$WORK/link.ods"
    start_standin "$ROOT/tools/market-demo.json"
    run_file "$USERS_OFFICE"
    expect_status 0
    expect_said "を更新して保存しました"
    [[ $(sum "$BOOK") != "$before" ]] || fail "the file was not saved"
    [[ -L $WORK/link.ods ]] || fail "the symlink was replaced"
    cells --book "$WORK/link.ods" table 売りウォッチ A,C 5 | grep -qE "^ +AAPL +245.55 *$" ||
      fail "the open workbook was not refreshed"
    "$BUILD/uno-office-ctl" close "$WORK/link.ods" || fail "the workbook is no longer open"
    [[ $(price_in_file) == 245.55 ]] || fail "the saved file does not hold AAPL's price"
    ;;
  open-edited)
    # Open with an edit of the user's not saved yet: refreshed, not saved, the
    # edit kept, status 3.
    "$BUILD/uno-office-ctl" open "$BOOK"
    cells set 取引履歴 Z100 "まだ保存していないメモ"
    start_standin "$ROOT/tools/market-demo.json"
    run_file "$USERS_OFFICE"
    expect_status 3
    expect_said "保存していません"
    [[ $(sum "$BOOK") == "$before" ]] || fail "the file was saved"
    [[ $(cells --book "$BOOK" get 取引履歴 Z100) == "\"まだ保存していないメモ\"" ]] ||
      fail "the user's edit is gone"
    cells --book "$BOOK" table 売りウォッチ A,C 5 | grep -qE "^ +AAPL +245.55 *$" ||
      fail "the open workbook was not refreshed"
    ;;
  failure)
    # An unknown ticker on the sell list: status 1, the file as it was, the
    # office gone.
    without_aapl
    start_standin "$WORK/no-aapl.json"
    n=$(offices)
    run_file "$NO_OFFICE"
    expect_status 1
    expect_said "AAPL"
    [[ $(tries_told) == 0 ]] || fail "an unknown ticker was tried again"
    [[ $(sum "$BOOK") == "$before" ]] || fail "the file changed"
    no_leftovers "$n"
    ;;
  foreign-lock)
    # Open on another computer: refused, nothing written, the lock left alone.
    lock="$WORK/.~lock.$(basename "$BOOK")#"
    printf '%s' "Someone Else,bob,otherhost,15.12.2026 23:22,file:///home/bob/.config/libreoffice/4;" >"$lock"
    locked=$(sum "$lock")
    start_standin "$ROOT/tools/market-demo.json"
    run_file "$NO_OFFICE" "$BOOK" --once
    expect_status 1
    [[ $(sum "$BOOK") == "$before" ]] || fail "the file changed"
    [[ $(sum "$lock") == "$locked" ]] || fail "the other computer's lock was touched"
    grep -q "quoteSummary" "$WORK/requests.log" && fail "quotes were asked for"
    ;;
  excel-format)
    # LibreOffice would drop the workbook's macros when saving an Excel file.
    cp "$BOOK" "$WORK/book.xlsm"
    start_standin "$ROOT/tools/market-demo.json"
    run_file "$NO_OFFICE" "$WORK/book.xlsm"
    expect_status 1
    expect_said "マクロ"
    ;;
  killed)
    # Killed at moments spread over the end of the run, where it saves: the
    # file is always the old workbook or the new one, never damaged, and the
    # next run is not blocked by what the killed one left.
    start_standin "$ROOT/tools/market-demo.json"
    cp "$BOOK" "$WORK/original.ods"
    started=$(date +%s%N)
    run_file "$NO_OFFICE"
    expect_status 0
    took=$((($(date +%s%N) - started) / 1000000))
    saved=$(sum "$BOOK")
    hits=0
    for percent in 70 80 85 90 93 96 98 100 102; do
      cp "$WORK/original.ods" "$BOOK"
      env -u DISPLAY MARROWFEN_OFFICE="$NO_OFFICE" MARROWFEN_MARKET_URL="$MARKET_URL" \
        setsid "$PROGRAM" --workbook "$BOOK" >/dev/null 2>&1 &
      run=$!
      sleep "$(awk -v t="$took" -v p="$percent" 'BEGIN { printf "%.3f", t * p / 100000 }')"
      # The run's whole session, the office it started included.
      pkill -KILL -s "$run" 2>/dev/null || true
      wait "$run" 2>/dev/null || true
      ls "$WORK"/lu*.tmp >/dev/null 2>&1 && hits=$((hits + 1))
      # The killed office's lock would keep the user's office from opening the
      # file to look at it (the next run clears it itself: see below).
      rm -f "$WORK/.~lock.$(basename "$BOOK")#"
      now=$(sum "$BOOK")
      if [[ $now != "$(sum "$WORK/original.ods")" ]]; then
        python3 -c 'import zipfile,sys; zipfile.ZipFile(sys.argv[1]).testzip()' "$BOOK" ||
          fail "killed at $percent %: the file is damaged"
        [[ $(price_in_file) == 245.55 ]] || fail "killed at $percent %: neither old nor new"
      fi
      rm -f "$WORK"/lu*.tmp
    done
    echo "kills during the save (a temporary file beside the workbook): $hits"
    # One more run killed half-way (its workbook open in its private office,
    # the rate held back), whatever it leaves kept: the next run is not
    # blocked by it.
    cp "$WORK/original.ods" "$BOOK"
    hold_replies
    env -u DISPLAY MARROWFEN_OFFICE="$NO_OFFICE" MARROWFEN_MARKET_URL="$MARKET_URL" \
      setsid "$PROGRAM" --workbook "$BOOK" >/dev/null 2>&1 &
    run=$!
    wait_for_file "$WORK/.~lock.$(basename "$BOOK")#" || fail "the run to kill did not open the file"
    pkill -KILL -s "$run" 2>/dev/null || true
    wait "$run" 2>/dev/null || true
    release_replies
    [[ -e "$WORK/.~lock.$(basename "$BOOK")#" ]] || fail "the killed run left no lock"
    run_file "$NO_OFFICE"
    expect_status 0
    ;;
  guard)
    # The same workbook through a symlink, started by a timer while a run
    # started with another environment is refreshing it (holding its guard,
    # its rate held back until the second has ended): the second is refused.
    ln -s "$BOOK" "$WORK/link.ods"
    start_standin "$ROOT/tools/market-demo.json"
    hold_replies
    env -u DISPLAY -u XDG_RUNTIME_DIR MARROWFEN_OFFICE="$NO_OFFICE" MARROWFEN_MARKET_URL="$MARKET_URL" \
      "$PROGRAM" --workbook "$BOOK" >"$WORK/first.txt" 2>&1 &
    first=$!
    holds_guard "$first" || fail "the first run took no guard: $(cat "$WORK/first.txt")"
    XDG_RUNTIME_DIR=$WORK run_file "$NO_OFFICE" "$WORK/link.ods" --once
    release_replies
    wait "$first" || fail "the first run failed: $(cat "$WORK/first.txt")"
    expect_status 1
    expect_said "いま別の Marrowfen が更新しています"
    ;;
  late-service)
    # The service out of reach as the run starts (a laptop whose Wi-Fi is not
    # back yet): the run says so and when it tries again, and the next try,
    # with the service back, refreshes and saves.
    start_standin "$ROOT/tools/market-demo.json"
    kill "$STANDIN_PID"
    wait "$STANDIN_PID" 2>/dev/null || true
    STANDIN_PID=
    port=${MARKET_URL##*:}
    start_file_run "$NO_OFFICE"
    wait_for_text "$WORK/stderr.txt" "にもう一度試します" 120
    start_standin "$ROOT/tools/market-demo.json" --port "$port"
    finish_file_run 180
    expect_status 0
    expect_said "に接続できません"
    expect_said "を更新して保存しました"
    [[ $(price_in_file) == 245.55 ]] || fail "the saved file does not hold AAPL's price"
    ;;
  other-office)
    # Open in another office (one the program cannot reach) as the run
    # starts, closed there once the run has said it will try again: the next
    # try refreshes and saves.
    other="pipe,name=marrowfen-e2e-other-$$"
    MARROWFEN_OFFICE=$other MARROWFEN_OFFICE_DIR="$WORK/other-office" "$ROOT/scripts/office" start \
      >/dev/null || fail "the other office did not start"
    MARROWFEN_OFFICE=$other "$BUILD/uno-office-ctl" open "$BOOK"
    start_standin "$ROOT/tools/market-demo.json"
    start_file_run "$NO_OFFICE"
    wait_for_text "$WORK/stderr.txt" "にもう一度試します" 120
    MARROWFEN_OFFICE=$other "$BUILD/uno-office-ctl" close "$BOOK"
    MARROWFEN_OFFICE=$other MARROWFEN_OFFICE_DIR="$WORK/other-office" "$ROOT/scripts/office" stop \
      >/dev/null
    finish_file_run 180
    expect_status 0
    expect_said "ほかの LibreOffice で開かれています"
    expect_said "を更新して保存しました"
    [[ $(price_in_file) == 245.55 ]] || fail "the saved file does not hold AAPL's price"
    ;;
  user-opens)
    # The run has the workbook hidden in the user's desktop office; the user
    # opens the same file (as a double click does) and types into it while
    # the run waits in its first macro. Their window stays open with what
    # they typed; the run saves nothing and says so.
    [[ -n ${E2E_ON_DISPLAY:-} ]] ||
      E2E_ON_DISPLAY=1 exec "$ROOT/scripts/with-xvfb" "$0" "$CASE"
    command -v soffice >/dev/null || { echo "no desktop LibreOffice: skipped"; exit 77; }
    awk -v held="$WORK/held" -v go="$WORK/go" '
      /^Function py売りイベント停止/ {
        print
        print "  Dim n As Integer, i As Integer"
        print "  n = FreeFile"
        print "  Open \"" held "\" For Output As #n"
        print "  Close #n"
        print "  Do While Dir(\"" go "\") = \"\" And i < 1200"
        print "    Wait 100"
        print "    i = i + 1"
        print "  Loop"
        next
      }
      { print }' "$ROOT/tools/make-sample-workbook/macros.bas" >"$WORK/macros.bas"
    MARROWFEN_OFFICE=$USERS_OFFICE "$SAMPLE_GENERATOR" "$BOOK" --macros "$WORK/macros.bas" >/dev/null
    before=$(sum "$BOOK")
    desktop="pipe,name=marrowfen-e2e-desktop-$$"
    (
      exec setsid soffice --calc --norestore --nodefault "-env:UserInstallation=file://$WORK/profile" \
        "--accept=$desktop;urp;" </dev/null >"$WORK/soffice.log" 2>&1
    ) &
    desktop_pid=$!
    trap 'kill -KILL -- "-$desktop_pid" 2>/dev/null; cleanup' EXIT
    MARROWFEN_OFFICE=$desktop "$BUILD/uno-office-ctl" wait 60 || fail "the desktop office does not answer"
    start_standin "$ROOT/tools/market-demo.json"
    start_file_run "$desktop"
    for _ in $(seq 1200); do [[ -e $WORK/held ]] && break; sleep 0.1; done
    [[ -e $WORK/held ]] || fail "the run did not reach its first macro within 2 minutes"
    # The user opens the file, as a double click does.
    soffice "-env:UserInstallation=file://$WORK/profile" "$BOOK" >/dev/null 2>&1
    for _ in $(seq 300); do
      window=$(xdotool search --onlyvisible --name "$(basename "$BOOK")" 2>/dev/null | head -1)
      [[ -n $window ]] && break
      sleep 0.1
    done
    [[ -n $window ]] || fail "the workbook's window did not appear"
    xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
    for _ in $(seq 10); do xdotool key --clearmodifiers ctrl+Prior; done
    xdotool key --clearmodifiers ctrl+Home
    xdotool type --delay 50 "typed"
    xdotool key Return
    for _ in $(seq 100); do
      [[ $(MARROWFEN_OFFICE=$desktop cells --book "$BOOK" get 取引履歴 A1 2>/dev/null) == '"typed"' ]] && break
      sleep 0.1
    done
    [[ $(MARROWFEN_OFFICE=$desktop cells --book "$BOOK" get 取引履歴 A1) == '"typed"' ]] ||
      fail "the user's typing did not reach the workbook"
    touch "$WORK/go"
    finish_file_run 180
    expect_status 3
    expect_said "更新の途中でブックがウィンドウに開かれたため、保存していません"
    [[ $(MARROWFEN_OFFICE=$desktop cells --book "$BOOK" get 取引履歴 A1) == '"typed"' ]] ||
      fail "the user's window is gone, or what they typed"
    MARROWFEN_OFFICE=$desktop cells --book "$BOOK" table 売りウォッチ A,C 5 | grep -qE "^ +AAPL +245.55 *$" ||
      fail "the open workbook was not refreshed"
    [[ $(sum "$BOOK") == "$before" ]] || fail "the file was saved"
    python3 -c 'import zipfile,sys; zipfile.ZipFile(sys.argv[1]).testzip()' "$BOOK" ||
      fail "the file is not a whole workbook"
    ;;
  *)
    fail "unknown case"
    ;;
esac
echo "ok: file-$CASE"
