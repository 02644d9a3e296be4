#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each in turn for the given
# number of seconds (default 60) on a working copy of its seed corpus, then prints the
# executions, the coverage and the findings. Usage: scripts/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
RUN_SECONDS=${1:-60}
BUILD=build-fuzz
WORK=$BUILD/fuzz-work

# clang and its libFuzzer runtime come with the project's packages.
if ! command -v clang++ >/dev/null ||
    ! compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null; then
    scripts/setup.sh
fi

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAV_FUZZ=ON >/dev/null
cmake --build "$BUILD" --target fuzz_image fuzz_receive

found=0
for target in image receive; do
    corpus=$WORK/$target/corpus
    findings=$WORK/$target/findings
    log=$WORK/$target/last-run.log
    mkdir -p "$corpus" "$findings"
    # The working corpus keeps what earlier runs found; the repository's seeds stay small.
    for seed in fuzz/corpus/$target/*; do
        [ -e "$corpus/$(basename "$seed")" ] || cp "$seed" "$corpus/"
    done
    extra=()
    [ -f fuzz/$target.dict ] && extra+=(-dict=fuzz/$target.dict)
    echo "== fuzz_$target: $RUN_SECONDS s, corpus $corpus"
    status=0
    "$BUILD/fuzz/fuzz_$target" -max_total_time="$RUN_SECONDS" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$findings/" "${extra[@]}" "$corpus" >"$log" 2>&1 || status=$?

    runs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
    rate=$(awk '/stat::average_exec_per_sec/ {print $2}' "$log")
    cov=$(grep -o 'cov: [0-9]* ft: [0-9]* corp: [^ ]*' "$log" | tail -1 || true)
    echo "   executions ${runs:-?}, ${rate:-?} exec/s, ${cov:-no coverage line}"
    if [ "$status" -ne 0 ]; then
        found=1
        echo "   FINDING (exit $status):"
        grep -E 'fuzz invariant broken|ERROR: |SUMMARY: ' "$log" | head -5 | sed 's/^/   /'
        echo "   input and log: $findings/, $log"
    fi
done
exit $found
