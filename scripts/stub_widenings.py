"""What the committed stubs add to pybind11-stubgen's output, and nothing else:

- every array parameter (annotated `collections.abc.Sequence[...]`) also accepts a NumPy
  array, which type checkers do not count as a Sequence although the module takes it;
- the result is `dict[str, list[int]]` instead of a bare `dict`;
- every function carries its docstring from scripts/stub_docstrings.py in place of the
  generated body `...`.

The module's own docstrings keep the rendered signatures. scripts/stubs.sh applies
`widen` to a fresh generation; tests/test_stubs.py checks that the committed stubs are
exactly `widen` of a fresh generation and that `narrow` gives that generation back.

    python scripts/stub_widenings.py STUB.pyi    widens STUB.pyi in place
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from stub_docstrings import DOCSTRINGS  # noqa: E402

ARRAY = "collections.abc.Sequence["
NUMPY_ARRAY = " | numpy.typing.NDArray[typing.Any]"
RESULT, WIDE_RESULT = ") -> dict:", ") -> dict[str, list[int]]:"
IMPORTS, WIDE_IMPORTS = "import typing\n", "import typing\nimport numpy\nimport numpy.typing\n"
BODY = "    ..."


def split_parameters(text):
    """The parameters of a signature, split at the commas outside brackets."""
    parts, depth, start = [], 0, 0
    for i, char in enumerate(text):
        if char in "[(":
            depth += 1
        elif char in "])":
            depth -= 1
        elif char == "," and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    parts.append(text[start:])
    return parts


def widen_parameter(parameter):
    name, _, annotation = parameter.partition(": ")
    if not annotation.startswith(ARRAY):
        return parameter
    # The annotation's Sequence[...] ends at its matching bracket; a default may follow.
    depth = 0
    for end, char in enumerate(annotation):
        depth += char == "["
        depth -= char == "]"
        if char == "]" and depth == 0:
            break
    return f"{name}: {annotation[:end + 1]}{NUMPY_ARRAY}{annotation[end + 1:]}"


def widen_line(line):
    if not line.startswith("def ") or not line.endswith(RESULT):
        return line
    head, _, rest = line.partition("(")
    parameters = rest[: -len(RESULT)]
    widened = ",".join(widen_parameter(p.lstrip(" ")) if i == 0 else " " + widen_parameter(p.lstrip(" "))
                       for i, p in enumerate(split_parameters(parameters)))
    return f"{head}({widened}{WIDE_RESULT}"


def docstring_body(name):
    """The docstring of function `name` as the body of its stub, indented."""
    text = DOCSTRINGS[name]
    if '"""' in text or "\\" in text:
        raise ValueError(f"the docstring of {name} cannot be written between triple quotes as it is")
    lines = ['"""', *text.split("\n"), '"""']
    return "\n".join(f"    {line}" if line else "" for line in lines)


def add_docstrings(lines):
    """Each function's body `...` replaced by its docstring; every function needs one."""
    out, documented = [], []
    for line in lines:
        if line == BODY and out and out[-1].startswith("def "):
            name = out[-1].removeprefix("def ").split("(")[0]
            if name not in DOCSTRINGS:
                raise ValueError(f"scripts/stub_docstrings.py has no docstring for {name}")
            documented.append(name)
            line = docstring_body(name)
        out.append(line)
    if sorted(documented) != sorted(DOCSTRINGS):
        raise ValueError(f"docstrings for functions the stubs lack: {sorted(set(DOCSTRINGS) - set(documented))}")
    return out


def widen(stub):
    if IMPORTS not in stub:
        raise ValueError("no 'import typing' line to add the NumPy imports after")
    stub = stub.replace(IMPORTS, WIDE_IMPORTS, 1)
    return "\n".join(add_docstrings([widen_line(line) for line in stub.split("\n")]))


def narrow(stub):
    """The stubs without the widenings: what pybind11-stubgen makes of the module."""
    for name in DOCSTRINGS:
        stub = stub.replace(docstring_body(name), BODY)
    return stub.replace(WIDE_IMPORTS, IMPORTS, 1).replace(NUMPY_ARRAY, "").replace(WIDE_RESULT, RESULT)


if __name__ == "__main__":
    path = Path(sys.argv[1])
    path.write_text(widen(path.read_text()))
