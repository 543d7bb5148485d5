#!/usr/bin/env bash
# A tree of small files converted in place, one process a file, as a user runs the programs over
# a repository: against sed -i per file, in turns (sed, then the program, round after round), the
# ratio taken round by round. Each run gets the tree made again from a pristine copy, and synced,
# before its clock starts: only the find over the tree is timed, so the copy's cost, the same on
# both sides, does not hide the programs' gain. FOLDER should be on the disk being measured: the
# syncs are the point.
#   bench/tree.sh PROGRAM_FOLDER FOLDER [FILES] [CONVERTED_TENTHS] [OTHER_PROGRAM_FOLDER]
# CONVERTED_TENTHS of every ten files hold LF text already, as after an earlier run. RUNS rounds
# (default 5). Prints each side's median wall time and the median ratio program/sed, min-max;
# given another build's folder (the one before a change), it takes its turn in each round too,
# and the ratio of the two builds is printed as well.
set -euo pipefail
programs=$(realpath "$1")
folder=$2
files=${3:-10000}
converted=${4:-0}
other=${5:+$(realpath "$5")}
runs=${RUNS:-5}
rm -rf "$folder/pristine" "$folder/tree"
mkdir -p "$folder/pristine"
trap 'rm -rf "$folder/pristine" "$folder/tree"' EXIT
# Lines of 20-60 bytes, 0.2-20 KiB a file, CR LF but for the converted share.
awk -v files="$files" -v converted="$converted" -v out="$folder/pristine" 'BEGIN {
    srand(7);
    for (f = 0; f < files; f++) {
        name = out "/" (f % 100) "-" f ".txt";
        end = (f % 10 < converted) ? "\n" : "\r\n";
        size = 200 + int(rand() * 20000);
        for (n = 0; n < size;) {
            line = substr("the quick brown fox jumps over the lazy dog, again and again", 1, 20 + int(rand() * 40));
            printf "%s%s", line, end > name;
            n += length(line) + length(end);
        }
        close(name);
    }
}'

# Byte semantics for sed.
export LC_ALL=C
make_tree() {
    rm -rf "$folder/tree"
    cp -r "$folder/pristine" "$folder/tree"
    sync
}
# Nanoseconds of one find over a new tree, its command given after -exec.
timed_find() {
    make_tree
    local start end
    start=$(date +%s%N)
    find "$folder/tree" -type f -exec "$@" \; >/dev/null
    end=$(date +%s%N)
    echo $((end - start))
}

# Each round's times, one line a round: sed's, the program's, the other build's.
for _ in $(seq "$runs"); do
    line="$(timed_find sed -i 's/\r$//' {}) $(timed_find "$programs/msdos-to-unix" {} {})"
    [ -z "$other" ] || line="$line $(timed_find "$other/msdos-to-unix" {} {})"
    echo "$line"
done | awk '
    function median(v, n,    i, j, t) {
        for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
        return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    # The ratio of two sides, round by round: its median, min and max.
    function ratio(a, b, name,    i, r, low, high) {
        for (i = 1; i <= NR; i++) {
            r[i] = time[i, a] / time[i, b]
            if (i == 1 || r[i] < low) low = r[i]
            if (i == 1 || r[i] > high) high = r[i]
        }
        printf "%s: %.2f (%.2f-%.2f)\n", name, median(r, NR), low, high
    }
    { for (c = 1; c <= NF; c++) time[NR, c] = $c; sides = NF }
    END {
        for (c = 1; c <= sides; c++) {
            for (i = 1; i <= NR; i++) v[i] = time[i, c] / 1e9
            seconds[c] = median(v, NR)
        }
        printf "sed -i %.2f s, msdos-to-unix %.2f s", seconds[1], seconds[2]
        if (sides == 3) printf ", the other build %.2f s", seconds[3]
        printf " (medians of %d rounds)\n", NR
        ratio(2, 1, "msdos-to-unix / sed -i")
        if (sides == 3) {
            ratio(3, 1, "the other build / sed -i")
            ratio(2, 3, "msdos-to-unix / the other build")
        }
    }'
