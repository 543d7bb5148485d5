#!/usr/bin/env bash
# Instructions per input byte of both programs of a cross build, counted one at a time under
# qemu's user-mode emulator: with -singlestep every translated block is one instruction, and
# -d nochain,exec logs each block as it runs. A tiny file's count, the start and the end of the
# process, is taken off. Unlike time under emulation, the count does not depend on the machine.
# Usage: bench/count_instructions.sh BUILD_DIR PROCESSOR   (PROCESSOR: aarch64 or s390x)
# Each shape of the corpus (make_corpus.py) goes through both programs.
set -euo pipefail

build=${1:?usage: bench/count_instructions.sh BUILD_DIR PROCESSOR}
processor=${2:?usage: bench/count_instructions.sh BUILD_DIR PROCESSOR}
emulator=(qemu-"$processor"-static -L /usr/"$processor"-linux-gnu)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each log line costs the emulator a write, so a modest file keeps a count to seconds.
size=$((256 * 1024))

# Every shape of input of the benchmark corpus, at this size, always the same bytes.
python3 "$(dirname "$0")/make_corpus.py" --size-kib $((size / 1024)) --dir "$work"
printf 'a\r\n' >"$work/tiny.txt"

# Instructions that one run of PROGRAM executes on INPUT.
count() {
    "${emulator[@]}" -singlestep -d nochain,exec -D /dev/stdout "$build/$1" "$2" "$work/out" |
        grep -c '^Trace'
}

# The programs on each shape, warning classes marked: there msdos-to-unix prints a line for each
# line end.
for input in crlf.txt lf.txt lone_cr.txt short_crlf.txt short_lf.txt records.bin \
    records_shifted.bin sparse_nul.txt utf16_crlf.txt utf16_lf.txt utf16_mixed.txt nul.bin \
    tabbed_crlf.c tabbed_lf.c utf8_cyrillic.txt utf8_chinese.txt random.bin cr_only.txt; do
    for program in msdos-to-unix unix-to-msdos; do
        whole=$(count "$program" "$work/$input")
        tiny=$(count "$program" "$work/tiny.txt")
        awk -v p="$program" -v f="$input" -v w="$whole" -v t="$tiny" -v n="$size" \
            'BEGIN { printf "%-14s %-20s %6.2f instructions a byte\n", p, f, (w - t) / n }'
    done
done
