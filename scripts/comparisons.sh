# Sourced by scripts/test.sh and scripts/portability.sh: the reference comparisons that are
# run once per kernel, and the kernels a given korvex can run on this CPU.

# The test files that compare korvex with tests/reference.py edge for edge.
comparisons=(tests/test_er.py tests/test_models.py tests/test_fast_paths.py tests/test_boundaries.py tests/test_handover.py)

# The kernels (KORVEX_KERNEL values) that the korvex imported by the given command accepts
# here, one per line: `kernels_of .venv/bin/python` or `kernels_of env VAR=... python`.
kernels_of() {
    local kernel
    for kernel in plain scalar avx2 avx512; do
        if KORVEX_KERNEL=$kernel "$@" -c "import korvex; korvex.ER(2, 0.5, 1, 1, 2)" 2>/dev/null; then
            echo "$kernel"
        fi
    done
}
