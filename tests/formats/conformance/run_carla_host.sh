#!/bin/bash
# run_carla_host.sh CARLA_DIR BUNDLE WORK_DIR
# Quorvane in Carla's own VST3 host: what Carla's discovery reports, then an
# A4 from a fresh instance and from a saved project reopened (carla_host.py),
# over a private JACK dummy server (CARLA_DIR/jrun.sh, which needs root for
# its own /dev/shm). Exit 0: all held; 77: Carla is not there (skipped,
# saying so); anything else: it failed.
set -u
carla=$1 bundle=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
for f in bin/libcarla_standalone2.so bin/carla-discovery-native jrun.sh memrec source/frontend/carla_backend.py; do
  skip_unless_there "$carla/$f" "Carla's own VST3 host sits in ../shared/tools/carla/ beside the project"
done
if [ "$(id -u)" != 0 ]; then
  echo "SKIPPED: $carla/jrun.sh starts its JACK server in a /dev/shm of its own, which needs root"
  exit 77
fi
fresh_work "$bundle" "$work"
export TMPDIR=$work

"$carla/bin/carla-discovery-native" vst3 "$bundle" >"$work/discovery.log" 2>&1
grep '^carla-discovery::' "$work/discovery.log"
for want in name::Quorvane maker::Kestrelworks category::synth audio.ins::0 audio.outs::2 midi.ins::1 midi.outs::1 \
            parameters.ins::322; do
  if ! grep -qx "carla-discovery::$want" "$work/discovery.log"; then
    echo "FAILED: Carla's discovery does not report $want"
    exit 1
  fi
done

"$carla/jrun.sh" "python3 '$here/carla_host.py' '$carla' '$bundle' '$work'" >"$work/carla.log" 2>&1
status=$?
grep -v '^libjack\|Carla assertion' "$work/carla.log"
exit $status
