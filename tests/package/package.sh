#!/usr/bin/env bash
# The Debian package as a user meets it: built by CPack from this build,
# checked with lintian, installed with apt-get on this machine, the installed
# generator's sample workbook refreshed end to end by the installed program
# (a headless office, the local stand-in, real key presses under Xvfb: the
# "all" case of tests/e2e/e2e.sh), then purged, leaving nothing of it behind.
#
#   package.sh run       all of the above
#   package.sh cleanup   undo what a run stopped half-way left on the machine
#
# Needs MARROWFEN_BUILD, MARROWFEN_OFFICE, MARROWFEN_OFFICE_DIR, PACKAGE_WORK
# (this test's files) and PACKAGE_VERSION (the project's version). Installing
# needs root or passwordless sudo; without either the test is skipped (77).
set -euo pipefail

MODE=${1:-run}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${MARROWFEN_BUILD:?}
WORK=${PACKAGE_WORK:?}
VERSION=${PACKAGE_VERSION:?}
SKIPPED=77
# What the machine must be brought back from: marrowfen installed by this
# test (the mark is set before apt-get starts), and the packages apt-get
# installed with it.
MARK=$WORK/installed
PULLED_IN=$WORK/pulled-in

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
  elif [[ $MODE == cleanup ]]; then
    exit 0  # nothing can have been installed
  else
    echo "SKIPPED: installing the package needs root or passwordless sudo"
    exit "$SKIPPED"
  fi
fi
apt_get() {
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -o Dpkg::Use-Pty=0 "$@"
}

# dpkg's state of a package: installed, config-files, ... or empty.
package_state() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true; }

installed_packages() {
  dpkg-query -W -f='${binary:Package} ${db:Status-Status}\n' | awk '$2 == "installed" { print $1 }' |
    sort
}

undo() {
  "$ROOT/scripts/office" stop >/dev/null 2>&1 || true
  [[ -f $MARK ]] || return 0
  echo "== undoing the installation"
  local state
  state=$(package_state marrowfen)
  if [[ -n $state && $state != not-installed ]]; then
    "${as_root[@]}" dpkg --purge marrowfen >/dev/null || true
  fi
  if [[ -s $PULLED_IN ]]; then
    # shellcheck disable=SC2046
    apt_get purge -y $(cat "$PULLED_IN") >/dev/null || true
  fi
  rm -f "$MARK" "$PULLED_IN"
}

if [[ $MODE == cleanup ]]; then
  undo
  exit 0
fi
[[ $MODE == run ]] || fail "unknown mode $MODE"
mkdir -p "$WORK"

[[ -f $MARK ]] && undo  # a run stopped half-way
state=$(package_state marrowfen)
if [[ -n $state && $state != not-installed ]]; then
  echo "SKIPPED: marrowfen is installed on this machine ($state), not by this test;" \
    "the test would replace it"
  exit "$SKIPPED"
fi
for tool in cpack lintian dpkg-shlibdeps file apt-get; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.txt lists its package)"
done
trap undo EXIT
trap 'exit 130' INT TERM
rm -rf "$WORK" && mkdir -p "$WORK"

echo "== the package (cpack)"
cpack --config "$BUILD/CPackConfig.cmake" -B "$WORK/deb" >"$WORK/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$WORK/cpack.log")"
deb=$WORK/deb/marrowfen_${VERSION}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || fail "no $(basename "$deb"); cpack made: $(ls "$WORK/deb")"
ls -l "$deb"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Version) == "$VERSION" ]] || fail "Version is $(field Version), not $VERSION"
depends=$(field Depends)
echo "Depends: $depends"
echo "Recommends: $(field Recommends)"
# dpkg-shlibdeps mapped the libraries, the UNO ones found through the run path.
for pkg in libuno-sal3 libuno-cppu3 libuno-cppuhelpergcc3-3 libqt6widgets6 libcurl4 libc6 ure; do
  [[ $depends =~ (^|, )$pkg( \(|,|$) ]] || fail "Depends lacks $pkg"
done
[[ $(field Recommends) == *libreoffice-calc* ]] || fail "libreoffice-calc is not recommended"

dpkg-deb -c "$deb" | awk '{ print substr($6, 2) }' >"$WORK/contents"
for file in /usr/bin/marrowfen /usr/bin/marrowfen-sample-workbook \
  /usr/libexec/marrowfen/make-sample-workbook /usr/share/man/man1/marrowfen.1.gz \
  /usr/share/man/man1/marrowfen-sample-workbook.1.gz /usr/share/applications/marrowfen.desktop \
  /usr/share/doc/marrowfen/copyright /usr/share/doc/marrowfen/changelog.gz \
  /usr/share/doc/marrowfen/README.md /usr/share/doc/marrowfen/docs/host-uno.md \
  /usr/share/doc/marrowfen/docs/selection-window.png; do
  grep -qx "$file" "$WORK/contents" || fail "the package lacks $file"
done
if grep -E 'test|bench|standin|workbook-cells|gallery' "$WORK/contents"; then
  fail "tests, benchmarks or the stand-in are in the package"
fi

echo "== lintian"
status=0
lintian --fail-on error,warning "$deb" >"$WORK/lintian.log" 2>&1 || status=$?
grep -v "root privileges" "$WORK/lintian.log" || echo "   no errors or warnings"
((status == 0)) || fail "lintian found errors or warnings"

echo "== apt-get install ./$(basename "$deb")"
installed_packages >"$WORK/before"
: >"$MARK"
(cd "$WORK/deb" && apt_get install -y "./$(basename "$deb")") >"$WORK/apt-install.log" 2>&1 ||
  fail "apt-get install: $(tail -20 "$WORK/apt-install.log")"
installed_packages | comm -13 "$WORK/before" - | grep -vx marrowfen >"$PULLED_IN" || true
[[ -s $PULLED_IN ]] && echo "   installed with it: $(tr '\n' ' ' <"$PULLED_IN")"
dpkg -L marrowfen >"$WORK/files"

version=$(/usr/bin/marrowfen --version)
[[ $version == "marrowfen $VERSION" ]] || fail "marrowfen --version printed '$version'"
echo "   $version"
zcat /usr/share/doc/marrowfen/changelog.gz | head -1 | grep -q "^marrowfen ($VERSION) " ||
  fail "the changelog's newest entry is not $VERSION (packaging/linux/changelog)"

echo "== marrowfen-sample-workbook, with no office answering"
/usr/bin/marrowfen-sample-workbook "$WORK/sample.ods" 3 >"$WORK/sample.log" 2>&1 &
sampler=$!
wait "$sampler" || fail "marrowfen-sample-workbook: $(cat "$WORK/sample.log")"
# Its temporary office (on a pipe named by the script's process id), ended
# by then or dying of the kill it got: gone within moments, while one left
# running stays (15 s, a hang bound).
for _ in $(seq 150); do
  pgrep -f "pipe,name=marrowfen-sample-$(id -u)-$sampler;" >/dev/null || break
  sleep 0.1
done
pgrep -f "pipe,name=marrowfen-sample-$(id -u)-$sampler;" >/dev/null &&
  fail "marrowfen-sample-workbook left its temporary office running"
"$ROOT/scripts/office" start "$WORK/sample.ods" 2>"$WORK/office.log" ||
  fail "office: $(cat "$WORK/office.log")"
rows=$("$BUILD/workbook-cells" table 保有株管理 B 5 | tail -n +2 | grep -c '[A-Z]') || true
[[ $rows == 3 ]] || fail "the sample's holdings sheet has $rows tickers, not 3"

echo "== the installed program end to end (tests/e2e/e2e.sh all)"
E2E_PROGRAM=/usr/bin/marrowfen E2E_SAMPLE_GENERATOR=/usr/bin/marrowfen-sample-workbook \
  E2E_WORK=$WORK/e2e "$ROOT/tests/e2e/e2e.sh" all
"$ROOT/scripts/office" stop 2>/dev/null

echo "== apt-get purge marrowfen"
apt_get purge -y marrowfen >"$WORK/apt-purge.log" 2>&1 ||
  fail "apt-get purge: $(tail -20 "$WORK/apt-purge.log")"
state=$(package_state marrowfen)
[[ -z $state || $state == not-installed ]] || fail "marrowfen is still known to dpkg as $state"
left=()
while read -r path; do
  # The shared directories (/usr/bin, ...) stay; the package's own go.
  if [[ -e $path && (! -d $path || $path == *marrowfen*) ]]; then left+=("$path"); fi
done <"$WORK/files"
((${#left[@]} == 0)) || fail "left behind: ${left[*]}"
if [[ -s $PULLED_IN ]]; then
  # shellcheck disable=SC2046
  apt_get purge -y $(cat "$PULLED_IN") >/dev/null
fi
rm -f "$MARK" "$PULLED_IN"
echo "ok: built, installed, ran end to end, purged without a trace"
