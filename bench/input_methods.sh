#!/usr/bin/env bash
# What running an input method costs a comparison: for no input method,
# ibus and fcitx5, the wall time of one key on both runtimes in the Xorg
# session, and the time keymon-compare spent starting the input method
# (KEYMON_COMPARE_TIMES), the median of RUNS runs each; then one layout's
# whole key set, where the input method's round trips add to each key.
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

# timed IM KEYS...: wall seconds, then the input method's start, of one run.
timed() {
    local im=$1 start end
    shift
    start=$(date +%s.%N)
    KEYMON_COMPARE_TIMES=1 "$compare" -i --im "$im" --layout "$layout" "$@" >/dev/null 2>"$work/err" || [ $? -le 1 ]
    end=$(date +%s.%N)
    echo "$(echo "$end - $start" | bc) $(sed -n 's/.*input method start (within server start) \([0-9.]*\) s.*/\1/p' "$work/err")"
}

echo "one key (a), both runtimes, layout $layout; median of $runs runs on $(nproc) processors:"
printf '%-8s %10s %22s %18s\n' "" "wall (s)" "input method start (s)" "added to none (s)"
base=""
for im in none ibus fcitx5; do
    for _ in $(seq "$runs"); do timed "$im" a; done >"$work/$im"
    wall=$(cut -d' ' -f1 "$work/$im" | median)
    start=$(cut -d' ' -f2 "$work/$im" | median)
    [ -n "$base" ] || base=$wall
    printf '%-8s %10.2f %22.2f %18.2f\n' "$im" "$wall" "$start" "$(echo "$wall - $base" | bc)"
done
echo
echo "the built-in key set of $layout, both runtimes, one run each:"
for im in none ibus fcitx5; do
    read -r wall start < <(timed "$im")
    printf '%-8s %10.2f s wall, input method start %.2f s\n' "$im" "$wall" "$start"
done
