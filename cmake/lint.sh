#!/usr/bin/env bash
# Static analysis: the project's format (.clang-format) over every C and C++ file, clang-tidy
# (the checks of .clang-tidy) over the programs, the tests and the fuzz targets, and cppcheck over
# the programs and the fuzz targets. Fails on any finding.
#   cmake/lint.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/lint
fuzz_build=build/lint-fuzz
# As many jobs as the build is given (CMAKE_BUILD_PARALLEL_LEVEL), else one a processor.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# clang-tidy takes each file's flags from the compile commands of a clang build of its own.
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DBUILD_TESTING=ON >/dev/null
cmake -S fuzz -B "$fuzz_build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  >/dev/null

# The sources of a build folder that lie in the named folders (an extended regex).
sources() {
  sed -n 's/^ *"file": "\(.*\)",*$/\1/p' "$1/compile_commands.json" | grep -E "/($2)/[^/]+$"
}

# Runs clang-tidy on each file given, in parallel, and prints a file's findings in one piece.
# The first argument is the build folder, the rest are extra clang-tidy options.
tidy() {
  xargs -r -P "$jobs" -n 1 sh -c \
    'found=$(clang-tidy --quiet "$@" 2>&1) ||
       { printf "%s\n" "$found" | grep -v -E "^[0-9]+ warnings? generated\.$"; exit 1; }' tidy \
    -p "$@"
}

findings=0
echo "== clang-format"
# The project's style (.clang-format) on every C and C++ file but the stand-ins for other
# systems' headers, which keep the systems' own declarations.
git ls-files '*.c' '*.cpp' '*.h' '*.inc' ':!:cmake/macos-stand-ins' \
  | xargs clang-format --dry-run --Werror || findings=1

echo "== clang-tidy"
sources "$build" 'frame|frame/posix|frame/posix/[a-z]+|msdos-to-unix|unix-to-msdos' | tidy "$build" || findings=1
# A test builds its strings and argument lists for clarity; their speed does not matter.
sources "$build" tests | tidy "$build" \
  --checks=-performance-inefficient-string-concatenation,-performance-inefficient-vector-operation \
  || findings=1
sources "$fuzz_build" fuzz | tidy "$fuzz_build" || findings=1

echo "== cppcheck"
cppcheck --enable=warning,performance,portability --error-exitcode=1 --std=c++20 --language=c++ \
  --platform=unix64 -I . -j "$jobs" --quiet frame msdos-to-unix unix-to-msdos fuzz 2>&1 \
  || findings=1

if [[ $findings -ne 0 ]]; then
  echo "lint: findings above"
  exit 1
fi
echo "lint: no findings"
