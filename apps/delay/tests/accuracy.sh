#!/bin/bash
# Measures the delay finder's accuracy end to end through rm61qmgr on the
# virtual module: for each path (distance, room, noise) it starts the
# service, runs delay --measure --onsets N times while rm61ctl records the
# two channels, and prints one Markdown row per path: the true delay (from
# the service's log), the onset differences found, and the
# cross-correlation's result on the recording.
# Usage: accuracy.sh BUILD_DIR [N]
set -u
build=${1:?build folder}
count=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export RM61_QMGR_CONFIG=$build/rm61qmgr.conf RM61_SIM_SOCKET=$work/sim.sock RM61_SOUND=loopback
export RM61_PORT=$((20000 + RANDOM % 20000))
echo "| path | truth (frames) | onset: results | onset: worst error (frames) | channel 2 onsets | xcorr (frames) |"
echo "|---|---|---|---|---|---|"
while IFS='|' read -r name speaker; do
  [ -z "$name" ] && continue
  printf 'mic 1: loopback speaker 94 dB at %s\nline 2: loopback electrical 0.1 V\n' "$speaker" >"$work/a.scene"
  "$build/service/rm61qmgr" /t --sim="$work/a.scene" >"$work/svc.log" 2>&1 &
  svc=$!
  for _ in $(seq 150); do
    "$build/tools/rm61ctl/rm61ctl" status 2>/dev/null | grep -q present && break
    sleep 0.2
  done
  "$build/apps/delay/delay" --measure --onsets --count "$count" >"$work/out.txt" 2>/dev/null &
  dl=$!
  sleep 0.5
  "$build/tools/rm61ctl/rm61ctl" record "$work/rec.wav" --seconds 3 >/dev/null 2>&1
  wait $dl
  truth=$(grep -o 'loudspeaker path from the left channel: delay [0-9.]*' "$work/svc.log" | grep -o '[0-9.]*$')
  kill $svc; wait $svc 2>/dev/null
  results=$(awk '/^Done$|^Error/{s=$0} /^Onsets/{d=$NF; printf "%s ", (s=="Done" ? d : "Error")}' "$work/out.txt")
  worst=$(awk -v t="$truth" '/^Done$|^Error/{s=$0} /^Onsets/{if (s=="Done") {e=$NF-t; if (e<0) e=-e; if (e>w) w=e} else bad=1} END{if (bad) printf "errors; "; printf "%.2f", w}' "$work/out.txt")
  span=$(awk '/^Onsets/{e=$9+0; if (n==0||e<lo) lo=e; if (n==0||e>hi) hi=e; n++} END{printf "%d - %d", lo, hi}' "$work/out.txt")
  xcorr=$("$build/tools/rm61ctl/rm61ctl" analyze delay "$work/rec.wav" --method xcorr 2>&1 | grep -o 'Samples: [0-9.-]*' | grep -o '[0-9.-]*$')
  echo "| $name | $truth | $results| $worst | $span | ${xcorr:-none} |"
done <<'PATHS'
1 m|1 m
3.45 m|3.45 m
17 m|17 m
60 m|60 m
100 m|100 m
130 m|130 m
1 m, room 1 s|1 m room 1 s
3.45 m, room 1 s|3.45 m room 1 s
17 m, room 1 s|17 m room 1 s
3.45 m, noise 50 dB|3.45 m noise 50 dB
3.45 m, noise 60 dB|3.45 m noise 60 dB
3.45 m, noise 70 dB|3.45 m noise 70 dB
3.45 m, noise 80 dB|3.45 m noise 80 dB
17 m, noise 60 dB|17 m noise 60 dB
17 m, noise 70 dB|17 m noise 70 dB
17 m, room 1 s, noise 60 dB|17 m room 1 s noise 60 dB
PATHS
