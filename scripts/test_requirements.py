"""Prints the test dependencies, the `test` extra of pyproject.toml, one requirement a line, for pip -r.

pip evaluates each line's environment marker for the interpreter it installs into, so one list serves
every test venv.
"""
import ast
import re
import sys
from pathlib import Path

text = (Path(__file__).resolve().parents[1] / "pyproject.toml").read_text()
try:
    import tomllib

    requirements = tomllib.loads(text)["project"]["optional-dependencies"]["test"]
except ImportError:  # before CPython 3.11: the list is a plain TOML array of strings
    block = re.search(r"^test = (\[.*?\])$", text, re.M | re.S)
    if block is None:
        sys.exit("no test extra in pyproject.toml")
    requirements = ast.literal_eval(re.sub(r"#.*", "", block.group(1)))
print("\n".join(requirements))
