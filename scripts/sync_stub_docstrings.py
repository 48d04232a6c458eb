"""Copy the installed torvane module's docstrings into its stubs.

The C++ texts (the PyMethodDef tables under src/exposure/) are the one source of every docstring
the module carries; the stubs repeat them so that editors show the same words. After changing a
text in C++, rebuild and install the module, then run

    python scripts/sync_stub_docstrings.py

from the repository root. Methods the module leaves without a docstring of its own (the slots
and the methods whose runtime text is deliberately empty) keep the stubs' text, which is then
their only copy. tests/python/test_tools.py fails while the two copies differ.
"""

import ast
import pathlib
import sys
import types
from typing import Dict, List, Optional, Tuple, Union

import torvane

STUBS = pathlib.Path(__file__).resolve().parent.parent / "stubs" / "torvane-stubs" / "__init__.pyi"
# Objects whose docstring is written in C++: methods and functions of PyMethodDef tables.
NATIVE = (types.BuiltinFunctionType, types.BuiltinMethodType, type(str.join), type(dict.__dict__["fromkeys"]))


def runtime_objects() -> Dict[str, type]:
    """The module's classes by their stub names."""
    single_tree = type(torvane.TreeSet.from_newick("(a,b);")[0])
    return {"TreeSet": torvane.TreeSet, "SingleTree": single_tree, "TorvaneError": torvane.TorvaneError,
            "InputError": torvane.InputError, "UsageError": torvane.UsageError}


def native_doc(owner: object, name: str) -> Optional[str]:
    """The C++ docstring of `owner.name`, or None when the module gives it none of its own."""
    target = vars(owner).get(name) if isinstance(owner, type) else getattr(owner, name, None)
    # A type's __new__ is CPython's wrapper of its constructor slot, with CPython's text.
    if name == "__new__" or not isinstance(target, NATIVE):
        return None
    doc: Optional[str] = getattr(owner, name).__doc__
    return doc


Documented = Union[ast.ClassDef, ast.FunctionDef]


def stub_entries(source: str) -> List[Tuple[str, Optional[str], Documented]]:
    """(name, C++ docstring or None, stub node) of every class, method and function of the stubs."""
    classes = runtime_objects()
    entries: List[Tuple[str, Optional[str], Documented]] = []
    for node in ast.parse(source).body:
        if isinstance(node, ast.FunctionDef):
            entries.append((node.name, native_doc(torvane, node.name), node))
        elif isinstance(node, ast.ClassDef):
            owner = classes[node.name]
            entries.append((node.name, owner.__doc__, node))
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    entries.append(("{}.{}".format(node.name, item.name), native_doc(owner, item.name), item))
    return entries


def quoted(text: str, indent: str) -> List[str]:
    """`text` as the lines of a triple-quoted docstring at `indent`."""
    if "\\" in text or '"""' in text:
        raise SystemExit("a docstring holds a backslash or triple quotes; quote it by hand")
    lines = text.split("\n")
    body = [indent + '"""' + lines[0]] + [(indent + line) if line else "" for line in lines[1:]]
    body[-1] += '"""'
    return [line + "\n" for line in body]


def replacements(source: str) -> List[Tuple[int, int, List[str]]]:
    """(first line, last line, new lines) of every stub docstring that differs from the C++ text."""
    found = []
    for name, doc, node in stub_entries(source):
        if doc is None or ast.get_docstring(node) == doc:
            continue
        first = node.body[0]
        if not (isinstance(first, ast.Expr) and isinstance(first.value, ast.Constant)):
            raise SystemExit("{}: the stub has no docstring to replace".format(name))
        indent = " " * first.col_offset
        found.append((first.lineno, first.end_lineno or first.lineno, quoted(doc, indent)))
    return found


def main() -> int:
    if sys.version_info < (3, 8):
        raise SystemExit("needs Python 3.8 or later (line ends of the syntax tree)")
    lines = STUBS.read_text().splitlines(keepends=True)
    changes = replacements("".join(lines))
    for first, last, new in sorted(changes, reverse=True):
        lines[first - 1:last] = new
    STUBS.write_text("".join(lines))
    print("{}: {} docstring(s) copied from the module".format(STUBS, len(changes)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
