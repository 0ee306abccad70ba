#!/usr/bin/env bash
# The whole test suite, set-up and build included: native unit tests, then pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake -S . -B build/native-tests -DKORVEX_BUILD_MODULE=OFF -DKORVEX_BUILD_TESTS=ON >/dev/null
cmake --build build/native-tests -j "$(nproc)" >/dev/null
ctest --test-dir build/native-tests --output-on-failure

.venv/bin/python -m pytest tests "$@"
