# Sourced by scripts/test.sh and scripts/portability.sh: the reference comparisons that are
# run once per kernel, and the kernels a given korvex can run on this CPU.

# The tests that compare korvex with tests/reference.py edge for edge, and with the known
# answers; and the skip method's (whose ER and SBM take their jump logarithms from the
# kernel) with tests/skip_reference.py and its known answers.
comparisons=(tests/test_er.py tests/test_models.py tests/test_fast_paths.py tests/test_boundaries.py tests/test_handover.py
             tests/test_known_answers.py::test_module_gives_the_known_answers
             tests/test_skip.py::test_module_gives_the_known_answers tests/test_skip.py::test_matches_the_reference)

# Every kernel's name (KORVEX_KERNEL value), one per line: the rows of their one list,
# models/sweep/kernel_table.hpp, in its order (the best last).
kernel_names() {
    sed -n 's/^ *row(\([a-z0-9_]*\),.*/\1/p' "$(dirname "${BASH_SOURCE[0]}")/../models/sweep/kernel_table.hpp"
}

# The kernels that the korvex imported by the given command accepts here, one per line, in
# the same order: `kernels_of .venv/bin/python` or `kernels_of env VAR=... python`.
kernels_of() {
    local kernel
    for kernel in $(kernel_names); do
        if KORVEX_KERNEL=$kernel "$@" -c "import korvex; korvex.ER(2, 0.5, 1, 1, 2)" 2>/dev/null; then
            echo "$kernel"
        fi
    done
}
