#!/usr/bin/env bash
# Packs the build as a Debian package, unpacks it into a scratch folder and
# checks it: control fields, maintainer scripts and configuration file, the
# files every installation needs; then the unpacked rm61qmgr serves the
# virtual module and the unpacked rm61ctl talks to it and analyses a file.
set -euo pipefail
build=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/rm61package.XXXXXX")
qmgr=""
trap '[[ -n $qmgr ]] && kill "$qmgr" 2>/dev/null; rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$build" && cpack --config CPackConfig.cmake -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) ||
  fail "cpack: $(tail -n 20 "$scratch/cpack.log")"
deb=$(ls "$scratch"/out/rm61-suite_*.deb)
arch=$(dpkg --print-architecture)
[[ $(basename "$deb") =~ ^rm61-suite_[0-9]+\.[0-9]+\.[0-9]+_${arch}\.deb$ ]] || fail "file name $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == rm61-suite ]] || fail "Package: $(field Package)"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture: $(field Architecture)"
[[ -n $(field Maintainer) && -n $(field Description) && -n $(field Version) ]] || fail "control fields"
# Library dependencies come from dpkg-shlibdeps: the libraries the programs link.
depends=$(field Depends)
for lib in libc6 libusb-1.0-0 libsndfile1 libsoxr0 libqt6widgets6 qt6-qpa-plugins fonts-dejavu-core; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

dpkg-deb -e "$deb" "$scratch/control"
grep -qx /etc/rm61/rm61qmgr.conf "$scratch/control/conffiles" || fail "configuration is not a conffile"
for script in postinst prerm postrm; do
  [[ -x $scratch/control/$script ]] || fail "no $script"
  sh -n "$scratch/control/$script" || fail "$script does not parse"
done
grep -q "enable rm61qmgr.service" "$scratch/control/postinst" || fail "postinst does not enable the service"
grep -q "udevadm control --reload-rules" "$scratch/control/postinst" || fail "postinst does not reload udev"
grep -q "stop rm61qmgr.service" "$scratch/control/prerm" || fail "prerm does not stop the service"

# lintian, where installed, finds no errors (the package is built as root here).
if command -v lintian >/dev/null; then
  lintian --allow-root --fail-on error "$deb" >"$scratch/lintian.log" 2>&1 ||
    fail "lintian: $(grep '^E:' "$scratch/lintian.log" || cat "$scratch/lintian.log")"
fi

root=$scratch/root
dpkg-deb -x "$deb" "$root"
want=(
  usr/bin/rm61qmgr usr/bin/rm61ctl usr/bin/levmon usr/bin/spekta usr/bin/ohmra usr/bin/delay usr/bin/capto
  usr/share/rm61/firmware/Mertle_USB.hex usr/share/rm61/firmware/Mertle_Spartan.hex
  etc/rm61/rm61qmgr.conf usr/lib/systemd/system/rm61qmgr.service usr/lib/udev/rules.d/60-rm61.rules
  usr/share/bash-completion/completions/rm61ctl
  usr/share/man/man8/rm61qmgr.8.gz usr/share/man/man1/rm61ctl.1.gz
)
for program in levmon spekta ohmra delay capto; do
  want+=("usr/share/applications/$program.desktop" "usr/share/icons/hicolor/scalable/apps/$program.svg"
         "usr/share/man/man1/$program.1.gz")
done
for f in "${want[@]}"; do
  [[ -e $root/$f ]] || fail "package lacks /$f"
done
grep -qx "Hexpath=/usr/share/rm61/firmware" "$root/etc/rm61/rm61qmgr.conf" || fail "Hexpath"
grep -qx "ExecStart=/usr/bin/rm61qmgr" "$root/usr/lib/systemd/system/rm61qmgr.service" || fail "ExecStart"
zcat "$root/usr/share/man/man1/rm61ctl.1.gz" | grep -q "analyze rta" || fail "rm61ctl's page lacks its commands"
# Bash completion of the unpacked rm61ctl: commands, second words, options.
completes() {
  PATH="$root/usr/bin:$PATH" bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    COMPREPLY=(); _rm61ctl; echo "${COMPREPLY[*]}"' _ "$root/usr/share/bash-completion/completions/rm61ctl" "$@"
}
[[ $(completes rm61ctl ana) == analyze ]] || fail "completion of 'ana': $(completes rm61ctl ana)"
[[ $(completes rm61ctl --port 3830 page "") == "get set" ]] || fail "completion of 'page': $(completes rm61ctl --port 3830 page "")"
grep -qw sti <<<"$(completes rm61ctl analyze "")" || fail "completion of 'analyze'"
[[ $(completes rm61ctl analyze rta --reso) == --resolution ]] || fail "completion of rta's options"

# Nothing of the build folder or the tests travels in the package.
if dpkg-deb -c "$deb" | grep -E "_tests|\.a$|/include/" ; then fail "build leftovers in the package"; fi

# The unpacked service on the virtual module, its firmware taken from the
# unpacked tree; the unpacked rm61ctl asks it for the module's state.
conf=$scratch/rm61qmgr.conf
echo "Hexpath=$root/usr/share/rm61/firmware" >"$conf"
log=$scratch/qmgr.log
env -u RM61_QMGR_CONFIG RM61_PORT=0 RM61_QMGR_CONFIG="$conf" "$root/usr/bin/rm61qmgr" /t --sim 2>"$log" &
qmgr=$!
port=""
for _ in $(seq 300); do
  grep -q "Serial #:" "$log" && port=$(grep -o "port [0-9]*" "$log" | head -n 1 | cut -d' ' -f2) && break
  sleep 0.1
done
[[ -n $port ]] || fail "the unpacked rm61qmgr did not come up: $(tr -d '\r' <"$log")"
status=$("$root/usr/bin/rm61ctl" --port "$port" status) || fail "rm61ctl status: $status"
grep -qx "present" <<<"$status" || fail "rm61ctl status said: $status"
"$root/usr/bin/rm61ctl" --port "$port" version | grep -q . || fail "rm61ctl version gave nothing"
[[ $("$root/usr/bin/rm61ctl" --port "$port" samples 64 | wc -l) -ge 64 ]] || fail "rm61ctl samples"
# The unpacked rm61ctl's offline side: a test signal written and analysed.
"$root/usr/bin/rm61ctl" generate stipa "$scratch/stipa.wav" --seconds 2 >/dev/null || fail "rm61ctl generate stipa"
"$root/usr/bin/rm61ctl" analyze slm "$scratch/stipa.wav" >"$scratch/stipa.csv" || fail "rm61ctl analyze slm"
[[ $(wc -l <"$scratch/stipa.csv") -ge 10 ]] || fail "analyze slm gave $(wc -l <"$scratch/stipa.csv") lines"
kill -TERM "$qmgr"
wait "$qmgr" || fail "rm61qmgr exit status $?"
qmgr=""
# The unpacked suite's self-test: the standards' checks, then its own
# service (the unpacked firmware) with the unpacked programs beside it.
RM61_QMGR_CONFIG="$conf" "$root/usr/bin/rm61ctl" selftest --report "$scratch/selftest.md" >"$scratch/selftest.out" 2>&1 ||
  fail "rm61ctl selftest of the unpacked suite: $(cat "$scratch/selftest.out")"
grep -q '^\*\*PASS\*\*' "$scratch/selftest.md" || fail "the self-test's report: $(head -n 8 "$scratch/selftest.md")"
echo "packed $(basename "$deb"), unpacked it and ran rm61qmgr, rm61ctl and its self-test from there"
