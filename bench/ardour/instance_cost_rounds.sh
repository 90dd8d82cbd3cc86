#!/bin/bash
# Quorvane against Ardour's own ACE Reasonable Synth, in alternating runs of
# instance_cost.sh: each round adds 17 tracks and 1 track of each bundle given
# and of ACE, one after the other. Prints each round's figures and the
# medians: the main thread's CPU time for 17 tracks, the resident and
# proportional memory per instance ((17 tracks - 1 track) / 16), and the main
# thread's minor page faults per instance (the same difference).
#   bench/ardour/instance_cost_rounds.sh ROUNDS BUNDLE [BUNDLE...]
# e.g. instance_cost_rounds.sh 5 build/release/Quorvane.vst3 /tmp/old/Quorvane.vst3
set -eu
rounds=$1
shift
here=$(dirname "$(realpath "$0")")
out=$(mktemp)
trap 'rm -f "$out"' EXIT
field() { sed -n "s/.* $1=\([0-9.]*\).*/\1/p" <<<"$2"; }
for ((r = 1; r <= rounds; ++r)); do
  runs=()
  for b in "$@"; do runs+=("$b|Quorvane|VST3"); done
  runs+=("$1|ACE Reasonable Synth|LV2")
  for run in "${runs[@]}"; do
    IFS='|' read -r bundle plugin kind <<<"$run"
    many=$("$here/instance_cost.sh" "$bundle" "$plugin" "$kind" 17)
    one=$("$here/instance_cost.sh" "$bundle" "$plugin" "$kind" 1)
    label=$([ "$kind" = LV2 ] && echo ACE || echo "$bundle")
    awk -v l="$label" -v cpu="$(field cpu_s "$many")" \
      -v r17="$(( $(field rss_after_kb "$many") - $(field rss_before_kb "$many") ))" \
      -v r1="$(( $(field rss_after_kb "$one") - $(field rss_before_kb "$one") ))" \
      -v p17="$(( $(field pss_after_kb "$many") - $(field pss_before_kb "$many") ))" \
      -v p1="$(( $(field pss_after_kb "$one") - $(field pss_before_kb "$one") ))" \
      -v f17="$(field minflt "$many")" -v f1="$(field minflt "$one")" \
      'BEGIN { printf "%s\t%.2f\t%.2f\t%.2f\t%.0f\n", l, cpu, (r17 - r1) / 16 / 1024, (p17 - p1) / 16 / 1024, (f17 - f1) / 16 }' | tee -a "$out"
  done
done
echo "medians: plug-in, CPU s for 17 tracks, RSS MB per instance, PSS MB per instance, page faults per instance"
for label in $(cut -f1 "$out" | sort -u); do
  for col in 2 3 4 5; do
    awk -F'\t' -v l="$label" -v c=$col '$1 == l { print $c }' "$out" | sort -g |
      awk '{ v[NR] = $1 } END { printf "%s ", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
  done | sed "s|^|$label\t|"
  echo
done
