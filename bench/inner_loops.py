"""Static throughput analysis of the sweep kernels' inner loops.

Disassembles the installed korvex module (or the one given with --module), finds the
innermost loop of each kernel function (the draw generation and each model's decision,
for the AVX2 and AVX-512 kernels), and runs llvm-mca on it for a Skylake-SP core:

    python bench/inner_loops.py                      # summary: cycles per iteration and per candidate
    python bench/inner_loops.py --details DD2        # llvm-mca's full report for the matching loops
    python bench/inner_loops.py --mcpu icelake-server

A loop is a backward branch whose body holds no call; the kernel's loop is the longest such
body (the rare exact-path branch leaves the loop and is not part of it). llvm-mca assumes
every load hits L1 and no branch is mispredicted, so its figure is the loop's throughput
bound; the measured ns per candidate (bench/kernels.py) shows how close the sweep comes.
"""

import argparse
import re
import shutil
import subprocess
import sys

# (label, a pattern of the mangled names of the functions that hold the loop). Symbols are
# matched mangled: objdump cannot demangle those that hold the models' lambdas. The
# compiler inlines a model's loops into different functions, so every loop of every
# matching function is looked at.
LOOPS = [
    ("draws", r"10fill_draws"),
    ("ER", r"ConstantKeyEEEvRKNS_12ThresholdRow|18ConstantThresholds"),
    ("SBM", r"TargetTypeKeyEEEvRKNS_12ThresholdRow|14TypeThresholds"),
    ("DD2", r"NS_3DD2EE"),
    ("DD3", r"NS_3DD3EE"),
    ("DD2_block_pre", r"NS_13DD2_block_preEE"),
    ("DD2_block", r"NS_9DD2_blockEE"),
]
WIDTHS = {"avx2": 8, "avx512": 16}
# llvm-mca's resource columns for Skylake-SP
PORT_NAMES = {"2": "p0", "3": "p1", "4": "p2", "5": "p3", "6": "p4", "7": "p5", "8": "p6", "9": "p7"}

HEADER = re.compile(r"^([0-9a-f]+) <(.*)>:$")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(.*)$")
BRANCH = re.compile(r"^(j\w+)\s+([0-9a-f]+)(?: <.*>)?$")


def disassembly(module):
    done = subprocess.run(["objdump", "-d", "--no-show-raw-insn", module], capture_output=True, text=True, check=True)
    functions, current = {}, None
    for line in done.stdout.splitlines():
        header = HEADER.match(line)
        if header:
            current = header.group(2)
            functions[current] = []
            continue
        instruction = INSTRUCTION.match(line)
        if current is not None and instruction:
            text = re.sub(r"\s+#.*$", "", instruction.group(2)).strip()
            functions[current].append((int(instruction.group(1), 16), text))
    return functions


def kernel_functions(functions, kernel, pattern):
    prefixes = (f"_ZN6korvex{len(kernel)}{kernel}12VectorKernel",
                f"_ZN6korvex15fast_pair_sweepINS_{len(kernel)}{kernel}12VectorKernel")
    return [n for n in functions if n.startswith(prefixes) and re.search(pattern, n)]


def table_kind(label, kernel, body):
    """How a loop reads its keyed table: from two registers, one, memory, or not at all
    (AVX2 compresses with one permute, and reads two registers with two and a blend)."""
    texts = [t for _, t in body]
    permutes = sum(t.startswith(("vpermd", "vpermps")) for t in texts) - (kernel == "avx2")
    if label == "draws":
        return "-"
    if sum(t.startswith("movzbl") for t in texts) >= 8:
        return "memory"
    if any(t.startswith(("vpermt2", "vpermi2", "vblendvps")) for t in texts):
        return "2 registers"
    return "1 register" if permutes > 0 else "-"


def call_free_loops(instructions):
    """Every loop closed by a backward conditional branch whose body holds no call and at
    least one vector instruction, innermost ones only."""
    addresses = [a for a, _ in instructions]
    loops = []
    for index, (address, text) in enumerate(instructions):
        branch = BRANCH.match(text)
        if not branch or branch.group(1) == "jmp":
            continue
        target = int(branch.group(2), 16)
        if target > address or target not in addresses:
            continue
        body = instructions[addresses.index(target):index + 1]
        if any(t.startswith("call") for _, t in body) or not any("%zmm" in t or "%ymm" in t for _, t in body):
            continue
        loops.append(body)
    return [b for b in loops if not any(o is not b and b[0][0] <= o[0][0] and o[-1][0] <= b[-1][0] for o in loops)]


def mca_source(body):
    lines = [".Lloop:"]
    last = len(body) - 1
    for i, (_, text) in enumerate(body):
        branch = BRANCH.match(text)
        if branch:
            if i == last:
                lines.append(f"{branch.group(1)} .Lloop")
            continue  # branches out of the loop (to the rare exact path) are not taken
        lines.append(text)
    return "\n".join(lines) + "\n"


def run_mca(source, mcpu, details):
    args = ["llvm-mca", f"-mcpu={mcpu}", "-iterations=200"]
    if not details:
        args.append("-resource-pressure=0")
    done = subprocess.run(args, input=source, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(done.stderr)
    return done.stdout


def summary_figures(report):
    cycles = int(re.search(r"Total Cycles:\s+(\d+)", report).group(1))
    iterations = int(re.search(r"Iterations:\s+(\d+)", report).group(1))
    uops = int(re.search(r"Total uOps:\s+(\d+)", report).group(1))
    return cycles / iterations, uops / iterations


def port_pressure(report):
    """Cycles per iteration on each port, from the resource pressure table."""
    lines = report.splitlines()
    for i, line in enumerate(lines):
        if line.startswith("Resource pressure per iteration:"):
            names = re.findall(r"\[(\w+)\]", lines[i + 1])
            values = lines[i + 2].split()
            return dict(zip(names, values))
    return {}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--module", help="the korvex shared object (default: the one Python imports)")
    parser.add_argument("--mcpu", default="skylake-avx512")
    parser.add_argument("--details", metavar="LABEL", help="print llvm-mca's report for loops with this label")
    args = parser.parse_args()
    for tool in ("objdump", "llvm-mca"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is needed (binutils, llvm)")
    module = args.module
    if module is None:
        import korvex
        module = korvex.__file__
    functions = disassembly(module)
    print(f"llvm-mca -mcpu={args.mcpu} on the inner loops of {module}")
    print("(cycles per iteration of the loop, and per draw or candidate; ports by llvm-mca's SKXPort numbers)")
    print(f"{'loop':<15}{'kernel':<8}{'table':<13}{'instr':>6}{'uops':>7}{'cycles':>8}{'per cand.':>10}"
          "   busiest ports")
    for label, pattern in LOOPS:
        for kernel, width in WIDTHS.items():
            seen = set()
            for name in kernel_functions(functions, kernel, pattern):
                for body in call_free_loops(functions[name]):
                    if len(body) < 8:
                        continue
                    kind = table_kind(label, kernel, body)
                    source = mca_source(body)
                    if (kind, source) in seen:
                        continue
                    seen.add((kind, source))
                    report = run_mca(source, args.mcpu, details=True)
                    cycles, uops = summary_figures(report)
                    ports = port_pressure(report)
                    busiest = sorted(((float(v), k) for k, v in ports.items() if v != "-"), reverse=True)[:3]
                    ports_text = ", ".join(f"{PORT_NAMES.get(k, k)} {v:.1f}" for v, k in busiest)
                    # a draws iteration stores its vectors of draws; every other loop decides
                    # one vector of candidates
                    stores = sum(bool(re.match(r"vmov\w+\s+%[yz]mm\d+,.*\(", t)) for _, t in body)
                    candidates = stores * width if label == "draws" else width
                    print(f"{label:<15}{kernel:<8}{kind:<13}{len(body):>6}{uops:>7.1f}{cycles:>8.2f}"
                          f"{cycles / candidates:>10.3f}   {ports_text}")
                    if args.details == label:
                        print(report)


if __name__ == "__main__":
    main()
