# Sourced by scripts/setup.sh and scripts/pythons.sh: finding a CPython of a given minor
# version (Debian's, another system one, or a pyenv build that is not selected) that can
# make a venv and build the module.

# Whether the command $2 is CPython $1 (such as 3.13) with venv, ensurepip and Python.h.
python_ok() {
    "$2" - "$1" <<'PY' >/dev/null 2>&1
import ensurepip, os, platform, sys, sysconfig, venv
assert "%d.%d" % sys.version_info[:2] == sys.argv[1]
assert platform.python_implementation() == "CPython"
assert os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h"))
PY
}

# Every usable interpreter of version $1, one path per line, in order of preference: the
# one on PATH, the system's, pyenv's. Each is listed once, by its resolved path.
find_pythons() {
    local version=$1 c found
    local candidates=("python$version" "/usr/bin/python$version" "/usr/local/bin/python$version")
    if command -v pyenv >/dev/null 2>&1; then
        candidates+=("$(pyenv root)"/versions/"$version"*/bin/"python$version")
    fi
    candidates+=("$HOME"/.pyenv/versions/"$version"*/bin/"python$version")
    local seen=()
    for c in "${candidates[@]}"; do
        python_ok "$version" "$c" || continue
        # A pyenv shim on PATH runs some build: name the build itself.
        found=$("$c" -c "import sys; print(sys.executable)")
        found=$(realpath "$found")
        [[ " ${seen[*]} " == *" $found "* ]] && continue
        seen+=("$found")
        echo "$found"
    done
}

# The preferred interpreter of version $1; fails if there is none.
find_python() {
    local first
    first=$(find_pythons "$1" | head -n 1)
    [ -n "$first" ] && echo "$first"
}
