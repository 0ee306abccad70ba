#!/usr/bin/env bash
# Builds korvex and samples a demonstration network.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
.venv/bin/python examples/demo.py "$@"
