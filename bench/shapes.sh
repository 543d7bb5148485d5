#!/usr/bin/env bash
# Every shape of input through both programs, on every loop there is a build for: instructions a
# byte on x86-64 (callgrind, the loop this processor takes), the wall time as a ratio to the floor
# (a plain copy) in paired rounds, and instructions a byte of the AArch64 (NEON) and s390x
# (z14 vector) builds under qemu (count_instructions.sh). Appends the table to
# bench/results.txt and names the worst cell of each column against its goal.
# Usage: bench/shapes.sh [X86_BUILD [AARCH64_BUILD [S390X_BUILD]]]
#   X86_BUILD defaults to build/release; the cross builds are optional (see README.md).
set -euo pipefail

bench_dir=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/release}
aarch64_build=${2:-}
s390x_build=${3:-}
rounds=${ROUNDS:-7}
mib=${SIZE_MIB:-16}
# Its own folder for each run at once (SHAPES_DIR), since the counts are read back from files there.
corpus=${SHAPES_DIR:-/dev/shm/bench-shapes}
shapes=(crlf.txt lf.txt lone_cr.txt short_crlf.txt short_lf.txt records.bin records_shifted.bin
    sparse_nul.txt utf16_crlf.txt utf16_lf.txt utf16_mixed.txt nul.bin tabbed_crlf.c tabbed_lf.c
    utf8_cyrillic.txt utf8_chinese.txt random.bin cr_only.txt)
programs=(msdos-to-unix unix-to-msdos)
[[ -e $corpus/cr_only.txt ]] || python3 "$bench_dir/make_corpus.py" --size-mib "$mib" --dir "$corpus"
out=$corpus/out

# Shapes on which msdos-to-unix prints a line for each line end, and so have the looser goals.
warns() {
    [[ $1 == msdos-to-unix && $2 =~ ^(lf.txt|short_lf.txt|utf16_lf.txt|tabbed_lf.c|utf8_chinese.txt|random.bin)$ ]]
}

ir_per_byte() {
    valgrind --tool=callgrind -q --callgrind-out-file="$corpus/callgrind.out" \
        "$build/$1" "$corpus/$2" "$out" >/dev/null
    awk -v bytes="$(stat -c %s "$corpus/$2")" '/^totals:/ { printf "%.2f", $2 / bytes }' \
        "$corpus/callgrind.out"
}

# The median over the rounds of the program's wall time over the floor's, run in turn.
times_a_copy() {
    local ratios="" start program_time
    for ((round = 0; round < rounds; round++)); do
        start=${EPOCHREALTIME/./}
        "$build/$1" "$corpus/$2" "$out" >/dev/null || true
        program_time=$((${EPOCHREALTIME/./} - start))
        start=${EPOCHREALTIME/./}
        "$build/bench/bench_floor" "$corpus/$2" "$out"
        ratios+="$((program_time * 1000 / (${EPOCHREALTIME/./} - start)))"$'\n'
    done
    sort -n <<<"$ratios" | awk 'NF { v[++n] = $1 } END { printf "%.2f", v[int((n + 1) / 2)] / 1000 }'
}

# The same through pipes, `cat FILE | PROGRAM /dev/stdin /dev/stdout | cat`, over the floor in
# its place, the file eight times over.
times_a_pipe() {
    local file=$corpus/$2 ratios="" start program_time
    for ((round = 0; round < rounds; round++)); do
        start=${EPOCHREALTIME/./}
        cat "$file" "$file" "$file" "$file" "$file" "$file" "$file" "$file" |
            "$build/$1" /dev/stdin /dev/stdout | cat >/dev/null
        program_time=$((${EPOCHREALTIME/./} - start))
        start=${EPOCHREALTIME/./}
        cat "$file" "$file" "$file" "$file" "$file" "$file" "$file" "$file" |
            "$build/bench/bench_floor" /dev/stdin /dev/stdout | cat >/dev/null
        ratios+="$((program_time * 1000 / (${EPOCHREALTIME/./} - start)))"$'\n'
    done
    sort -n <<<"$ratios" | awk 'NF { v[++n] = $1 } END { printf "%.2f", v[int((n + 1) / 2)] / 1000 }'
}

declare -A cross
for pair in "aarch64 $aarch64_build" "s390x $s390x_build"; do
    read -r processor folder <<<"$pair"
    [[ -n $folder ]] || continue
    while read -r program input figure _; do
        cross[$processor $program $input]=$figure
    done < <("$bench_dir/count_instructions.sh" "$folder" "$processor")
done

# Goals: instructions a byte on x86-64, times a copy, AArch64, s390x; warning shapes, tabbed
# source and a NUL every fifth byte apart; through a pipe, times the pipe with a copy.
goal() {
    local -A plain=([x86]=2.0 [copy]=1.5 [aarch64]=2.5 [s390x]=6.0)
    local -A warning=([x86]=3.5 [copy]=1.6 [aarch64]=4.0 [s390x]=8.0)
    local -A tabbed=([x86]=0.8 [copy]=1.3 [aarch64]=1.2 [s390x]=2.5)
    local -A sparse=([x86]=1.8 [copy]=1.4 [aarch64]=2.2 [s390x]=5.0)
    if [[ $3 == *' |' ]]; then
        echo 1.15
    elif warns "$2" "$3"; then
        echo "${warning[$1]}"
    elif [[ $3 == tabbed_* ]]; then
        echo "${tabbed[$1]}"
    elif [[ $3 == sparse_nul.txt ]]; then
        echo "${sparse[$1]}"
    else
        echo "${plain[$1]}"
    fi
}

{
    echo
    echo "Shapes of input, $(date -u '+%Y-%m-%d %H:%M UTC'): instructions a byte on x86-64 (callgrind," \
        "$mib MiB), wall time over a plain copy's (median of $rounds paired runs), and instructions a" \
        "byte under qemu (256 KiB); * marks a cell over its goal, ! a shape that warns on every line;" \
        "FILE | is the file eight times through a pipe, against the pipe with a copy in its place."
    printf '%-14s %-20s %8s %8s %8s %8s\n' program shape x86-64 x-copy aarch64 s390x
    declare -A worst=() worst_at=()
    # A shape ending in " |" is its file through pipes: wall time alone.
    for input in "${shapes[@]}" "crlf.txt |" "lf.txt |"; do
        for program in "${programs[@]}"; do
            if [[ $input == *' |' ]]; then
                [[ $program == msdos-to-unix && $input == crlf.txt* ||
                    $program == unix-to-msdos && $input == lf.txt* ]] || continue
                declare -A cell=([x86]= [copy]=$(times_a_pipe "$program" "${input% |}") [aarch64]=
                    [s390x]=)
            else
                declare -A cell=([x86]=$(ir_per_byte "$program" "$input")
                    [copy]=$(times_a_copy "$program" "$input")
                    [aarch64]=${cross[aarch64 $program $input]:-}
                    [s390x]=${cross[s390x $program $input]:-})
            fi
            line=$(printf '%-14s %-20s' "$program" "$input$(warns "$program" "$input" && echo ' !')")
            for column in x86 copy aarch64 s390x; do
                figure=${cell[$column]}
                mark=" "
                if [[ -n $figure ]]; then
                    share=$(awk -v f="$figure" -v g="$(goal "$column" "$program" "$input")" \
                        'BEGIN { printf "%.3f", f / g }')
                    awk -v s="$share" 'BEGIN { exit !(s > 1) }' && mark="*"
                    if awk -v s="$share" -v w="${worst[$column]:-0}" 'BEGIN { exit !(s > w) }'; then
                        worst[$column]=$share
                        worst_at[$column]="$program $input $figure"
                    fi
                fi
                line+=$(printf ' %7s%s' "${figure:--}" "$mark")
            done
            echo "$line"
        done
    done
    for column in x86 copy aarch64 s390x; do
        [[ -n ${worst[$column]:-} ]] &&
            echo "worst $column: ${worst_at[$column]} ($(awk -v s="${worst[$column]}" 'BEGIN { printf "%.0f", 100 * s }')% of its goal)"
    done
} | tee -a "$bench_dir/results.txt"
rm -f "$out"
