#!/bin/bash
# run_juce_host.sh TOOLS_DIR BUNDLE WORK_DIR SECTION
# One section of the JUCE 8.0.3 host (TOOLS_DIR/juce-host/juce-host, JUCE's
# own VST3 hosting) on the built bundle, with HOME and the XDG folders in a
# fresh folder of WORK_DIR. The section prints one line per case; a render
# that should match and does not says DIFFER. Exit 0: no case differs; 77:
# the host is not there (skipped, saying so); anything else: it failed.
set -u
tools=$1 bundle=$2 work=$3 section=$4
tool=$tools/juce-host/juce-host
. "$(dirname "$0")/common.sh"
skip_unless_there "$tool" "the VST3 conformance tools sit in ../shared/tools/vst3/ beside the project"
fresh_work "$bundle" "$work"
log=$work/$section.log
env -u DISPLAY "$tool" "$bundle" "$section" >"$log" 2>&1
status=$?
cat "$log"
[ $status -eq 0 ] && grep -q '^== ' "$log" && ! grep -q 'DIFFER' "$log" && exit 0
exit 1
