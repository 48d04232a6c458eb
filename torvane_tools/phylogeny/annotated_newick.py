"""Species trees as parallel arrays, read from Newick, and the numbers written in them as Java prints them.

A species tree is small (its taxa, not its genes, set the size), so it is read here in Python: leaves
need names, internal labels (supports, ASTRAL's N<i>'[...]' annotations) are read and dropped, lengths
are kept, [...] comments are skipped. Node ids are in preorder, so each subtree is a contiguous range.
"""
import math
from decimal import ROUND_HALF_EVEN, Decimal
from typing import List, NamedTuple, Optional, Tuple

from ..errors import InputError

_ENDS = set(",():;")


class SpeciesTree(NamedTuple):
    """parent[v] (-1 at the root), children[v] in written order, name[v] ('' for internal nodes),
    length[v] (None when not written); ids in preorder."""

    parent: List[int]
    children: List[List[int]]
    name: List[str]
    length: List[Optional[float]]

    def leaves_below(self, node: int) -> List[int]:
        stack, found = [node], []
        while stack:
            v = stack.pop()
            if self.children[v]:
                stack.extend(reversed(self.children[v]))
            else:
                found.append(v)
        return found

    def postorder(self) -> List[int]:
        order: List[int] = []
        stack = [(0, False)]
        while stack:
            v, done = stack.pop()
            if done or not self.children[v]:
                order.append(v)
                continue
            stack.append((v, True))
            stack.extend((child, False) for child in reversed(self.children[v]))
        return order


def read_species_tree(text: str, source: str = "the species tree", internal_labels: bool = False) -> SpeciesTree:
    """One tree of Newick text ending in ';'; internal_labels keeps the labels of internal nodes in name
    (gene trees' supports). Raises InputError for text that is not one tree, an
    unnamed leaf, a repeated name or a length that is not a number."""
    parent: List[int] = []
    children: List[List[int]] = []
    name: List[str] = []
    length: List[Optional[float]] = []
    position = 0
    size = len(text)

    def fail(message: str) -> InputError:
        return InputError("{}: {} (at character {})".format(source, message, position + 1))

    def skip_blank() -> None:
        nonlocal position
        while position < size:
            if text[position].isspace():
                position += 1
            elif text[position] == "[":
                end = text.find("]", position)
                if end < 0:
                    raise fail("a '[' comment without its ']'")
                position = end + 1
            else:
                return

    def read_label() -> str:
        nonlocal position
        parts = []
        while True:
            skip_blank()
            if position < size and text[position] == "'":
                end = position + 1
                piece = []
                while True:
                    quote = text.find("'", end)
                    if quote < 0:
                        raise fail("a quoted label without its closing quote")
                    piece.append(text[end:quote])
                    if quote + 1 < size and text[quote + 1] == "'":
                        piece.append("'")
                        end = quote + 2
                        continue
                    position = quote + 1
                    break
                parts.append("".join(piece))
                continue
            start = position
            while position < size and text[position] not in _ENDS and text[position] not in "'[" and not text[position].isspace():
                position += 1
            if position == start:
                return "".join(parts)
            parts.append(text[start:position])

    def new_node(up: int) -> int:
        parent.append(up)
        children.append([])
        name.append("")
        length.append(None)
        if up >= 0:
            children[up].append(len(parent) - 1)
        return len(parent) - 1

    def finish(node: int) -> None:
        nonlocal position
        label = read_label()
        if not children[node] or internal_labels:
            name[node] = label
        skip_blank()
        if position < size and text[position] == ":":
            position += 1
            skip_blank()
            start = position
            while position < size and text[position] not in _ENDS and text[position] != "[" and not text[position].isspace():
                position += 1
            try:
                length[node] = float(text[start:position])
            except ValueError:
                raise fail("the branch length '{}' is not a number".format(text[start:position])) from None

    skip_blank()
    if position >= size or text[position] != "(":
        raise fail("a species tree starts with '('")
    current = -1
    while True:
        skip_blank()
        if position >= size:
            raise fail("the tree ends before its ';'")
        char = text[position]
        if char == "(":
            position += 1
            current = new_node(current)
            continue
        if current < 0:
            raise fail("text after the tree")
        if char in ",)":
            if text[position - 1] in "(," and char in ",)":
                raise fail("an empty leaf")
        if char == ",":
            position += 1
            continue
        if char == ")":
            position += 1
            finish(current)
            if parent[current] < 0:
                break
            current = parent[current]
            continue
        if char == ";":
            raise fail("a ';' before every '(' is closed")
        leaf = new_node(current)
        finish(leaf)
        if not name[leaf]:
            raise fail("a leaf without a name")
    skip_blank()
    if position < size and text[position] == ")":
        raise fail("a ')' without its '('")
    if position >= size or text[position] != ";":
        raise fail("the tree does not end in ';'")
    position += 1
    skip_blank()
    if position != size:
        raise fail("text after the tree's ';'")
    leaves = [name[v] for v in range(len(parent)) if not children[v]]
    repeated = sorted({n for n in leaves if leaves.count(n) > 1}) if len(set(leaves)) != len(leaves) else []
    if repeated:
        raise InputError("{}: taxa named on two leaves: {}".format(source, ", ".join(repeated)))
    if any(len(children[v]) == 1 for v in range(len(parent))):
        raise InputError("{}: a node with a single child".format(source))
    return SpeciesTree(parent, children, name, length)


def java_double(value: float) -> str:
    """A double as Java's Double.toString writes it: the shortest digits that read back, plain from
    10^-3 to 10^7 with at least one digit after the point, else d.dddE<n>."""
    if 1e-3 <= abs(value) < 1e7:
        return repr(value)  # Python's shortest digits, written as Java writes this range
    if math.isnan(value):
        return "NaN"
    if math.isinf(value):
        return "Infinity" if value > 0 else "-Infinity"
    if value == 0:
        return "-0.0" if math.copysign(1.0, value) < 0 else "0.0"
    sign = "-" if value < 0 else ""
    digits, exponent = _shortest_digits(abs(value))
    # value = 0.d1d2d3... x 10^exponent
    return sign + digits[0] + "." + (digits[1:] or "0") + "E" + str(exponent - 1)


def _shortest_digits(value: float) -> Tuple[str, int]:
    sign, digit_tuple, exponent = Decimal(repr(value)).as_tuple()
    digits = "".join(map(str, digit_tuple)).rstrip("0") or "0"
    stripped = len(digit_tuple) - len("".join(map(str, digit_tuple)).rstrip("0"))
    return digits, len(digits) + int(exponent) + stripped


def java_decimal_format(value: float, fraction_digits: int) -> str:
    """A double as Java's DecimalFormat with at most `fraction_digits` fraction digits writes it
    (half-even rounding of its shortest digits, no trailing zeros, grouping by thousands)."""
    if math.isnan(value):
        return "NaN"
    if math.isinf(value):
        return "∞" if value > 0 else "-∞"
    rounded = Decimal(repr(value)).quantize(Decimal(1).scaleb(-fraction_digits), rounding=ROUND_HALF_EVEN)
    text = "{:,f}".format(rounded)
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text
