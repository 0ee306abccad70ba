#!/usr/bin/env bash
# Finds a working Python 3.13 (Debian's or a pyenv build that is not selected), creates
# .venv with it and installs korvex and the test dependencies there. Safe to re-run:
# the build directory is kept, so a second run recompiles only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/find_python.sh  # python_ok, find_python

if ! PYTHON=$(find_python 3.13); then
    echo "setup: no usable Python 3.13 found; installing Debian's python3.13" >&2
    if command -v apt-get >/dev/null 2>&1; then
        SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
        $SUDO apt-get update -qq
        $SUDO apt-get install -y -qq python3.13 python3.13-venv python3.13-dev >&2
    fi
    PYTHON=$(find_python 3.13) || { echo "setup: Python 3.13 with venv and headers is required" >&2; exit 1; }
fi

if [ ! -x .venv/bin/python ] || ! python_ok 3.13 .venv/bin/python; then
    rm -rf .venv
    "$PYTHON" -m venv .venv
fi
.venv/bin/python -m pip install -q --disable-pip-version-check --upgrade pip
.venv/bin/python -m pip install -q --disable-pip-version-check -Cbuild-dir=build/wheel ".[test]"
