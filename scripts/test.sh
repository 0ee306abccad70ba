#!/usr/bin/env bash
# The whole test suite, set-up and build included: native unit tests, then pytest, then
# the reference comparisons once more for every other sweep implementation this CPU
# can run (KORVEX_KERNEL=plain|scalar|avx2|avx512, see models/kernel.hpp).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake -S . -B build/native-tests -DKORVEX_BUILD_MODULE=OFF -DKORVEX_BUILD_TESTS=ON >/dev/null
cmake --build build/native-tests -j "$(nproc)" >/dev/null
ctest --test-dir build/native-tests --output-on-failure

.venv/bin/python -m pytest tests "$@"

COMPARISONS=(tests/test_er.py tests/test_models.py tests/test_fast_paths.py tests/test_boundaries.py tests/test_handover.py)
ran=() skipped=()
for kernel in plain scalar avx2 avx512; do
    if KORVEX_KERNEL=$kernel .venv/bin/python -c "import korvex; korvex.ER(2, 0.5, 1, 1, 2)" 2>/dev/null; then
        echo "== reference comparisons with KORVEX_KERNEL=$kernel"
        KORVEX_KERNEL=$kernel .venv/bin/python -m pytest -q "${COMPARISONS[@]}"
        ran+=("$kernel")
    else
        skipped+=("$kernel")
    fi
done
echo "reference comparisons ran with: ${ran[*]}; skipped (not on this CPU): ${skipped[*]:-none}"
