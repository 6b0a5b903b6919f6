#!/usr/bin/env bash
# A daily refresh scheduled for real: marrowfen --schedule under a real
# systemd user manager, for a throwaway user with a workbook in their home and
# the stand-in of the quote service. The timer set a minute or two ahead fires
# and its service refreshes and saves the file; a missed morning (the timer's
# stamp two days old when the manager starts) is caught up at once; and
# --unschedule takes the units away.
#
#   scheduled_run.sh      (as root; exits 77 where it cannot run, saying why)
#
# Needs MARROWFEN_BUILD. E2E_PROGRAM names another program to schedule than
# the build's; the user must be able to reach and run it.
#
# This machine is not booted with systemd. A user manager starts all the same
# when /run/systemd/system exists (systemd's own test of a booted system), it
# is placed in cgroups its user owns, and XDG_RUNTIME_DIR is theirs. The
# marker would make systemctl everywhere else believe in a system manager
# (other tests rely on `systemctl --user` finding none), so this test runs in
# a mount namespace of its own in which /run/systemd and /run/user are private
# folders: nothing outside sees them, and they vanish with the test.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${MARROWFEN_BUILD:?}
PROGRAM=${E2E_PROGRAM:-$BUILD/marrowfen}
SAMPLE_GENERATOR=${E2E_SAMPLE_GENERATOR:-$BUILD/make-sample-workbook}
MANAGER=/lib/systemd/systemd
# shellcheck source=lib.sh
source "$ROOT/tests/e2e/lib.sh"

skip() {
  echo "skipped: $*"
  exit 77
}

# --- Whether it can run here, then into a mount namespace of its own -------
if [[ -z ${SCHEDULED_RUN_NAMESPACE:-} ]]; then
  [[ $(id -u) == 0 ]] || skip "needs root: it creates a test user and starts their systemd user manager"
  for tool in runuser useradd userdel unshare mount systemctl; do
    command -v "$tool" >/dev/null || skip "$tool is missing"
  done
  [[ -x $MANAGER ]] || skip "$MANAGER (systemd) is missing"
  for built in "$PROGRAM" "$SAMPLE_GENERATOR" "$BUILD/uno-office-ctl" "$BUILD/workbook-cells" \
    "$BUILD/tools/market_standin"; do
    [[ -x $built ]] || skip "$built is not built"
  done
  unshare --mount --propagation private true 2>/dev/null ||
    skip "no mount namespace can be made here (unshare --mount)"
  SCHEDULED_RUN_NAMESPACE=1 exec unshare --mount --propagation private -- "$0" "$@"
fi

# The cgroup hierarchies the manager keeps its units in: the unified one and,
# on a hybrid layout, the named systemd one beside it.
CGROUP_ROOTS=()
if [[ $(stat -fc %T /sys/fs/cgroup 2>/dev/null) == cgroup2fs ]]; then
  CGROUP_ROOTS=(/sys/fs/cgroup)
else
  [[ $(stat -fc %T /sys/fs/cgroup/unified 2>/dev/null) == cgroup2fs ]] &&
    CGROUP_ROOTS+=(/sys/fs/cgroup/unified)
  [[ -d /sys/fs/cgroup/systemd ]] && CGROUP_ROOTS+=(/sys/fs/cgroup/systemd)
fi
((${#CGROUP_ROOTS[@]} > 0)) || skip "no cgroup hierarchy for a systemd manager under /sys/fs/cgroup"
for cgroot in "${CGROUP_ROOTS[@]}"; do
  probe="$cgroot/marrowfen-probe-$$"
  mkdir "$probe" 2>/dev/null || skip "the cgroup hierarchy $cgroot cannot be written"
  rmdir "$probe"
done

# One user and one set of folders per build tree: two trees testing at once
# do not meet.
hash=$(printf '%s' "$BUILD" | md5sum | cut -c1-8)
TEST_USER=mfsched-$hash
COMMENT="Marrowfen scheduled-run test $hash"
WORK=${E2E_WORK:-$BUILD/e2e}/scheduled-run
export MARROWFEN_OFFICE=pipe,name=marrowfen-sched-$hash
export MARROWFEN_OFFICE_DIR=$WORK/office
export MARROWFEN_BUILD=$BUILD
MANAGER_PID=
STANDIN_PID=
CREATED=0

say() { printf '== %s\n' "$*"; }
fail() {
  echo "FAIL (scheduled-run): $*" >&2
  if [[ -f $WORK/manager.log ]]; then
    echo "--- the manager's log and the services' output:" >&2
    tail -n 40 "$WORK/manager.log" >&2
  fi
  exit 1
}

# --- The test user and everything made for them -----------------------------
user_exists() { getent passwd "$TEST_USER" >/dev/null; }
user_uid() { id -u "$TEST_USER"; }

# The processes of the test user: those in their cgroups and any other they
# own. Only this test starts any.
user_pids() {
  local cgroot
  for cgroot in "${CGROUP_ROOTS[@]}"; do
    if [[ -d $cgroot/$TEST_USER ]]; then
      find "$cgroot/$TEST_USER" -name cgroup.procs -exec cat {} + 2>/dev/null || true
    fi
  done
  if user_exists; then pgrep -u "$TEST_USER" || true; fi
}

kill_user_processes() {
  local pids
  for _ in $(seq 20); do
    pids=$(user_pids | sort -u)
    [[ -n $pids ]] || return 0
    # shellcheck disable=SC2086
    kill -KILL $pids 2>/dev/null || true
    sleep 0.2
  done
  echo "the test user's processes did not end: $pids" >&2
}

remove_user() {
  local cgroot uid
  kill_user_processes
  for cgroot in "${CGROUP_ROOTS[@]}"; do
    [[ -d $cgroot/$TEST_USER ]] || continue
    # Innermost first: a cgroup goes only once its children have.
    find "$cgroot/$TEST_USER" -depth -type d -exec rmdir {} + 2>/dev/null || true
    if [[ -d $cgroot/$TEST_USER ]]; then echo "the cgroup $cgroot/$TEST_USER was left" >&2; fi
  done
  if user_exists; then
    uid=$(user_uid)
    rm -rf "/run/user/$uid"
    find /tmp /var/tmp /dev/shm -uid "$uid" -delete 2>/dev/null || true
    userdel --remove "$TEST_USER" >/dev/null 2>&1 || true
    if user_exists; then echo "the user $TEST_USER could not be removed" >&2; fi
  fi
  rm -rf "/home/${TEST_USER:?}"
}

stop_manager() {
  [[ -n $MANAGER_PID ]] || return 0
  as_user timeout 30 systemctl --user exit >/dev/null 2>&1 || true
  for _ in $(seq 150); do
    kill -0 "$MANAGER_PID" 2>/dev/null || break
    sleep 0.2
  done
  kill -0 "$MANAGER_PID" 2>/dev/null && {
    echo "the user manager did not exit when told: killed" >&2
    kill -KILL "$MANAGER_PID"
  }
  wait "$MANAGER_PID" 2>/dev/null || true
  MANAGER_PID=
}

stop_standin() {
  [[ -n $STANDIN_PID ]] || return 0
  kill "$STANDIN_PID" 2>/dev/null || true
  wait "$STANDIN_PID" 2>/dev/null || true
  STANDIN_PID=
}

cleanup() {
  local status=$?
  set +e
  trap - ERR
  stop_manager
  stop_standin
  ((CREATED)) && remove_user
  "$ROOT/scripts/office" stop >/dev/null 2>&1
  # The namespace's own folders, gone with it anyway.
  umount -l /run/user /run/systemd 2>/dev/null
  exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
# A command that fails where none should says so before the script ends.
set -E
trap 'echo "FAIL (scheduled-run): line $LINENO: $BASH_COMMAND (status $?)" >&2' ERR

# A user of this name made by an earlier run that was stopped short is taken
# down first; one made by anybody else is not touched.
if user_exists; then
  [[ $(getent passwd "$TEST_USER" | cut -d: -f5) == "$COMMENT" ]] ||
    fail "a user $TEST_USER exists that this test did not make"
  say "removing what an earlier run left"
  remove_user
fi
"$ROOT/scripts/office" stop >/dev/null 2>&1 || true
if [[ -f $WORK/standin.pid ]]; then
  pid=$(<"$WORK/standin.pid")
  if tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -qF -- "--log $WORK/requests.log"; then
    kill "$pid" || true
  fi
fi
rm -rf "$WORK" && mkdir -p "$WORK"

CREATED=1
useradd --create-home --home-dir "/home/$TEST_USER" --shell /usr/sbin/nologin --user-group \
  --comment "$COMMENT" "$TEST_USER"
UID_=$(user_uid)
HOME_=/home/$TEST_USER
RUNTIME=/run/user/$UID_
BOOK="$HOME_/ポートフォリオ 100%.ods"
LOCK="$HOME_/.~lock.$(basename "$BOOK")#"

# What a session of the user has: their runtime folder and a clean
# environment. Their commands run with it.
USER_ENV=(HOME="$HOME_" USER="$TEST_USER" LOGNAME="$TEST_USER" XDG_RUNTIME_DIR="$RUNTIME"
  PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8)
as_user() { runuser -u "$TEST_USER" -- env -i "${USER_ENV[@]}" "$@"; }

# The program is scheduled by its full path: the user must reach and run it
# where it is (a copy would not be what the unit names).
if ! as_user test -x "$PROGRAM" || ! as_user "$PROGRAM" --version >/dev/null 2>&1; then
  skip "the test user cannot run $PROGRAM where it is: $(namei -l "$PROGRAM" | tr '\n' ' ')"
fi

# The marker of a booted systemd and the runtime folders, in this namespace
# only.
mount -t tmpfs -o mode=0755 marrowfen-test /run/systemd
mkdir /run/systemd/system
mount -t tmpfs -o mode=0755 marrowfen-test /run/user
install -d -o "$TEST_USER" -g "$TEST_USER" -m 0700 "$RUNTIME"
for cgroot in "${CGROUP_ROOTS[@]}"; do
  mkdir "$cgroot/$TEST_USER"
  chown -R "$TEST_USER:$TEST_USER" "$cgroot/$TEST_USER"
done

# --- The workbook, the stand-in ---------------------------------------------
# The sample workbook is made (and later read) with a private office of this
# test's, run as root.
"$ROOT/scripts/office" start >/dev/null 2>&1 || fail "the test's own office did not start"
"$SAMPLE_GENERATOR" "$WORK/sample.ods" >/dev/null
install -o "$TEST_USER" -g "$TEST_USER" -m 0644 "$WORK/sample.ods" "$BOOK"

# LibreOffice's shared extension cache, made 0700 by an office started as
# root under umask 077 (as the test's own office is), makes every other
# user's office abort at its start. Its packaged mode is 0755.
EXTENSIONS=/var/spool/libreoffice/uno_packages/cache/uno_packages
if [[ -d $EXTENSIONS ]] && [[ $(stat -c %a "$EXTENSIONS") != 755 ]]; then
  say "LibreOffice's shared extension cache was $(stat -c %a "$EXTENSIONS"): made 0755"
  chmod 0755 "$EXTENSIONS"
fi

# The stand-in serving DATA; its address is in every service's environment
# from the manager's next start (environment.d is read at each start).
start_standin() {  # DATA
  "$BUILD/tools/market_standin" --data "$1" --port 0 --log "$WORK/requests.log" \
    >"$WORK/standin.out" 2>&1 &
  STANDIN_PID=$!
  echo "$STANDIN_PID" >"$WORK/standin.pid"
  local url
  url=$(listening_url "$WORK/standin.out") || fail "stand-in did not start"
  as_user mkdir -p "$HOME_/.config/environment.d"
  printf 'MARROWFEN_MARKET_URL=%s\n' "$url" | as_user tee "$HOME_/.config/environment.d/60-marrowfen-test.conf" >/dev/null
}

# The demo's data with AAPL at another price, for the second run.
aapl_at() {  # PRICE OUT
  python3 - "$ROOT/tools" "$1" "$2" <<'PY'
import json, os, sys
tools, price, out = sys.argv[1], float(sys.argv[2]), sys.argv[3]
d = json.load(open(os.path.join(tools, "market-demo.json")))
for spec in d["symbols"].values():
    if "modules_from" in spec:
        spec["modules_from"] = os.path.normpath(os.path.join(tools, spec["modules_from"]))
body = json.load(open(d["symbols"]["AAPL"].pop("modules_from")))
modules = body["quoteSummary"]["result"][0]
modules["price"]["regularMarketPrice"] = price
d["symbols"]["AAPL"]["modules"] = modules
json.dump(d, open(out, "w"))
PY
}

# --- The user's manager -----------------------------------------------------
# No journal here: the manager's log and the services' output go to a file of
# the test's (the manager's own output, which the services inherit).
as_user mkdir -p "$HOME_/.config/systemd"
printf '[Manager]\nDefaultStandardOutput=inherit\nDefaultStandardError=inherit\n' |
  as_user tee "$HOME_/.config/systemd/user.conf" >/dev/null

start_manager() {
  (
    for cgroot in "${CGROUP_ROOTS[@]}"; do echo "$BASHPID" >"$cgroot/$TEST_USER/cgroup.procs"; done
    exec runuser -u "$TEST_USER" -- env -i "${USER_ENV[@]}" "$MANAGER" --user
  ) </dev/null >>"$WORK/manager.log" 2>&1 &
  MANAGER_PID=$!
  local state=
  for _ in $(seq 300); do
    kill -0 "$MANAGER_PID" 2>/dev/null || fail "the user manager exited at its start"
    state=$(as_user systemctl --user is-system-running 2>/dev/null) || true
    [[ $state == running || $state == degraded ]] && return 0
    sleep 0.2
  done
  fail "the user manager did not come up within a minute (state: $state)"
}

service_state() {  # UNIT PROPERTY...
  local unit=$1
  shift
  local props
  props=$(IFS=,; echo "$*")
  as_user systemctl --user show -p "$props" "$unit"
}
prop() { sed -n "s/^$1=//p"; }

# Waits until UNIT's main process has ended (the manager started afresh knows
# of no earlier one); a bound that only catches a hang.
wait_for_run() {  # UNIT SECONDS
  local deadline=$(($(date +%s) + $2)) shown
  while (($(date +%s) < deadline)); do
    shown=$(service_state "$1" ExecMainExitTimestampMonotonic ActiveState)
    if [[ $(prop ExecMainExitTimestampMonotonic <<<"$shown") != 0 ]] &&
      [[ $(prop ActiveState <<<"$shown") =~ ^(inactive|failed)$ ]]; then
      return 0
    fi
    sleep 1
  done
  fail "$1 did not run and end within $2 s: $(service_state "$1" ActiveState SubState | tr '\n' ' ')"
}

expect_success() {  # UNIT
  local shown
  shown=$(service_state "$1" Result ExecMainStatus)
  [[ $(prop Result <<<"$shown") == success && $(prop ExecMainStatus <<<"$shown") == 0 ]] ||
    fail "$1 did not succeed: $(tr '\n' ' ' <<<"$shown")"
}

# The sell list's AAPL price of the workbook file, read with the test's office
# from a copy (the office's lock never lands beside the user's file).
price_in_file() {
  local copy=$WORK/check.ods
  cp "$BOOK" "$copy"
  python3 -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' \
    "$copy" || fail "the saved file is not a whole workbook"
  "$BUILD/uno-office-ctl" open "$copy"
  "$BUILD/workbook-cells" --book "$copy" table 売りウォッチ A,C 5 | awk '$1 == "AAPL" { print $2; exit }'
  "$BUILD/uno-office-ctl" close "$copy" >/dev/null
  rm -f "$copy"
}

# Nothing of the run is left: no process of the user but the manager, no
# lock file or office temporary file beside the workbook, and nothing of the
# user's in the temporary folders. (The manager stops what a service leaves in
# its cgroup, but a private office stopped so leaves its folder and pipes in
# /tmp behind.)
no_leftovers() {
  local others files
  others=$(pgrep -u "$TEST_USER" -a | grep -v "^$(manager_main_pid) " || true)
  [[ -z $others ]] || fail "processes of the user were left: $others"
  [[ ! -e $LOCK ]] || fail "a lock file was left beside the workbook"
  ! ls "$HOME_"/lu*.tmp >/dev/null 2>&1 || fail "a temporary file was left beside the workbook"
  # (Other tests' files come and go there while find looks.)
  files=$(find /tmp /var/tmp /dev/shm -user "$TEST_USER" 2>/dev/null || true)
  [[ -z $files ]] || fail "the run left files in the temporary folders: $files"
}
# The run's outcome lines (the service's standard error).
outcomes() { grep -cF "「$BOOK」を更新して保存しました" "$WORK/manager.log" || true; }
manager_main_pid() { pgrep -u "$TEST_USER" -x systemd | head -n1; }

# --- The daily run ----------------------------------------------------------
aapl_at 246.75 "$WORK/second.json"
start_standin "$ROOT/tools/market-demo.json"
start_manager
say "user manager of $TEST_USER up"

# A minute boundary at least 20 s away, in the manager's local time.
now=$(date +%s)
at=$(((now + 20 + 59) / 60 * 60))
AT=$(env -u TZ date -d "@$at" +%H:%M)
before=$(sha256sum "$BOOK" | cut -d' ' -f1)
as_user "$PROGRAM" --schedule "$BOOK" --at "$AT" >"$WORK/schedule.out" 2>&1 ||
  fail "--schedule failed: $(cat "$WORK/schedule.out")"
as_user "$PROGRAM" --schedules >"$WORK/schedules.out" 2>&1 || fail "--schedules failed"
grep -qF "毎日 $AT  「$BOOK」" "$WORK/schedules.out" ||
  fail "--schedules does not list it: $(cat "$WORK/schedules.out")"
TIMER=$(grep -o 'marrowfen-refresh-[0-9a-f]*\.timer' "$WORK/schedules.out" | head -n1)
SERVICE=${TIMER%.timer}.service
[[ $(service_state "$TIMER" ActiveState | prop ActiveState) == active ]] || fail "$TIMER is not active"
# What the manager runs: the program where it lies, on the workbook (that the
# path reaches the program as one argument, the run's success shows).
exec_start=$(service_state "$SERVICE" ExecStart)
[[ $exec_start == *"path=$(readlink -f "$PROGRAM") ;"* ]] ||
  fail "the service does not run $PROGRAM: $exec_start"
[[ $exec_start == *"argv[]=$(readlink -f "$PROGRAM") --workbook $BOOK ;"* ]] ||
  fail "the service does not run the workbook: $exec_start"
# Room for a morning of tries: the manager reads the unit's limit as 8 h 30 min.
limit=$(service_state "$SERVICE" TimeoutStartUSec | prop TimeoutStartUSec)
[[ $limit == "8h 30min" ]] || fail "the service may take $limit, not 8h 30min"
say "scheduled at $AT ($TIMER); waiting for it"

wait_for_run "$SERVICE" $((at - $(date +%s) + 240))
expect_success "$SERVICE"
[[ $(outcomes) == 1 ]] || fail "the run did not say once that it refreshed and saved the file"
no_leftovers
[[ $(sha256sum "$BOOK" | cut -d' ' -f1) != "$before" ]] || fail "the file was not saved"
[[ $(stat -c %U "$BOOK") == "$TEST_USER" ]] || fail "the saved file is no longer the user's"
[[ $(price_in_file) == 245.55 ]] || fail "the saved file does not hold AAPL's price"
STAMP=$HOME_/.local/share/systemd/timers/stamp-$TIMER
[[ -f $STAMP ]] || fail "the timer left no stamp of its run ($STAMP)"
say "the timer's run refreshed and saved the workbook"

# --- A morning the computer was off -----------------------------------------
# Two days without a run: at its next start the manager runs it at once,
# before the next daily time (a day away).
stop_manager
stop_standin
start_standin "$WORK/second.json"
touch -d "2 days ago" "$STAMP"
runs=$(grep -c "quoteSummary/AAPL" "$WORK/requests.log" || true)
start_manager
say "manager started again with the stamp two days old"
wait_for_run "$SERVICE" 240
expect_success "$SERVICE"
[[ $(outcomes) == 2 ]] || fail "the second run did not say once that it refreshed and saved the file"
no_leftovers
(($(grep -c "quoteSummary/AAPL" "$WORK/requests.log" || true) > runs)) || fail "no quote was asked for"
[[ $(price_in_file) == 246.75 ]] || fail "the missed morning did not refresh the file"
say "the missed morning was caught up"

# --- No longer --------------------------------------------------------------
as_user "$PROGRAM" --unschedule "$BOOK" >"$WORK/unschedule.out" 2>&1 ||
  fail "--unschedule failed: $(cat "$WORK/unschedule.out")"
left=$(find "$HOME_/.config/systemd/user" -name 'marrowfen-refresh-*' 2>/dev/null || true)
[[ -z $left ]] || fail "units were left: $left"
[[ $(service_state "$TIMER" LoadState | prop LoadState) == not-found ]] ||
  fail "the manager still knows $TIMER"
as_user "$PROGRAM" --schedules | grep -q "登録されていません" || fail "--schedules still lists it"
stop_manager
echo "ok: scheduled-run"
