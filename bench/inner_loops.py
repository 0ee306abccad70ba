"""Static throughput analysis of the sweep kernels' inner loops.

Disassembles the installed korvex module (or the one given with --module), finds the
innermost loop of each kernel function (the draw generation and each model's decision,
for the AVX2 and AVX-512 kernels), and runs llvm-mca on it for a Skylake-SP core:

    python bench/inner_loops.py                      # summary: cycles per iteration and per candidate
    python bench/inner_loops.py --details DD2        # llvm-mca's full report for the matching loops
    python bench/inner_loops.py --mcpu icelake-server

An aarch64 binary (a native test cross-compiled for it, which holds every model's sweep)
is analysed the same way for the NEON kernel and the portable scalar kernel, with an
llvm-mca that knows the core:

    python bench/inner_loops.py --module build/portability/aarch64/known_answer_driver \
        --mca llvm-mca-19 --mcpu neoverse-v2

Debian's llvm-19 has a model of Neoverse V2 (four vector pipes, two of them for shifts and
multiplies; six integer pipes). llvm-16 accepts -mcpu=neoverse-v2 but schedules it, like
neoverse-v1, with the Neoverse N2 model (two vector pipes); its apple-m1 model is its own.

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
AARCH64_WIDTHS = {"scalar": 1, "neon": 8}
# llvm-mca's resource columns for Skylake-SP
PORT_NAMES = {"2": "p0", "3": "p1", "4": "p2", "5": "p3", "6": "p4", "7": "p5", "8": "p6", "9": "p7"}

HEADER = re.compile(r"^([0-9a-f]+) <(.*)>:$")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(.*)$")
BRANCH = re.compile(r"^(j\w+)\s+([0-9a-f]+)(?: <.*>)?$")
# aarch64: b.cond, cbz/cbnz and tbz/tbnz (register and bit operands first), b
AARCH64_BRANCH = re.compile(r"^(b\.\w+|b|cbn?z|tbn?z)\s+((?:[wx]\d+,\s*)?(?:#0x[0-9a-f]+,\s*)?)([0-9a-f]+)(?: <.*>)?$")


def architecture(module):
    done = subprocess.run(["readelf", "-h", module], capture_output=True, text=True, check=True)
    return "aarch64" if "AArch64" in done.stdout else "x86-64"



def disassembly(module, objdump="objdump"):
    done = subprocess.run([objdump, "-d", "--no-show-raw-insn", module], capture_output=True, text=True, check=True)
    functions, current = {}, None
    for line in done.stdout.splitlines():
        header = HEADER.match(line)
        if header:
            current = header.group(2)
            functions[current] = []
            continue
        instruction = INSTRUCTION.match(line)
        if current is not None and instruction:
            # objdump's comments: "# ..." on x86, "// ..." on aarch64 (whose immediates are "#18")
            text = re.sub(r"\s+(#\s|//).*$", "", instruction.group(2)).strip()
            text = re.sub(r"\s+", " ", text)
            functions[current].append((int(instruction.group(1), 16), text))
    return functions


def kernel_functions(functions, kernel, pattern):
    name = "12ScalarKernel" if kernel == "scalar" else f"{len(kernel)}{kernel}12VectorKernel"
    prefixes = (f"_ZN6korvex{name}", f"_ZN6korvex15fast_pair_sweepINS_{name}")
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


def branch_of(text):
    """(mnemonic, operands before the target, target) of a direct branch, or None."""
    branch = BRANCH.match(text)
    if branch:
        return branch.group(1), "", int(branch.group(2), 16)
    branch = AARCH64_BRANCH.match(text)
    if branch:
        return branch.group(1), branch.group(2), int(branch.group(3), 16)
    return None


def is_vector(text):
    return "%zmm" in text or "%ymm" in text or re.search(r"\b[vq]\d+\b|\bv\d+\.", text) is not None


def call_free_loops(instructions, vector=True, calls=False):
    """Every loop closed by a backward conditional branch whose body holds no call (unless
    `calls`) and, for a vector kernel, at least one vector instruction; innermost ones only."""
    addresses = [a for a, _ in instructions]
    loops = []
    for index, (address, text) in enumerate(instructions):
        branch = branch_of(text)
        if not branch or branch[0] in ("jmp", "b"):
            continue
        target = branch[2]
        if target > address or target not in addresses:
            continue
        body = instructions[addresses.index(target):index + 1]
        if not calls and any(t.startswith(("call", "bl ", "blr")) for _, t in body):
            continue
        if vector and not any(is_vector(t) for _, t in body):
            continue
        loops.append(body)
    return [b for b in loops if not any(o is not b and b[0][0] <= o[0][0] and o[-1][0] <= b[-1][0] for o in loops)]


def mca_source(body):
    lines = [".Lloop:"]
    last = len(body) - 1
    for i, (_, text) in enumerate(body):
        branch = branch_of(text)
        if branch:
            if i == last:
                lines.append(f"{branch[0]} {branch[1]}.Lloop")
            continue  # branches out of the loop (to the rare exact path) are not taken
        # an address operand (adrp of a table) as a symbol for llvm-mca
        lines.append(re.sub(r"\b[0-9a-f]+ <[^>]*>", "data", text))
    return "\n".join(lines) + "\n"


def run_mca(source, mcpu, details, mca="llvm-mca", triple=None):
    args = [mca, f"-mcpu={mcpu}", "-iterations=200"] + ([f"-mtriple={triple}"] if triple else [])
    if not details:
        args.append("-resource-pressure=0")
    done = subprocess.run(args, input=source, capture_output=True, text=True)
    # llvm-mca skips a line it cannot parse and still exits with 0
    if done.returncode != 0 or "error:" in done.stderr:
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
    parser.add_argument("--mca", default="llvm-mca", help="the llvm-mca to run (llvm-mca-16 knows more cores)")
    args = parser.parse_args()
    module = args.module
    if module is None:
        import korvex
        module = korvex.__file__
    arm = architecture(module) == "aarch64"
    objdump = "aarch64-linux-gnu-objdump" if arm else "objdump"
    for tool in (objdump, args.mca):
        if not shutil.which(tool):
            sys.exit(f"{tool} is needed (binutils, llvm)")
    if arm:
        return arm_summary(module, args, objdump)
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


def hot_path(body):
    """The instructions of one pass through a loop on its usual path: a forward branch is
    taken where falling through would reach a call before the branch's target (the rare
    exact test of the scalar kernel), else not; the branches themselves are left out."""
    addresses = [a for a, _ in body]
    path, index = [], 0
    while index < len(body) - 1:
        address, text = body[index]
        branch = branch_of(text)
        if branch and branch[2] > address:
            skipped = [t for a, t in body[index + 1:] if a < branch[2]]
            if branch[0] == "b" or any(t.startswith(("bl ", "blr", "call")) for t in skipped):
                if branch[2] not in addresses:
                    break
                index = addresses.index(branch[2])
                continue
        elif not text.startswith(("bl ", "blr")):
            path.append((address, text))
        index += 1
    return path + [body[-1]]


def arm_loops(functions, kernel, model):
    """The innermost loops of the kernel's functions for one model: for the scalar kernel
    its fast sweep (draws and decisions are inlined there) and its decide functions; for
    NEON the vector loops of its decide functions (a vector comparison in them) and the
    draws, which are the same for every model."""
    name = "12ScalarKernel" if kernel == "scalar" else f"{len(kernel)}{kernel}12VectorKernel"
    mangled = f"NS_{len(model)}{model}EE"
    pattern = dict(LOOPS)[model]
    for function, instructions in functions.items():
        if f"korvex{name}" not in function and f"sweepINS_{name}" not in function:
            continue
        draws = kernel != "scalar" and "10fill_draws" in function
        if not draws and mangled not in function and not re.search(pattern, function):
            continue
        for body in call_free_loops(instructions, vector=kernel != "scalar", calls=True):
            if kernel != "scalar" and not draws and not any(re.match(r"f?cm\w+ v", t) for _, t in body):
                continue  # a scalar tail of a run inlined into the vector kernel
            yield hot_path(body), draws  # (the path, whether it makes NEON's draws)


def arm_summary(module, args, objdump):
    """The NEON kernel's loops next to the scalar kernel's, per candidate. NEON's
    fill_draws and the scalar kernel's loop with a 64-bit multiply-add make draws (one word
    stored per draw by the scalar kernel, four per register by NEON); any other decides
    candidates (the scalar kernel stores a row and a
    col per candidate, NEON decides eight per pass); a NEON decision loop with the 64-bit
    multiplies of the states makes its own draws, and its figure stands alone."""
    functions = disassembly(module, objdump)
    print(f"{args.mca} -mcpu={args.mcpu} on the inner loops of {module}")
    print(f"{'model':<15}{'kernel':<8}{'loop':<8}{'instr':>6}{'cycles':>8}{'per cand.':>10}")
    best = {}
    for model, _ in LOOPS[1:]:
        for kernel in AARCH64_WIDTHS:
            seen = set()
            for path, in_fill_draws in arm_loops(functions, kernel, model):
                texts = [t for _, t in path]
                if len(path) < 6:
                    continue
                source = mca_source(path)
                if source in seen:
                    continue
                seen.add(source)
                # NEON's draws are its fill_draws; the scalar kernel's are inlined into its
                # sweep, told by their 64-bit multiply-adds
                multiplies = sum(bool(re.match(r"(madd|mul|umaddl) x", t)) for t in texts) >= 4
                draws = in_fill_draws or (kernel == "scalar" and multiplies)
                # a NEON decision loop that advances states makes its own draws
                drawing = kernel != "scalar" and not in_fill_draws and multiplies
                # stores to the stack are spills, not results
                stored = [t for t in texts if not re.search(r"\[sp\b", t)]
                if kernel == "scalar":
                    words = sum(bool(re.match(r"stu?r w", t)) + 2 * t.startswith("stp w") for t in stored)
                    candidates = words if draws else words // 2
                else:
                    quads = sum(bool(re.match(r"stu?r q", t)) + 2 * t.startswith("stp q") for t in stored)
                    candidates = 4 * quads if draws else AARCH64_WIDTHS[kernel]
                if candidates == 0:
                    continue
                report = run_mca(source, args.mcpu, True, args.mca, "aarch64")
                cycles, _ = summary_figures(report)
                kind = "draws" if draws else "drawing" if drawing else "decide"
                per = cycles / candidates
                key = (model, kernel, kind)
                best[key] = min(best.get(key, per), per)
                print(f"{model:<15}{kernel:<8}{kind:<8}{len(path):>6}{cycles:>8.2f}{per:>10.3f}")
                if args.details == model:
                    print(report)
    print("cycles per candidate, its draw included (the fastest loop of each kind):")
    for model, _ in LOOPS[1:]:
        whole = {}
        for kernel in AARCH64_WIDTHS:
            if (model, kernel, "drawing") in best:  # the loop the sweep runs for this model
                whole[kernel] = best[(model, kernel, "drawing")]
            elif (model, kernel, "decide") in best and (model, kernel, "draws") in best:
                whole[kernel] = best[(model, kernel, "draws")] + best[(model, kernel, "decide")]
        if len(whole) == 2:
            print(f"  {model:<15} scalar {whole['scalar']:6.3f}   neon {whole['neon']:6.3f}   "
                  f"scalar / neon {whole['scalar'] / whole['neon']:5.2f}")


if __name__ == "__main__":
    main()
