# What the end-to-end scripts share. Sourced after they set BUILD, WORK and
# (for open_sample) SAMPLE_GENERATOR.
# shellcheck shell=bash

cells() { "$BUILD/workbook-cells" "$@"; }

# A fresh sample workbook, open in the office and current.
open_sample() {
  "$SAMPLE_GENERATOR" "$WORK/book.ods" >/dev/null
  "$BUILD/uno-office-ctl" open "$WORK/book.ods"
}

# The address a tool writing to OUT prints once it accepts connections
# ("listening on http://127.0.0.1:PORT"), waited for up to 15 s, a bound
# that only catches a tool that never comes up; fails (status 1) without it.
listening_url() {  # OUT
  for _ in $(seq 150); do
    grep -q listening "$1" 2>/dev/null && break
    sleep 0.1
  done
  grep -o 'http://127.0.0.1:[0-9]*' "$1"
}
