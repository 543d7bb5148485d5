#!/usr/bin/env bash
# Instructions per input byte of both programs of a cross build, counted one at a time under
# qemu's user-mode emulator: with -singlestep every translated block is one instruction, and
# -d nochain,exec logs each block as it runs. A tiny file's count, the start and the end of the
# process, is taken off. Unlike time under emulation, the count does not depend on the machine.
# Usage: bench/count_instructions.sh BUILD_DIR PROCESSOR   (PROCESSOR: aarch64 or s390x)
set -euo pipefail

build=${1:?usage: bench/count_instructions.sh BUILD_DIR PROCESSOR}
processor=${2:?usage: bench/count_instructions.sh BUILD_DIR PROCESSOR}
emulator=(qemu-"$processor"-static -L /usr/"$processor"-linux-gnu)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each log line costs the emulator a write, so a modest file keeps a count to seconds.
size=$((256 * 1024))

# Lines of 30 to 90 letters and spaces (60 on average), always the same ones.
python3 - "$work" "$size" <<'EOF'
import random, sys
folder, size = sys.argv[1], int(sys.argv[2])
rng = random.Random(12)
lines = []
while sum(map(len, lines)) < size:
    lines.append("".join(rng.choice("abcdefghijklmnopqrstuvwxyz     ") for _ in range(rng.randint(30, 90))))
for name, end in (("crlf.txt", "\r\n"), ("lf.txt", "\n")):
    with open(f"{folder}/{name}", "wb") as out:
        out.write(end.join(lines).encode()[:size])
    # The same text as Windows tools write it in UTF-16LE: a NUL after every byte.
    with open(f"{folder}/utf16_{name}", "wb") as out:
        out.write(end.join(lines).encode("utf-16-le")[:size])
with open(f"{folder}/tiny.txt", "wb") as out:
    out.write(b"a\r\n")
EOF

# Instructions that one run of PROGRAM executes on INPUT.
count() {
    "${emulator[@]}" -singlestep -d nochain,exec -D /dev/stdout "$build/$1" "$2" "$work/out" |
        grep -c '^Trace'
}

for run in "msdos-to-unix crlf.txt" "unix-to-msdos lf.txt" "msdos-to-unix utf16_crlf.txt" \
    "unix-to-msdos utf16_lf.txt"; do
    read -r program input <<<"$run"
    whole=$(count "$program" "$work/$input")
    tiny=$(count "$program" "$work/tiny.txt")
    awk -v p="$program" -v f="$input" -v w="$whole" -v t="$tiny" -v n="$size" \
        'BEGIN { printf "%-14s %-15s %6.2f instructions a byte\n", p, f, (w - t) / n }'
done
