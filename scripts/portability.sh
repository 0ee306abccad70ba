#!/usr/bin/env bash
# The same sources on another compiler, another target, another memory path and another
# operating system, as far as this x86-64 Linux machine can tell:
#
#   clang            korvex built with Clang in its own venv (build/portability/clang), and
#                    the reference comparisons against it once per kernel this CPU has
#   aarch64          the native tests cross-compiled for aarch64 and run under qemu-aarch64
#                    with the cross toolchain's libraries (test_model_sweeps compares the
#                    portable and the NEON sweeps with the plain definition for all six
#                    models there, test_vector_decisions NEON's decisions with the scalar
#                    kernel's over every draw), the known answers through the native
#                    driver with every kernel, and the module's source compiled for
#                    aarch64 without linking
#   portable_memory  the native tests and korvex built with KORVEX_PORTABLE_MEMORY (edge
#                    buffers grow as on systems without mremap), the reference comparisons
#                    and the resource-fault tests against that module
#   mingw            every native source that needs no Python headers compiled for Windows
#                    with MinGW-w64: the native tests through CMake (linked, not run), each
#                    header on its own
#   exact_refusal    configuring with a compiler that fuses multiply-adds fails
#
# Missing tools are installed from Debian's packages first. Each part prints one line with
# its result and writes its output to build/portability/PART.log (its end is shown when
# the part fails);
# the script exits non-zero if any part failed. scripts/test.sh runs it as its last stage.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=build/portability
mkdir -p "$out"

# Debian package that provides each tool.
declare -A package_of=(
    [clang++]=clang
    [aarch64-linux-gnu-g++]=g++-aarch64-linux-gnu
    [qemu-aarch64]=qemu-user
    [x86_64-w64-mingw32-g++-posix]=g++-mingw-w64-x86-64-posix
)
missing=()
for tool in "${!package_of[@]}"; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("${package_of[$tool]}")
done
if [ "${#missing[@]}" -gt 0 ]; then
    echo "portability: installing ${missing[*]}"
    SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    { $SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"; } \
        >"$out/install.log" 2>&1 || { cat "$out/install.log"; echo "portability: installing ${missing[*]} FAILED"; exit 1; }
fi

[ -x .venv/bin/python ] || bash scripts/setup.sh
python=.venv/bin/python
source scripts/comparisons.sh  # comparisons, kernels_of
jobs=$(nproc)

# Runs check_NAME with its output in build/portability/NAME.log and prints one line.
failed=()
run_part() {
    local name=$1 start=$SECONDS summary status
    # In a subshell of its own, outside any condition, so that set -e holds in the check.
    (set -e; "check_$name") >"$out/$name.log" 2>&1
    status=$?
    if [ "$status" = 0 ]; then
        summary=$(tail -n 1 "$out/$name.log")
        echo "portability: $name: passed in $((SECONDS - start)) s ($summary)"
    else
        tail -n 80 "$out/$name.log"
        echo "portability: $name: FAILED after $((SECONDS - start)) s (log: $out/$name.log)"
        failed+=("$name")
    fi
}

# A venv of its own with korvex built by Clang and the test extra's pytest, hypothesis and
# numpy.
check_clang() {
    local dir=$out/clang
    local base
    base=$($python -c "import sys; print(sys._base_executable)")
    [ -x "$dir/venv/bin/python" ] || "$base" -m venv "$dir/venv"
    local venv_python=$dir/venv/bin/python
    local needs
    mapfile -t needs < <($python - <<'PY'
import tomllib
extra = tomllib.load(open("pyproject.toml", "rb"))["project"]["optional-dependencies"]["test"]
print("\n".join(r for r in extra if r.split(">")[0].split("<")[0].split("=")[0].strip() in {"pytest", "hypothesis", "numpy"}))
PY
)
    $venv_python -m pip install -q --disable-pip-version-check "${needs[@]}"
    $venv_python -m pip install -q --disable-pip-version-check --no-deps --force-reinstall \
        -Cbuild-dir="$dir/wheel" -Ccmake.define.CMAKE_CXX_COMPILER=clang++ .
    local module
    module=$($venv_python -c "import korvex; print(korvex.__file__)")
    case "$module" in "$root/$dir/venv/"*) ;; *) echo "korvex comes from $module"; return 1 ;; esac
    readelf -p .comment "$module" | grep -q "clang version" || { echo "$module was not built by Clang"; return 1; }
    local kernel ran=()
    for kernel in $(kernels_of "$venv_python"); do
        echo "== reference comparisons, Clang build, KORVEX_KERNEL=$kernel"
        KORVEX_KERNEL=$kernel $venv_python -m pytest -q -p no:cacheprovider "${comparisons[@]}"
        ran+=("$kernel")
    done
    echo "Clang $(clang++ -dumpversion) build, reference comparisons with ${ran[*]}"
}

check_aarch64() {
    local dir=$out/aarch64 sysroot=/usr/aarch64-linux-gnu
    cmake -S . -B "$dir" -DKORVEX_BUILD_MODULE=OFF -DKORVEX_BUILD_TESTS=ON -DCMAKE_SYSTEM_NAME=Linux \
        -DCMAKE_SYSTEM_PROCESSOR=aarch64 -DCMAKE_CXX_COMPILER=aarch64-linux-gnu-g++ \
        "-DCMAKE_CROSSCOMPILING_EMULATOR=qemu-aarch64;-L;$sysroot"
    cmake --build "$dir" -j "$jobs"
    readelf -h "$dir/test_model_sweeps" | grep -q "Machine: *AArch64" || { echo "not an aarch64 build"; return 1; }
    ctest --test-dir "$dir" --output-on-failure -V -j "$jobs"
    "$dir/test_model_sweeps" >/dev/null 2>&1 && echo "(run directly, without the emulator?)" && return 1
    grep -q "kernels of this build and CPU: scalar neon" <(qemu-aarch64 -L "$sysroot" "$dir/test_model_sweeps")
    # The known answers of tests/data/, which the Python module cannot check there, through
    # the native driver: every kernel of the build, NEON included.
    local answers
    answers=$($python scripts/native_known_answers.py qemu-aarch64 -L "$sysroot" "$dir/known_answer_driver")
    echo "$answers"
    [[ "$answers" == *"kernels plain, scalar, neon"* ]]
    # No fused multiply-add anywhere in the models and kernels, which the driver holds all
    # of (aarch64 compilers contract by default; the build tells them not to).
    if aarch64-linux-gnu-objdump -d --no-show-raw-insn "$dir/known_answer_driver" |
        grep -E "\s(fmla|fmls|fmadd|fmsub|fnmadd|fnmsub)\s"; then
        echo "fused multiply-adds in the aarch64 build"
        return 1
    fi
    # The module's own source as well, with pybind11 and this interpreter's headers (the
    # same layout on both 64-bit Linux targets); nothing is linked.
    local pybind11
    pybind11=$($python - <<'PY'
import tomllib
print(next(r for r in tomllib.load(open("pyproject.toml", "rb"))["build-system"]["requires"] if r.startswith("pybind11")))
PY
)
    $python -m pip install -q --disable-pip-version-check --upgrade --target "$dir/pybind11" "$pybind11"
    local binding
    for binding in module/korvex.cpp module/scale.cpp; do
        aarch64-linux-gnu-g++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -Werror -ffp-contract=off -fno-fast-math -I. \
            -I"$($python -c 'import sysconfig; print(sysconfig.get_paths()["include"])')" \
            -I"$dir/pybind11/pybind11/include" -fsyntax-only "$binding"
    done
    echo "$(ctest --test-dir "$dir" -N | grep -c -E 'Test +#') native tests passed under qemu-aarch64 with the NEON kernel, known answers matched, both modules' bindings compile"
}

check_portable_memory() {
    local dir=$out/portable_memory
    cmake -S . -B "$dir/native" -DKORVEX_BUILD_MODULE=OFF -DKORVEX_BUILD_TESTS=ON -DKORVEX_PORTABLE_MEMORY=ON
    cmake --build "$dir/native" -j "$jobs"
    ctest --test-dir "$dir/native" --output-on-failure -V
    "$dir/native/test_edge_buffer" | grep -q "grow on: reserved address space"
    $python -m pip install -q --disable-pip-version-check --no-deps --upgrade --target "$dir/site" \
        -Cbuild-dir="$dir/wheel" -Ccmake.define.KORVEX_PORTABLE_MEMORY=ON .
    local module
    module=$(ls "$dir"/site/korvex*.so)
    # The portable path commits reserved pages and never remaps them.
    local imports
    imports=$(nm -D --undefined-only "$module")
    grep -qw mprotect <<<"$imports" && ! grep -qw mremap <<<"$imports" ||
        { echo "$module does not grow its buffers by the portable path"; return 1; }
    PYTHONPATH="$root/$dir/site" $python -c 'import sys, korvex; assert korvex.__file__.startswith(sys.argv[1])' \
        "$root/$dir/site"
    PYTHONPATH="$root/$dir/site" $python -m pytest -q -p no:cacheprovider "${comparisons[@]}" \
        tests/test_resource_faults.py tests/test_faults.py tests/test_thread_start_faults.py
    echo "native tests, reference comparisons and resource faults with KORVEX_PORTABLE_MEMORY"
}

# The native sources that need no Python headers: the native tests, and every header of
# models/ and its folders, random/ and module/ that includes no pybind11 (the vector
# kernel's pieces, which have no include guard, only inside x86_kernels.hpp).
check_mingw() {
    local dir=$out/mingw
    cmake -S . -B "$dir" -DKORVEX_BUILD_MODULE=OFF -DKORVEX_BUILD_TESTS=ON -DCMAKE_SYSTEM_NAME=Windows \
        -DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++-posix
    cmake --build "$dir" -j "$jobs"
    local tests
    tests=$(ls "$dir"/*.exe | wc -l)
    [ "$tests" -gt 0 ]
    local header headers=0
    mkdir -p "$dir/headers"
    for header in platform/*.hpp models/*.hpp models/sweep/*.hpp models/skip/*.hpp random/*.hpp module/*.hpp; do
        grep -q "^#pragma once" "$header" || continue
        grep -q "pybind11" "$header" && continue
        echo "#include \"$header\"" >"$dir/headers/one.cpp"
        x86_64-w64-mingw32-g++-posix -std=c++20 -Wall -Wextra -Wpedantic -Werror -ffp-contract=off -I. \
            -fsyntax-only "$dir/headers/one.cpp"
        headers=$((headers + 1))
    done
    echo "$tests native tests built for Windows, $headers headers compiled on their own"
}

# A compiler that fuses multiply-adds whatever it is told (here Clang with
# -ffp-contract=off turned into fast) must be refused at configure time.
check_exact_refusal() {
    local dir=$out/exact_refusal
    mkdir -p "$dir"
    cat >"$dir/fusing-clang++" <<'SH'
#!/bin/sh
for argument in "$@"; do
    shift
    [ "$argument" = -ffp-contract=off ] && argument=-ffp-contract=fast
    set -- "$@" "$argument"
done
exec clang++ "$@"
SH
    chmod +x "$dir/fusing-clang++"
    rm -rf "$dir/build"
    local output
    if output=$(cmake -S . -B "$dir/build" -DKORVEX_BUILD_MODULE=OFF -DCMAKE_CXX_COMPILER="$root/$dir/fusing-clang++" 2>&1); then
        echo "$output"
        echo "a compiler that fuses multiply-adds was accepted"
        return 1
    fi
    echo "$output"
    # CMake wraps its messages at a width, so the words may stand on two lines.
    tr -s ' \n' '  ' <<<"$output" | grep -q "fuses a multiply and an add"
    echo "configuring with a compiler that fuses multiply-adds stops"
}

run_part clang
run_part aarch64
run_part portable_memory
run_part mingw
run_part exact_refusal

if [ "${#failed[@]}" -gt 0 ]; then
    echo "portability: FAILED: ${failed[*]}"
    exit 1
fi
echo "portability: all parts passed"
