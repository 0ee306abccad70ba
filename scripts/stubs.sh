#!/usr/bin/env bash
# Regenerates the committed type stubs (stubs/korvex-stubs/__init__.pyi) from the korvex
# installed in .venv: pybind11-stubgen's output with the widenings of
# scripts/stub_widenings.py (NumPy arrays for array parameters, the result's key and value
# types). Run after changing a function's parameters; tests/test_stubs.py fails while the
# committed stubs differ from a fresh generation so widened.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$out" && "$OLDPWD/.venv/bin/python" -m pybind11_stubgen korvex --root-suffix=-stubs --exit-code -o "$out")
.venv/bin/python scripts/stub_widenings.py "$out/korvex-stubs/__init__.pyi"
cp "$out/korvex-stubs/__init__.pyi" stubs/korvex-stubs/__init__.pyi
echo "stubs/korvex-stubs/__init__.pyi regenerated; reinstall (bash scripts/setup.sh) to ship it"
