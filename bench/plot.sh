#!/usr/bin/env bash
# Draws the wall-time ratios of a results table (written by run.sh) as a bar
# chart: one group of bars per command, one bar per corpus file.
# Usage: bench/plot.sh [RESULTS_TXT] [PNG]   (defaults beside this script)
set -euo pipefail

bench_dir=$(cd "$(dirname "$0")" && pwd)
results=${1:-$bench_dir/results.txt}
png=${2:-$bench_dir/results.png}
data=$(mktemp)
trap 'rm -f "$data"' EXIT

# The rows between the header and the first blank line; the floor's row is
# 1 by definition and is drawn as the dashed line instead.
# The corpus files are the columns before start-up.
awk '/^command / { on = 1; for (last = 2; $(last + 1) != "start-up"; last++); }
     on && NF == 0 { exit }
     on && $1 != "floor" { line = $1; for (k = 2; k <= last; k++) line = line " " $k; print line }' \
    "$results" >"$data"
files=$(($(head -n 1 "$data" | wc -w) - 1))
setting=$(sed -n '2{s/^Wall time as the //;s/;$//;p}' "$results")

gnuplot <<EOF
set terminal pngcairo size 1100,600 noenhanced font "sans,11"
set output "$png"
set title "Wall time of the whole process as a ratio to a plain copy (lower is better)\n$setting"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set logscale y 2
set yrange [0.25:*]
set ylabel "ratio to the floor (log scale)"
set grid ytics
set key outside right top vertical
set arrow from graph 0, first 1 to graph 1, first 1 nohead dashtype 2 linewidth 2
set label "floor" at graph 1.01, first 1
plot for [column = 2:$((files + 1))] "$data" using column:xtic(1) title columnheader
EOF
