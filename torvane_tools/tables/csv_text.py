"""CSV text that Python writes itself: quoted cells and the header line (the rows are native)."""
from typing import Iterable


def quoted(text: str) -> str:
    """A cell as RFC 4180 writes it: in double quotes, inner quotes doubled, when it needs them."""
    if any(special in text for special in ',"\r\n'):
        return '"' + text.replace('"', '""') + '"'
    return text


def header(labels: Iterable[str]) -> bytes:
    return (",".join(quoted(label) for label in labels) + "\n").encode("utf-8")
