"""The sweep's kernels, the values KORVEX_KERNEL takes, read from their one list: the
rows of models/sweep/kernel_table.hpp, in its order (the best last). Which of them the
CPU has is the module's to say (a kernel it lacks is refused with "lacks")."""

import re
from pathlib import Path

TABLE = Path(__file__).resolve().parent.parent / "models" / "sweep" / "kernel_table.hpp"
KERNEL_NAMES = re.findall(r"^\s*row\((\w+),", TABLE.read_text(), re.MULTILINE)
assert KERNEL_NAMES[:2] == ["plain", "scalar"], KERNEL_NAMES
