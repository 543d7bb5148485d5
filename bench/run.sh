#!/usr/bin/env bash
# Whole-process benchmark of msdos-to-unix and unix-to-msdos against a plain
# copy (the floor) and the usual one-line peers. Builds nothing.
# Usage: bench/run.sh [BUILD_DIR]   (default build/release; see README.md)
set -euo pipefail
# A failure inside $(...) stops the run too, instead of leaving a blank figure.
shopt -s inherit_errexit

bench_dir=$(cd "$(dirname "$0")" && pwd)
build=$(realpath -m "${1:-$bench_dir/../build/release}")
size_mib=${SIZE_MIB:-256}
rounds=${ROUNDS:-7}
corpus=${CORPUS:-/dev/shm/bench}
# Enough paired starts for a steady median on a noisy machine.
startup_runs=300
# Callgrind runs some 50 times slower than native; 16 MiB keeps it to minutes.
callgrind_mib=16
# Byte semantics for tr, sed and perl, also on random bytes.
export LC_ALL=C

msdos_to_unix=$build/msdos-to-unix
unix_to_msdos=$build/unix-to-msdos
floor=$build/bench/bench_floor
minimal_start=$build/bench/bench_minimal_start
for program in "$msdos_to_unix" "$unix_to_msdos" "$floor" "$minimal_start"; do
    [[ -x $program ]] || { echo "missing $program: run 'cmake --workflow --preset release' first" >&2; exit 1; }
done
for tool in /usr/bin/time valgrind gnuplot perl; do
    command -v "$tool" >/dev/null || { echo "missing $tool (Debian packages time, valgrind, gnuplot-nox, perl)" >&2; exit 1; }
done

# Each command takes IN OUT; wrap is empty for timing and holds
# /usr/bin/time or valgrind for the memory and instruction counts.
wrap=()
run_msdos_to_unix() { "${wrap[@]}" "$msdos_to_unix" "$1" "$2" >/dev/null; }
run_unix_to_msdos() { "${wrap[@]}" "$unix_to_msdos" "$1" "$2" >/dev/null; }
run_floor() { "${wrap[@]}" "$floor" "$1" "$2"; }
run_minimal_start() { "${wrap[@]}" "$minimal_start" "$1" "$2"; }
run_tr() { "${wrap[@]}" tr -d '\r' <"$1" >"$2"; }
run_sed() { "${wrap[@]}" sed 's/$/\r/' "$1" >"$2"; }
run_perl_to_lf() { "${wrap[@]}" perl -pe 's/\r\n/\n/' "$1" >"$2"; }
run_perl_to_crlf() { "${wrap[@]}" perl -pe 's/\n/\r\n/' "$1" >"$2"; }
commands=(msdos_to_unix unix_to_msdos floor tr sed perl_to_lf perl_to_crlf)
files=(crlf.txt lf.txt noisy.txt random.bin utf16_crlf.txt utf16_lf.txt nul.bin)
out=$corpus/out

# Writes the SIZE MiB corpus unless it is there already (make_corpus.py
# writes random.bin last).
ensure_corpus() {
    [[ -e $corpus/$1/nul.bin && $(stat -c %s "$corpus/$1/random.bin" 2>/dev/null) == $(($1 * 1024 * 1024)) ]] ||
        python3 "$bench_dir/make_corpus.py" --size-mib "$1" --dir "$corpus/$1"
}

# Sets elapsed to the wall time of the command in microseconds.
time_command() {
    local start=${EPOCHREALTIME/./}
    "$@"
    elapsed=$((${EPOCHREALTIME/./} - start))
}

# Median of thousandths, one a line, printed with two decimals.
median() {
    sort -n <<<"$1" |
        awk 'NF { v[++n] = $1 } END { printf "%.2f", (v[int((n + 1) / 2)] + v[int(n / 2) + 1]) / 2000 }'
}

for mib in 1 "$callgrind_mib" "$size_mib"; do ensure_corpus "$mib"; done
small=$corpus/1
counted=$corpus/$callgrind_mib
big=$corpus/$size_mib
two_lines=$corpus/two_lines.txt
printf 'first line\r\nsecond line\r\n' >"$two_lines"

# Loads every program and library into the page cache before timing.
for command in "${commands[@]}"; do run_"$command" "$two_lines" "$out"; done

# Ratios to the floor, paired within a round; the order of the commands
# turns by one each round so that none always follows the same neighbour.
declare -A ratios
for ((round = 0; round < rounds; round++)); do
    for file in "${files[@]}"; do
        declare -A wall=()
        for ((k = 0; k < ${#commands[@]}; k++)); do
            command=${commands[(k + round) % ${#commands[@]}]}
            rm -f "$out"
            time_command run_"$command" "$big/$file" "$out"
            wall[$command]=$elapsed
        done
        for command in "${commands[@]}"; do
            ratios[$command $file]+="$((wall[$command] * 1000 / wall[floor]))"$'\n'
        done
    done
done

# Start-up: many runs on a two-line file, each paired with a run of the
# minimal C program, in an order that turns by one each run.
declare -A startup_ratios
starters=(minimal_start "${commands[@]}")
for ((run = 0; run < startup_runs; run++)); do
    declare -A wall=()
    for ((k = 0; k < ${#starters[@]}; k++)); do
        command=${starters[(k + run) % ${#starters[@]}]}
        time_command run_"$command" "$two_lines" "$out"
        wall[$command]=$elapsed
    done
    for command in "${commands[@]}"; do
        startup_ratios[$command]+="$((wall[$command] * 1000 / wall[minimal_start]))"$'\n'
    done
done

# Peak resident memory in KiB, on the small and the big CR LF file.
peak_kib() {
    wrap=(/usr/bin/time -f %M -o "$corpus/peak_kib")
    run_"$1" "$2" "$out"
    wrap=()
    cat "$corpus/peak_kib"
}

# User-space instructions per input byte, counted by callgrind.
instructions_per_byte() {
    wrap=(valgrind --tool=callgrind -q --callgrind-out-file="$corpus/callgrind.out")
    run_"$1" "$2" "$out"
    wrap=()
    awk -v bytes="$(stat -c %s "$2")" '/^totals:/ { printf "%.2f", $2 / bytes }' "$corpus/callgrind.out"
}

{
    echo "Whole-process benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -r)"
    echo "Wall time as the median ratio to the floor over $rounds paired rounds, on $size_mib MiB files;"
    echo "start-up as the median ratio to bench_minimal_start over $startup_runs paired runs on a two-line file," \
        "the programs $(file -L -b "$msdos_to_unix" | grep -o -e 'statically linked' -e 'static-pie linked' -e 'dynamically linked');"
    echo "peak RSS in KiB on crlf.txt; instructions (callgrind Ir) per input byte on $callgrind_mib MiB files."
    echo
    printf '%-14s' command
    printf ' %14s' "${files[@]}" start-up "RSS@1MiB" "RSS@${size_mib}MiB" "Ir/B crlf" "Ir/B lf" \
        "Ir/B u16crlf" "Ir/B u16lf"
    echo
    for command in "${commands[@]}"; do
        printf '%-14s' "$command"
        for file in "${files[@]}"; do printf ' %14s' "$(median "${ratios[$command $file]}")"; done
        printf ' %14s' "$(median "${startup_ratios[$command]}")"
        printf ' %14s %14s' "$(peak_kib "$command" "$small/crlf.txt")" "$(peak_kib "$command" "$big/crlf.txt")"
        for file in crlf.txt lf.txt utf16_crlf.txt utf16_lf.txt; do
            printf ' %14s' "$(instructions_per_byte "$command" "$counted/$file")"
        done
        echo
    done
    echo
    echo "msdos_to_unix, unix_to_msdos: the programs in ${build#"$(dirname "$bench_dir")/"}, standard output to /dev/null"
    echo "floor: bench_floor, a read/write copy in 256 KiB blocks"
    printf '%s\n' "tr: tr -d '\r'   sed: sed 's/\$/\r/'" \
        "perl_to_lf: perl -pe 's/\r\n/\n/'   perl_to_crlf: perl -pe 's/\n/\r\n/'"
} | tee "$bench_dir/results.txt"
rm -f "$out"

"$bench_dir/plot.sh" "$bench_dir/results.txt" "$bench_dir/results.png"
