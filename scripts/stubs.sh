#!/usr/bin/env bash
# Regenerates the committed type stubs (stubs/korvex-stubs/__init__.pyi) from the korvex
# installed in .venv. Run after changing a function's parameters; tests/test_stubs.py fails
# while the committed stubs differ from a fresh generation.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$out" && "$OLDPWD/.venv/bin/python" -m pybind11_stubgen korvex --root-suffix=-stubs --exit-code -o "$out")
cp "$out/korvex-stubs/__init__.pyi" stubs/korvex-stubs/__init__.pyi
echo "stubs/korvex-stubs/__init__.pyi regenerated; reinstall (bash scripts/setup.sh) to ship it"
