#!/usr/bin/env bash
# ./dev fuzz [--seconds N] [--runs N] [TARGET...]: builds the portable code and
# the fuzz targets (native/fuzz/fuzz_*.cpp) with clang under libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer into build/fuzz, then runs
# the named targets (all when none is named) one at a time, each for N seconds
# (60) or N executions, whichever comes first. New inputs go to
# build/fuzz/corpus/<target>, inputs that fail to build/fuzz/findings/<target>;
# exits non-zero when any target had a finding.
#
# fuzz.sh --replay runs every committed corpus (tests/fuzz/corpus/<target>)
# once under the sanitizers, so that what fuzzing found stays fixed; ./dev test
# does this. fuzz.sh --fixed then fuzzes every target for a fixed number of
# executions from a fixed random state, beginning with its committed corpus in a fresh
# folder: the same inputs every time, so a property that a rule change left
# behind fails ./dev test the day the rule changes.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

FUZZ_BUILD="$BUILD/fuzz"
FUZZ_CORPUS="$ROOT/tests/fuzz/corpus"

build_fuzz() {
    # clang and its runtime libraries (libFuzzer, the sanitizers).
    ensure_packages \
        'command -v clang++-14' clang-14 \
        "compgen -G '/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a'" libclang-rt-14-dev \
        'command -v cmake' cmake \
        'command -v make' make
    if [ ! -f "$FUZZ_BUILD/CMakeCache.txt" ]; then
        cmake -S "$ROOT/native" -B "$FUZZ_BUILD" -DZOZAD_FUZZ=ON \
            -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
            >/dev/null
    fi
    cmake --build "$FUZZ_BUILD" --target fuzz_targets -j "$JOBS" >/dev/null
}

fuzz_targets() {
    local f
    for f in "$ROOT"/native/fuzz/fuzz_*.cpp; do
        f="${f##*/}"
        echo "${f%.cpp}"
    done
}

replay() {
    build_fuzz
    local t bad=0 out
    for t in $(fuzz_targets); do
        local dir="$FUZZ_CORPUS/$t"
        if ! compgen -G "$dir/*" >/dev/null; then
            log "fuzz replay: no corpus in ${dir#"$ROOT"/}"
            bad=1
            continue
        fi
        out="$FUZZ_BUILD/replay-$t.txt"
        if ! "$FUZZ_BUILD/fuzz/$t" -runs=0 "$dir"/* >"$out" 2>&1; then
            log "fuzz replay: $t FAILED (see ${out#"$ROOT"/})"
            tail -n 30 "$out" >&2
            bad=1
        fi
    done
    [ $bad -eq 0 ] && log "fuzz replay: every corpus input passed"
    return $bad
}

run() {
    local seconds=60 runs=-1 targets=()
    while [ $# -gt 0 ]; do
        case "$1" in
        --runs)
            runs="$2"
            shift 2
            ;;
        --runs=*)
            runs="${1#*=}"
            shift
            ;;
        --seconds)
            seconds="$2"
            shift 2
            ;;
        --seconds=*)
            seconds="${1#*=}"
            shift
            ;;
        *)
            targets+=("$1")
            shift
            ;;
        esac
    done
    [ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(fuzz_targets)
    local t
    for t in "${targets[@]}"; do
        [ -f "$ROOT/native/fuzz/$t.cpp" ] || {
            log "no fuzz target $t (have: $(fuzz_targets | tr '\n' ' '))"
            return 2
        }
    done
    build_fuzz
    local found=0 summary=()
    for t in "${targets[@]}"; do
        local work="$FUZZ_BUILD/corpus/$t" findings="$FUZZ_BUILD/findings/$t"
        local out="$FUZZ_BUILD/run-$t.txt"
        mkdir -p "$work" "$findings"
        if [ "$runs" = -1 ]; then
            log "fuzzing $t for $seconds s"
        else
            log "fuzzing $t for $seconds s or $runs executions, whichever comes first"
        fi
        local rc=0 started=$SECONDS
        local seeds=()
        [ -d "$FUZZ_CORPUS/$t" ] && seeds=("$FUZZ_CORPUS/$t")
        "$FUZZ_BUILD/fuzz/$t" -max_total_time="$seconds" -runs="$runs" -timeout=10 -max_len=16384 \
            -print_final_stats=1 -artifact_prefix="$findings/" "$work" "${seeds[@]}" \
            >"$out" 2>&1 || rc=$?
        local execs cov ft
        # A target that stops before its first status line has no figures.
        execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$out" | tail -n 1)"
        cov="$(grep -o 'cov: [0-9]*' "$out" | tail -n 1 | cut -d' ' -f2 || true)"
        ft="$(grep -o 'ft: [0-9]*' "$out" | tail -n 1 | cut -d' ' -f2 || true)"
        local took=$((SECONDS - started))
        local line="$t: ${execs:-?} executions in ${took} s, cov ${cov:-?}, ft ${ft:-?}"
        if [ $rc -ne 0 ]; then
            found=1
            line+=", FINDING (exit $rc): $(grep -m1 -E 'property failed|runtime error|Sanitizer|terminate called|libFuzzer: (out-of-memory|timeout)' "$out" || grep -m1 ERROR "$out" || true)"
            line+="; input in ${findings#"$ROOT"/}/, log ${out#"$ROOT"/}"
        else
            line+=", no finding"
        fi
        summary+=("$line")
        printf '%s\n' "$line"
    done
    log "summary ($seconds s per target):"
    printf '  %s\n' "${summary[@]}" >&2
    return $found
}

# Executions per target and the random state of the fixed run (a few seconds each).
FIXED_RUNS=20000
FIXED_RANDOM_STATE=20261213

fixed() {
    build_fuzz
    local t bad=0 out work
    for t in $(fuzz_targets); do
        work="$FUZZ_BUILD/fixed/$t"
        rm -rf "$work"
        mkdir -p "$work"
        out="$FUZZ_BUILD/fixed-$t.txt"
        local started=$SECONDS
        # One process, one random state, the committed corpus first: deterministic.
        if ! "$FUZZ_BUILD/fuzz/$t" -seed="$FIXED_RANDOM_STATE" -runs="$FIXED_RUNS" -max_total_time=120 \
            -timeout=10 -max_len=16384 -artifact_prefix="$work/" "$work" "$FUZZ_CORPUS/$t" \
            >"$out" 2>&1; then
            log "fuzz fixed run: $t FAILED (see ${out#"$ROOT"/}; the input is in ${work#"$ROOT"/}/)"
            grep -m1 -E 'property failed|runtime error|Sanitizer|terminate called|libFuzzer: (out-of-memory|timeout)' "$out" >&2 || tail -n 30 "$out" >&2
            bad=1
        else
            log "fuzz fixed run: $t, $FIXED_RUNS executions in $((SECONDS - started)) s"
        fi
    done
    [ $bad -eq 0 ] && log "fuzz fixed run: no finding in any target"
    return $bad
}

if [ "${1:-}" = --replay ]; then
    replay
elif [ "${1:-}" = --fixed ]; then
    fixed
else
    run "$@"
fi
