"""The progress bar on stderr: tqdm's, on a terminal only, for work that takes a second or more."""
import os
import sys
from typing import Any, Dict, Optional


class Tally:
    """What a hidden bar does: count. Stands in for tqdm when nothing is drawn, so that a run to a
    pipe or with --quiet never pays for importing it."""

    def __init__(self) -> None:
        self.n = 0

    def update(self, count: int = 1) -> None:
        self.n += count

    def close(self) -> None:
        pass

    def __enter__(self) -> "Tally":
        return self

    def __exit__(self, *exception: Optional[object]) -> None:
        self.close()


def progress_bar(total: int, unit: str, enabled: bool = True) -> Any:
    """A tqdm bar over `total` units, drawn after a second of work when stderr is a terminal and
    `enabled`; otherwise one that counts without drawing."""
    if not (enabled and sys.stderr.isatty()):
        return Tally()
    from tqdm import tqdm  # type: ignore[import-untyped,unused-ignore]

    return tqdm(total=total, unit=" " + unit, file=sys.stderr, delay=1.0, **_size())


def _size() -> Dict[str, int]:
    """Nothing, to let tqdm follow the terminal; 80 columns and 24 lines for a terminal that reports
    no size (a new pty, where tqdm would draw nothing)."""
    try:
        size = os.get_terminal_size(sys.stderr.fileno())
    except OSError:
        return {"ncols": 80, "nrows": 24}
    return {} if size.columns > 0 and size.lines > 0 else {"ncols": 80, "nrows": 24}
