#!/usr/bin/env bash
# What running an input method costs a comparison: for no input method,
# ibus and fcitx5, the wall time of one key on both runtimes in the Xorg
# session, the median of RUNS runs each (what an input method adds there
# is its start, once per session, and two keymons connecting to it); then
# one layout's whole key set, where the input method's round trip and the
# wait for it to be quiet add to each key.
# Usage: bash bench/input_methods.sh [RUNS [LAYOUT]]   (default: 7 de)
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/setup.sh"
need_packages "${monitor_packages[@]}" "${input_method_packages[@]}"
configure_and_build "$build" -DBUILD_TESTING=OFF >/dev/null
runs=${1:-7}
layout=${2:-de}
compare="$build/compare/keymon-compare"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# timed IM KEYS...: the wall seconds of one run.
timed() {
    local im=$1 start end
    shift
    start=$(date +%s.%N)
    "$compare" -i --im "$im" --layout "$layout" "$@" >/dev/null || [ $? -le 1 ]
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}

echo "one key (a), both runtimes, layout $layout; median of $runs runs on $(nproc) processors:"
printf '%-8s %10s %18s\n' "" "wall (s)" "added to none (s)"
base=""
for im in none ibus fcitx5; do
    wall=$(for _ in $(seq "$runs"); do timed "$im" a; done | median)
    [ -n "$base" ] || base=$wall
    printf '%-8s %10.2f %18.2f\n' "$im" "$wall" "$(echo "$wall - $base" | bc)"
done
echo
echo "the built-in key set of $layout, both runtimes, one run each:"
for im in none ibus fcitx5; do
    keys=$("$compare" -i --im "$im" --layout "$layout" --json | python3 -c 'import json, sys; print(json.load(sys.stdin)["layouts"][0]["keys_typed"])' || true)
    wall=$(timed "$im")
    printf '%-8s %10.2f s wall, %s keys, %.1f ms a key on each runtime\n' "$im" "$wall" "$keys" "$(echo "$wall * 1000 / $keys / 2" | bc -l)"
done
