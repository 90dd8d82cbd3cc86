#!/bin/bash
# What N tracks of a synth cost Ardour 7.3 (headless): runs instance_cost.lua
# in a fresh temporary HOME, with the given Quorvane.vst3 bundle installed in
# ~/.vst3 and scanned first, and prints its QRVN-COST line.
#   bench/ardour/instance_cost.sh BUNDLE PLUGIN TYPE COUNT
# e.g. instance_cost.sh build/release/Quorvane.vst3 Quorvane VST3 17
#      instance_cost.sh build/release/Quorvane.vst3 "ACE Reasonable Synth" LV2 17
# Memory per instance: (rss_after - rss_before at 17) - (the same at 1), / 16.
set -eu
here=$(dirname "$(realpath "$0")")
. "$here/fresh_home.sh" "$1"
QRVN_SESSION_DIR=$home/session QRVN_PLUGIN=$2 QRVN_PLUGIN_TYPE=$3 QRVN_COUNT=$4 \
  timeout 300 /usr/bin/ardour7-lua "$here/instance_cost.lua" > "$home/run.log" 2>&1 || true
grep -a "QRVN-COST" "$home/run.log" || { tail -20 "$home/run.log"; exit 1; }
