#!/bin/bash
# run_vst3_suite.sh validator|pluginval TOOLS_DIR BUNDLE WORK_DIR
# Runs one conformance suite on the built bundle with HOME and the XDG
# folders in a fresh folder of WORK_DIR. Exit 0: every test passed; 77: the
# suite is not there (skipped, saying so); anything else: it failed.
set -u
suite=$1 tools=$2 bundle=$3 work=$4
case $suite in
  validator) tool=$tools/vst3-validator ;;
  pluginval) tool=$tools/pluginval ;;
  *) echo "unknown suite $suite" >&2; exit 2 ;;
esac
. "$(dirname "$0")/common.sh"
skip_unless_there "$tool" "the VST3 conformance tools sit in ../shared/tools/vst3/ beside the project"
fresh_work "$bundle" "$work"
log=$work/$suite.log
if [ "$suite" = validator ]; then
  "$tool" -e "$bundle" >"$log" 2>&1
  status=$?
  cat "$log"
  result=$(grep -E '^Result: [0-9]+ tests passed, [0-9]+ tests failed' "$log" | tail -1)
  echo "$result"
  [ $status -eq 0 ] && [[ $result == *", 0 tests failed" ]] && exit 0
  exit 1
fi
if ! command -v xvfb-run >/dev/null; then
  echo "pluginval needs xvfb-run (Debian package xvfb)" >&2
  exit 1
fi
cd "$work" || exit 1
xvfb-run -a "$tool" --strictness-level 10 --skip-gui-tests --output-dir "$work" --validate "$bundle" >"$log" 2>&1
status=$?
cat "$log"
[ $status -eq 0 ] && grep -q '^SUCCESS' "$log" && exit 0
exit 1
