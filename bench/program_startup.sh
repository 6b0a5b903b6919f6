#!/usr/bin/env bash
# Start of `marrowfen` to its selection window on screen, and the program's
# resident memory then, against an idle office with the sample workbook and
# the local stand-in of the quote service. Prints figures; times nothing in
# the tests.
#
# Baseline, measured the same way in the same run: the selection window alone
# (marrowfen_ui_gallery: no rate lookup, no office), so the ratio shows what
# start-up adds before the window.
#
#   bench/program_startup.sh [RUNS]      (default 5; builds nothing: run scripts/test first)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${MARROWFEN_BUILD:-$ROOT/build}
RUNS=${1:-5}
if [[ -z ${BENCH_IN_X:-} ]]; then
  BENCH_IN_X=1 exec "$ROOT/scripts/with-xvfb" "$0" "$@"
fi

source "$ROOT/bench/lib.sh"
bench_setup program_startup 10

# One start: milliseconds until a window titled 更新選択 is mapped, and the
# process's resident set then (KiB). The window is then cancelled.
measure() {
  local start pid id="" t rss
  start=$(now_ms)
  env -u MY_NAME "$@" >/dev/null 2>&1 &
  pid=$!
  until [[ -n $id ]]; do
    id=$(xdotool search --all --pid "$pid" --onlyvisible --name '^更新選択$' 2>/dev/null | head -1) || true
    kill -0 "$pid" 2>/dev/null || { echo "the program ended before its window" >&2; exit 1; }
  done
  t=$(($(now_ms) - start))
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  echo "$t $rss"
  xdotool windowfocus --sync "$id" 2>/dev/null || true
  xdotool key Escape
  sleep 0.3
  for box in $(xdotool search --all --pid "$pid" --onlyvisible --name '^確認$' 2>/dev/null); do
    xdotool windowfocus --sync "$box" 2>/dev/null || true
    xdotool key Return
  done
  sleep 0.2
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

base_ms=() prog_ms=() prog_kb=()
for _ in $(seq "$RUNS"); do
  read -r t _ < <(measure "$BUILD/src/ui/marrowfen_ui_gallery" selection)
  base_ms+=("$t")
  read -r t kb < <(measure "$BUILD/marrowfen")
  prog_ms+=("$t") prog_kb+=("$kb")
done
b=$(printf '%s\n' "${base_ms[@]}" | median)
p=$(printf '%s\n' "${prog_ms[@]}" | median)
k=$(printf '%s\n' "${prog_kb[@]}" | median)
echo "runs: $RUNS (median)"
echo "selection window alone (baseline):     ${b} ms   [${base_ms[*]}]"
echo "marrowfen, start to selection window:  ${p} ms   [${prog_ms[*]}]  target < 300 ms"
echo "ratio to the baseline:                 $(awk -v p="$p" -v b="$b" 'BEGIN {printf "%.2f", p / b}')"
echo "marrowfen resident memory then:        $((k / 1024)) MiB  target < 60 MiB"
