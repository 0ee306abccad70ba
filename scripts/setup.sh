#!/usr/bin/env bash
# Finds a working Python 3.13 (Debian's or a pyenv build that is not selected), creates
# .venv with it and installs korvex and the test dependencies there. Safe to re-run:
# the build directory is kept, so a second run recompiles only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."

python_ok() {
    "$1" - <<'PY' >/dev/null 2>&1
import ensurepip, sys, sysconfig, os, venv
assert sys.version_info[:2] == (3, 13)
assert os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h"))
PY
}

find_python313() {
    local candidates=(python3.13 /usr/bin/python3.13 /usr/local/bin/python3.13)
    if command -v pyenv >/dev/null 2>&1; then
        candidates+=("$(pyenv root)"/versions/3.13*/bin/python3.13)
    fi
    candidates+=("$HOME"/.pyenv/versions/3.13*/bin/python3.13)
    local c
    for c in "${candidates[@]}"; do
        if python_ok "$c"; then
            command -v "$c" 2>/dev/null || echo "$c"
            return 0
        fi
    done
    return 1
}

if ! PYTHON=$(find_python313); then
    echo "setup: no usable Python 3.13 found; installing Debian's python3.13" >&2
    if command -v apt-get >/dev/null 2>&1; then
        SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
        $SUDO apt-get update -qq
        $SUDO apt-get install -y -qq python3.13 python3.13-venv python3.13-dev >&2
    fi
    PYTHON=$(find_python313) || { echo "setup: Python 3.13 with venv and headers is required" >&2; exit 1; }
fi

if [ ! -x .venv/bin/python ] || ! python_ok .venv/bin/python; then
    rm -rf .venv
    "$PYTHON" -m venv .venv
fi
.venv/bin/python -m pip install -q --disable-pip-version-check --upgrade pip
.venv/bin/python -m pip install -q --disable-pip-version-check -Cbuild-dir=build/wheel ".[test]"
