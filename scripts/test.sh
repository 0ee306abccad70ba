#!/usr/bin/env bash
# The whole test suite, set-up and build included: native unit tests and pytest against
# the normal build, the reference comparisons once more for every other kernel this CPU can run
# (every KORVEX_KERNEL value of models/sweep/kernel_table.hpp), then native
# tests and pytest against two sanitizer builds, each in its own build directory:
# AddressSanitizer + UndefinedBehaviorSanitizer, and ThreadSanitizer. Any sanitizer report
# ends its run with a non-zero status. Then scripts/pythons.sh: the wheel built and tested
# on each older CPython found (3.10, 3.11, 3.12; the rest runs on 3.13). Last,
# scripts/portability.sh: a Clang build, the native tests on emulated aarch64, the portable
# memory path, a MinGW-w64 build.
#
#   bash scripts/test.sh                      everything (what .ci/run runs)
#   bash scripts/test.sh --no-sanitizers      normal build, older Pythons and portability
#   bash scripts/test.sh --no-pythons         everything but the older Pythons' stage
#   bash scripts/test.sh --no-portability     everything but the portability stage
#   bash scripts/test.sh --sanitizers-only    both sanitizer stages only
#   bash scripts/test.sh --sanitizer=address  one sanitizer stage only (address or thread)
#
# The flags combine: --no-sanitizers --no-pythons --no-portability is the quick local run.
# Any other argument is passed to every pytest run (for instance -x or -k DD3).
set -euo pipefail
cd "$(dirname "$0")/.."

run_plain=1
run_portability=1
run_pythons=1
sanitizers=(address thread)
pytest_args=()
for arg in "$@"; do
    case "$arg" in
        --no-sanitizers) sanitizers=() ;;
        --no-portability) run_portability=0 ;;
        --no-pythons) run_pythons=0 ;;
        --sanitizers-only) run_plain=0; run_portability=0; run_pythons=0 ;;
        --sanitizer=address | --sanitizer=thread)
            run_plain=0; run_portability=0; run_pythons=0; sanitizers=("${arg#--sanitizer=}") ;;
        --sanitizer=*) echo "test.sh: unknown sanitizer '${arg#--sanitizer=}' (address or thread)" >&2; exit 2 ;;
        *) pytest_args+=("$arg") ;;
    esac
done

bash scripts/setup.sh

# The pure-Python reference models' results, computed once per run and read back by the
# later stages (tests/conftest.py).
export KORVEX_REFERENCE_CACHE=$PWD/build/reference-cache
rm -rf "$KORVEX_REFERENCE_CACHE"

# The reference comparisons, repeated once per kernel (`comparisons`, `kernels_of`).
source scripts/comparisons.sh

stage_start=$SECONDS
stage_done() { echo "test.sh: $1 took $((SECONDS - stage_start)) s"; stage_start=$SECONDS; }

if [ "$run_plain" = 1 ]; then
    cmake -S . -B build/native-tests -DKORVEX_BUILD_MODULE=OFF -DKORVEX_BUILD_TESTS=ON >/dev/null
    cmake --build build/native-tests -j "$(nproc)" >/dev/null
    ctest --test-dir build/native-tests --output-on-failure
    .venv/bin/python scripts/native_known_answers.py build/native-tests/known_answer_driver
    .venv/bin/python -m pytest tests "${pytest_args[@]}"
    stage_done "normal build: native tests and pytest"

    mapfile -t ran < <(kernels_of .venv/bin/python)
    skipped=()
    for kernel in $(kernel_names); do
        [[ " ${ran[*]} " == *" $kernel "* ]] || skipped+=("$kernel")
    done
    # The default kernel is the best one this CPU runs, the last of `ran`: the run above
    # compared it already.
    best=${ran[${#ran[@]}-1]}
    for kernel in "${ran[@]}"; do
        [ "$kernel" = "$best" ] && continue
        echo "== reference comparisons with KORVEX_KERNEL=$kernel"
        KORVEX_KERNEL=$kernel .venv/bin/python -m pytest -q "${comparisons[@]}" "${pytest_args[@]}"
    done
    echo "reference comparisons ran with: ${ran[*]} ($best, the default, in the run above);" \
        "skipped (not on this CPU): ${skipped[*]:-none}"
    stage_done "reference comparisons per kernel"
fi

# Builds korvex with the given sanitizers into build/sanitize-NAME/site, runs the native
# tests built the same way and then pytest with that module first on the path. The
# interpreter itself is not instrumented, so the sanitizer runtime the module links is
# preloaded (with libstdc++, whose exception functions the runtime must see at start-up).
sanitizer_stage() {
    local name=$1 flags
    case "$name" in
        address) flags=address,undefined ;;
        thread) flags=thread ;;
    esac
    local dir=build/sanitize-$name
    .venv/bin/python -m pip install -q --disable-pip-version-check --no-deps --upgrade --target "$dir/site" \
        -Cbuild-dir="$dir/wheel" -Ccmake.define.KORVEX_SANITIZE="$flags" .
    local module
    module=$(ls "$dir"/site/korvex*.so)
    local runtime
    runtime=$(ldd "$module" | awk '/lib(asan|tsan)\.so/ {print $3}')
    [ -n "$runtime" ] || { echo "test.sh: $module does not link a sanitizer runtime" >&2; exit 1; }
    local libstdcxx
    libstdcxx=$(ldd "$module" | awk '/libstdc\+\+\.so/ {print $3}')

    # allocator_may_return_null=1: an oversized request fails (std::bad_alloc and so
    # MemoryError, or an edge buffer marked out of memory), as in a normal build.
    # report_thread_leaks=0: a thread that Python code starts during a call (tqdm's monitor,
    # from a progress bar) may end without being joined; our own threads are std::threads,
    # which end the process if left unjoined.
    local options=(
        ASAN_OPTIONS=allocator_may_return_null=1:halt_on_error=1:check_initialization_order=1
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
        TSAN_OPTIONS=allocator_may_return_null=1:halt_on_error=1:second_deadlock_stack=1:report_thread_leaks=0
    )
    cmake -S . -B "$dir/native-tests" -DKORVEX_BUILD_MODULE=OFF -DKORVEX_BUILD_TESTS=ON \
        -DKORVEX_SANITIZE="$flags" >/dev/null
    cmake --build "$dir/native-tests" -j "$(nproc)" >/dev/null
    env "${options[@]}" ctest --test-dir "$dir/native-tests" --output-on-failure

    # detect_leaks=0: the interpreter does not free everything at exit; tests/test_leaks.py
    # runs the leak checker on korvex calls alone.
    local run_env=(
        LD_PRELOAD="$runtime $libstdcxx" PYTHONPATH="$PWD/$dir/site" KORVEX_SANITIZER="$name"
        "${options[@]/#ASAN_OPTIONS=/ASAN_OPTIONS=detect_leaks=0:}"
    )
    env "${run_env[@]}" .venv/bin/python -c 'import sys, korvex; assert korvex.__file__.startswith(sys.argv[1]), korvex.__file__' \
        "$PWD/$dir/site"
    # --capture=sys: a report written to file descriptor 2 just before the process ends
    # must reach the log, not pytest's capture file.
    env "${run_env[@]}" .venv/bin/python -m pytest tests --capture=sys -p no:cacheprovider "${pytest_args[@]}"
    # The instrumentation changes register allocation around every store, which is where a
    # miscompiled vector step shows: the run above used the default kernel, the best this
    # CPU runs, so the widest kernel has been compared under both sanitizers.
    stage_done "$name sanitizer: build, native tests and pytest"
}

for name in "${sanitizers[@]}"; do
    sanitizer_stage "$name"
done

if [ "$run_pythons" = 1 ]; then
    bash scripts/pythons.sh
    stage_done "older Pythons: wheel, reference comparisons, known answers, module and stub tests"
fi

if [ "$run_portability" = 1 ]; then
    bash scripts/portability.sh
    stage_done "portability: Clang, aarch64 under qemu, portable memory path, MinGW-w64"
fi
