#!/bin/bash
# Where Ardour 7.3's time goes while it adds N tracks of a synth: runs
# instance_cost.lua as instance_cost.sh does, under `perf record -g`,
# recording only while the tracks are added, and writes the profile to OUT.
#   bench/ardour/instance_cost_profile.sh BUNDLE PLUGIN TYPE COUNT OUT
# e.g. instance_cost_profile.sh build/release/Quorvane.vst3 Quorvane VST3 17 /tmp/q.perf
#      perf --buildid-dir /tmp/q.perf.buildid report -i /tmp/q.perf --no-children --sort dso,sym --tid=TID
# (the symbols of the copied bundle are kept in OUT.buildid beside OUT).
# The main thread is the one with by far the most samples
# (`perf script -i OUT -F tid | sort | uniq -c`). QRVN_PERF_EVENT and
# QRVN_PERF_CALLGRAPH replace the sampling and the call graphs, e.g. every
# page fault with DWARF call graphs (on a virtual machine the faults are
# most of the time):
#   QRVN_PERF_EVENT="-e page-faults -c 1" QRVN_PERF_CALLGRAPH="--call-graph dwarf,16384" \
#     instance_cost_profile.sh ...
set -eu
out=$(realpath -m "$5")
here=$(dirname "$(realpath "$0")")
. "$here/fresh_home.sh" "$1"
mkfifo "$home/ctl" "$home/ack"
QRVN_SESSION_DIR=$home/session QRVN_PLUGIN=$2 QRVN_PLUGIN_TYPE=$3 QRVN_COUNT=$4 \
  QRVN_PERF_CTL=$home/ctl QRVN_PERF_ACK=$home/ack \
  timeout 300 perf --buildid-dir "$out.buildid" record ${QRVN_PERF_EVENT:--F 4000} ${QRVN_PERF_CALLGRAPH:--g} -D -1 --control "fifo:$home/ctl,$home/ack" -o "$out" \
  -- /usr/bin/ardour7-lua "$here/instance_cost.lua" > "$home/run.log" 2>&1 || true
grep -a "QRVN-COST" "$home/run.log" || { tail -20 "$home/run.log"; exit 1; }
