"""The known answers of tests/data/known_answers.json through the native driver
(tests/native/known_answer_driver.cpp), for targets whose Python module cannot run here:

    python scripts/native_known_answers.py DRIVER [EMULATOR ARGUMENT ...]

writes every known call in the driver's token form, runs the driver (under the emulator,
if one is given), and compares the edges it prints for each of its kernels with the file.
Prints one line naming the kernels and the calls checked; exits 1 on any difference.
"""

import json
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "data"))

import make_known_answers  # noqa: E402


def token(value):
    if isinstance(value, bool):
        return str(int(value))
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return value.hex() if value == value and abs(value) != float("inf") else repr(value)
    items = list(value)
    return " ".join(["[", str(len(items)), *(token(item) for item in items), "]"])


def main(command):
    cases = json.loads(make_known_answers.OUTPUT.read_text())["cases"]
    calls = "".join(" ".join([case["model"], *(token(a) for a in case["args"])]) + "\n" for case in cases)
    done = subprocess.run(command, input=calls, capture_output=True, text=True)
    if done.returncode != 0:
        sys.stderr.write(done.stderr)
        print(f"{' '.join(command)} failed with status {done.returncode}")
        return 1
    lines = done.stdout.splitlines()
    kernels, differences = [], []
    for at in range(0, len(lines), 3):
        index, kernel, count = lines[at].split()
        rows = [int(x) for x in lines[at + 1].split()]
        cols = [int(x) for x in lines[at + 2].split()]
        case = cases[int(index)]
        if kernel not in kernels:
            kernels.append(kernel)
        if "row" in case:
            same = (rows, cols) == (case["row"], case["col"])
        else:
            same = (len(rows) == case["edges"] and make_known_answers.edge_digest(rows, cols) == case["sha256"]
                    and [list(edge) for edge in zip(rows[: len(case["first"])], cols)] == case["first"])
        if not same or int(count) != len(rows):
            differences.append(f"{case['name']} with {kernel}: {len(rows)} edges differ from the known answer")
    checked = {int(lines[at].split()[0]) for at in range(0, len(lines), 3)}
    if len(checked) != len(cases):
        differences.append(f"the driver answered {len(checked)} of {len(cases)} calls")
    for difference in differences:
        print(difference)
    if differences:
        return 1
    print(f"{len(cases)} known answers matched with the kernels {', '.join(kernels)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
