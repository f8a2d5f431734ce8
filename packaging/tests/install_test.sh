#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what the service needs
# there: binary, firmware, configuration pointing at that firmware, unit and
# udev rule; then the installed rm61qmgr brings up a bare virtual module with
# nothing but its installed configuration.
set -euo pipefail
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/rm61install.XXXXXX")
trap 'kill "$qmgr" 2>/dev/null || true; rm -rf "$prefix"' EXIT
qmgr=""
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
[[ -x $prefix/bin/rm61qmgr ]] || fail "no bin/rm61qmgr"
for f in Mertle_USB.hex Mertle_Spartan.hex; do
  [[ -s $prefix/share/rm61/firmware/$f ]] || fail "no firmware $f"
done
conf=$prefix/etc/rm61/rm61qmgr.conf
grep -qx "Hexpath=$prefix/share/rm61/firmware" "$conf" || fail "Hexpath in $conf: $(cat "$conf")"
unit=$prefix/lib/systemd/system/rm61qmgr.service
grep -qx "ExecStart=$prefix/bin/rm61qmgr" "$unit" || fail "ExecStart in $unit"
grep -qx "Environment=RM61_QMGR_CONFIG=$conf" "$unit" || fail "config in $unit"
rule=$prefix/lib/udev/rules.d/60-rm61.rules
grep -q 'ATTR{idVendor}=="566f", ATTR{idProduct}=="524d"' "$rule" || fail "udev rule"
grep -q 'TAG+="uaccess"' "$rule" || fail "udev rule without uaccess"

# An edited configuration survives a second install.
echo "# edited" >>"$conf"
cmake --install "$build" --prefix "$prefix" >/dev/null
grep -q "# edited" "$conf" || fail "second install replaced the configuration"

# The installed service, given only its unit's configuration, downloads the
# firmware into a bare virtual module (the default scene) and initialises it.
log=$prefix/qmgr.log
env -u RM61_QMGR_CONFIG RM61_PORT=0 RM61_QMGR_CONFIG="$conf" \
  "$prefix/bin/rm61qmgr" /t --sim --sim-speed=4 2>"$log" &
qmgr=$!
for _ in $(seq 200); do
  grep -q "Serial #:" "$log" && break
  sleep 0.1
done
grep -q "Serial #:VM61-000001" "$log" || fail "no bring-up: $(tr -d '\r' <"$log")"
kill -TERM "$qmgr"
wait "$qmgr" || fail "rm61qmgr exit status $?"
qmgr=""
echo "installed into $prefix and ran from there"
