"""The progress bar on stderr: tqdm's, on a terminal only, for work that takes a second or more."""
import os
import sys
from typing import Any, Dict


def progress_bar(total: int, unit: str, enabled: bool = True) -> Any:
    """A tqdm bar over `total` units, drawn after a second of work when stderr is a terminal and
    `enabled`; otherwise one that counts without drawing."""
    from tqdm import tqdm  # type: ignore[import-untyped,unused-ignore]

    shown = enabled and sys.stderr.isatty()
    return tqdm(total=total, unit=" " + unit, file=sys.stderr, delay=1.0, disable=not shown, **(_size() if shown else {}))


def _size() -> Dict[str, int]:
    """Nothing, to let tqdm follow the terminal; 80 columns and 24 lines for a terminal that reports
    no size (a new pty, where tqdm would draw nothing)."""
    try:
        size = os.get_terminal_size(sys.stderr.fileno())
    except OSError:
        return {"ncols": 80, "nrows": 24}
    return {} if size.columns > 0 and size.lines > 0 else {"ncols": 80, "nrows": 24}
