#!/usr/bin/env bash
# korvex on the older CPythons it supports. The other stages run on 3.13 (.venv); this one
# takes each of 3.10, 3.11 and 3.12 found here the way scripts/setup.sh finds 3.13
# (scripts/find_python.sh: the one on PATH, the system's, pyenv's; the first usable one per
# version) and, for all of them at once, in build/pythons/VERSION/:
#
#   - makes a fresh venv and builds the wheel there (`pip wheel`, in a fresh build directory:
#     the isolated build's pybind11 moves on every run, so an old one would save nothing),
#     checks that the wheel is tagged for that version, installs it with the test
#     dependencies below (the pip cache is shared) and checks that korvex (and korvex_scale,
#     where the sources have it) import from that venv;
#   - shows that this build, renamed for each other version found and for 3.13 (.venv),
#     refuses to import there with an ImportError;
#   - runs the reference comparisons (scripts/comparisons.sh) with the kernel the module
#     chooses, the known answers (tests/test_known_answers.py, every kernel the CPU has),
#     the import and signature tests (tests/test_module.py), the type stubs
#     (tests/test_stubs.py: pybind11-stubgen's output on that version, mypy on the installed
#     stubs, the examples and NumPy inputs with that version's rules) and the korvex_scale
#     tests (tests/test_scale*.py) where there are any.
#
# What needs what: every test file needs pytest and hypothesis (tests/conftest.py);
# test_module.py reads pyproject.toml (tomllib, tomli before 3.11); test_stubs.py needs
# pybind11-stubgen, mypy, NumPy and, for the examples, matplotlib; the korvex_scale tests
# need the `scale` extra. The versions come from the test extra in pyproject.toml.
#
# If fewer than two of the versions are found, the missing ones are installed from Debian's
# packages where apt knows them (python3.X, python3.X-venv, python3.X-dev); fewer than two
# after that is a failure. Each version's output goes to build/pythons/VERSION.log (its end
# is shown when it fails); one line per version says what ran.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=build/pythons
mkdir -p "$out"
source scripts/find_python.sh  # python_ok, find_pythons, find_python
source scripts/comparisons.sh  # comparisons

versions=(3.10 3.11 3.12)
wanted=2

[ -x .venv/bin/python ] || bash scripts/setup.sh || exit 1
python313=$root/.venv/bin/python

declare -A python_of
find_all() {
    local version
    for version in "${versions[@]}"; do
        python_of[$version]=$(find_python "$version") || unset "python_of[$version]"
    done
}
find_all
if [ "${#python_of[@]}" -lt "$wanted" ] && command -v apt-get >/dev/null 2>&1; then
    SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq >"$out/install.log" 2>&1
    packages=()
    for version in "${versions[@]}"; do
        [ -n "${python_of[$version]:-}" ] && continue
        apt-cache show "python$version-dev" >/dev/null 2>&1 &&
            packages+=("python$version" "python$version-venv" "python$version-dev")
    done
    if [ "${#packages[@]}" -gt 0 ]; then
        echo "pythons: installing Debian's ${packages[*]}"
        DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${packages[@]}" >>"$out/install.log" 2>&1 ||
            { cat "$out/install.log"; echo "pythons: installing ${packages[*]} FAILED"; exit 1; }
        find_all
    fi
fi

for version in "${versions[@]}"; do
    mapfile -t all < <(find_pythons "$version")
    if [ "${#all[@]}" -eq 0 ]; then
        echo "pythons: $version: not found"
    else
        echo "pythons: $version: ${all[0]}$([ "${#all[@]}" -gt 1 ] && echo " (also found, not run: ${all[*]:1})")"
    fi
done
if [ "${#python_of[@]}" -lt "$wanted" ]; then
    echo "pythons: FAILED: found ${#python_of[@]} of ${versions[*]}, need at least $wanted"
    exit 1
fi

# The test extra's requirements for the packages named, and the scale extra's if there is
# one, one per line (markers kept: pip evaluates them for the venv's version).
requirements=$("$python313" - <<'PY'
import re, tomllib
extras = tomllib.load(open("pyproject.toml", "rb"))["project"]["optional-dependencies"]
needed = {"pytest", "hypothesis", "tomli", "pybind11-stubgen", "mypy", "numpy", "matplotlib"}
chosen = [r for r in extras["test"] if re.match(r"[A-Za-z0-9_.-]+", r)[0] in needed] + extras.get("scale", [])
print("\n".join(chosen))
PY
) || exit 1
mapfile -t requirements <<<"$requirements"
comparison_files=()
for test in "${comparisons[@]}"; do
    [[ "$test" == tests/test_known_answers.py* ]] || comparison_files+=("$test")
done

check_version() {
    local version=$1 python=$2 dir=$out/$1 start=$SECONDS
    local tag=cp${version/./}
    rm -rf "$dir/venv" "$dir/dist" "$dir/wheel"
    "$python" -m venv "$dir/venv"
    local venv_python=$dir/venv/bin/python
    # Two compile jobs per version: at most six at once.
    CMAKE_BUILD_PARALLEL_LEVEL=2 $venv_python -m pip wheel -q --disable-pip-version-check --no-deps \
        -w "$dir/dist" --config-settings=build-dir="$dir/wheel" .
    local wheel
    wheel=$(ls "$dir"/dist/korvex-*.whl)
    [[ "$(basename "$wheel")" == *-"$tag"-"$tag"-* ]] || { echo "$wheel is not tagged $tag"; return 1; }
    $venv_python -m pip install -q --disable-pip-version-check "$wheel" "${requirements[@]}"
    # From outside the sources, so that nothing is imported from the work tree.
    (cd "$dir" && "$root/$venv_python" - "$root/$dir/venv" "$root" <<'PY'
import os, sys
import korvex
assert korvex.__file__.startswith(sys.argv[1]), korvex.__file__
if os.path.isdir(os.path.join(sys.argv[2], "korvex_scale")):
    import korvex_scale
    assert korvex_scale.__file__.startswith(sys.argv[1]), korvex_scale.__file__
    print("korvex_scale imports from", korvex_scale.__file__)
print("korvex imports from", korvex.__file__)
PY
    )

    # The same file under each other version's name is refused: by the module's version
    # check, or before it by the loader where that version lacks a symbol the build uses
    # (3.13 does).
    local module other other_python suffix refusal
    module=$($venv_python -c "import korvex; print(korvex.__file__)")
    for other in "${!python_of[@]}" 3.13; do
        [ "$other" = "$version" ] && continue
        other_python=${python_of[$other]:-$python313}
        suffix=$("$other_python" -c "import sysconfig; print(sysconfig.get_config_var('EXT_SUFFIX'))")
        rm -rf "$dir/renamed" && mkdir -p "$dir/renamed" && cp "$module" "$dir/renamed/korvex$suffix"
        if refusal=$(cd "$dir/renamed" && "$other_python" -c "import korvex" 2>&1); then
            echo "the build for $version imported on $other"
            return 1
        fi
        refusal=$(tail -n 1 <<<"$refusal")
        echo "on $other: $refusal"
        [[ "$refusal" == "ImportError: Python version mismatch: module was compiled for Python $version,"* ||
           "$refusal" == "ImportError: "*"undefined symbol"* ]]
    done

    local tests=("${comparison_files[@]}" tests/test_known_answers.py tests/test_module.py tests/test_stubs.py)
    $venv_python -m pytest -q -rs -p no:cacheprovider "${tests[@]}" "${pytest_args[@]}"
    local status=0
    $venv_python -m pytest -q -rs -p no:cacheprovider -o python_files="test_scale*.py" tests "${pytest_args[@]}" || status=$?
    case $status in
        0) echo "korvex_scale tests passed" ;;
        5) echo "no korvex_scale tests (tests/test_scale*.py)" ;;
        *) return "$status" ;;
    esac
    echo "$("$venv_python" -c 'import platform; print(platform.python_version())'): wheel built, reference comparisons, known answers, module and stub tests passed in $((SECONDS - start)) s"
}

pids=()
start=$SECONDS
for version in "${versions[@]}"; do
    [ -n "${python_of[$version]:-}" ] || continue
    (set -e; check_version "$version" "${python_of[$version]}") >"$out/$version.log" 2>&1 &
    pids+=("$version:$!")
done
failed=() ran=()
for entry in "${pids[@]}"; do
    version=${entry%%:*}
    if wait "${entry#*:}"; then
        echo "pythons: $version: passed ($(tail -n 1 "$out/$version.log"))"
        ran+=("$version")
    else
        tail -n 80 "$out/$version.log"
        echo "pythons: $version: FAILED (log: $out/$version.log)"
        failed+=("$version")
    fi
done
echo "pythons: ran ${ran[*]:-none} in $((SECONDS - start)) s; 3.13 is the other stages' version"
if [ "${#failed[@]}" -gt 0 ]; then
    echo "pythons: FAILED: ${failed[*]}"
    exit 1
fi
