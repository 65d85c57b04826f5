#!/usr/bin/env bash
# What --explain costs: one layout's built-in key set on classic, Debian 13's
# stack and unstable's, with and without --explain, run alternately RUNS
# times; the median wall time of each and their ratio. The stacks are
# fetched into the user's cache when missing.
# Usage: bash bench/explain.sh [RUNS [LAYOUT]]   (default: 5 de)
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/setup.sh"
need_packages "${monitor_packages[@]}"
configure_and_build "$build" -DBUILD_TESTING=OFF >/dev/null
runs=${1:-5}
layout=${2:-de}
compare="$build/compare/keymon-compare"
for stack in debian13 unstable; do
    "$compare" --list-runtimes | grep -q "^$stack " || "$compare" --fetch-runtime "$stack" >/dev/null
done
runtimes=(-i --runtime classic --runtime debian13 --runtime unstable --layout "$layout")

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# timed ARGS...: the wall seconds of one run.
timed() {
    local start end
    start=$(date +%s.%N)
    "$compare" "${runtimes[@]}" "$@" >/dev/null || [ $? -le 1 ]
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}

plain=() explained=()
for _ in $(seq "$runs"); do
    plain+=("$(timed)")
    explained+=("$(timed --explain)")
done
p=$(printf '%s\n' "${plain[@]}" | median)
e=$(printf '%s\n' "${explained[@]}" | median)
echo "layout $layout, classic, debian13 and unstable, built-in key set; median of $runs runs on $(nproc) processors:"
printf 'without --explain %8.2f s\n' "$p"
printf 'with --explain    %8.2f s   (%.2f times)\n' "$e" "$(echo "$e / $p" | bc -l)"
