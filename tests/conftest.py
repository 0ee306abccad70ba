import math
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))

# Seed pairs used across the comparisons: zero, small, one below the automatic value
# on both sides, and arbitrary large values.
SEEDS = [(0, 0), (42, 54), (2**64 - 2, 2**64 - 2), (12345678901234567890, 987654321), (7, 2**63 + 7)]
NAN = math.nan
INF = math.inf
