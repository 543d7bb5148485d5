#!/bin/sh
# A tree of small files converted in place, one process a file, as a user runs the programs over
# a repository: against sed -i per file, side by side in one farm-bench run. The tree is made
# again before each run from a pristine copy (the same cost on both sides), in FOLDER, which
# should be on the disk being measured: its syncs are the point.
#   bench/tree.sh PROGRAM_FOLDER FOLDER [FILES] [CONVERTED_TENTHS]
# CONVERTED_TENTHS of every ten files hold LF text already, as after an earlier run.
set -eu
programs=$1
folder=$2
files=${3:-10000}
converted=${4:-0}
rm -rf "$folder/pristine" "$folder/tree"
mkdir -p "$folder/pristine"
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
reset="rm -rf '$folder/tree' && cp -r '$folder/pristine' '$folder/tree'"
farm-bench -n "${RUNS:-5}" --timeout 1800 --vs "sh -c \"$reset && find '$folder/tree' -type f -exec sed -i 's/\\r\$//' {} \\;\"" \
    -- sh -c "$reset && find '$folder/tree' -type f -exec '$programs/msdos-to-unix' {} {} \\; > /dev/null"
rm -rf "$folder/pristine" "$folder/tree"
