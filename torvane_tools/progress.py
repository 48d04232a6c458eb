"""A progress bar on stderr, for work long enough to wonder about."""
import os
import sys
import time
from types import TracebackType
from typing import Optional, TextIO, Type

# Drawn only once the work has taken this long, and redrawn at most this often.
DELAY = 1.0
INTERVAL = 0.1


class Progress:
    """Counts work done out of `total` units; draws a bar only on a terminal, and only after DELAY."""

    def __init__(self, total: int, unit: str, enabled: bool = True, stream: Optional[TextIO] = None) -> None:
        self.stream = stream or sys.stderr
        self.total = total
        self.unit = unit
        self.enabled = enabled and self.stream.isatty()
        self.done = 0
        self.started = time.monotonic()
        self.drawn_at: Optional[float] = None

    def advance(self, amount: int) -> None:
        self.done += amount
        if not self.enabled:
            return
        now = time.monotonic()
        if now - self.started >= DELAY and (self.drawn_at is None or now - self.drawn_at >= INTERVAL):
            self._draw(now)

    def _draw(self, now: float) -> None:
        self.drawn_at = now
        elapsed = now - self.started
        share = self.done / self.total if self.total else 1.0
        left = elapsed * (1 - share) / share if share > 0 else 0.0
        counts = " {:,}/{:,} {} {} elapsed, {} left".format(self.done, self.total, self.unit, _clock(elapsed), _clock(left))
        width = max(10, _columns(self.stream) - len(counts) - 8)
        filled = int(width * share)
        bar = "{:3.0f}% |{}{}|".format(100 * share, "#" * filled, " " * (width - filled))
        self.stream.write("\r" + bar + counts)
        self.stream.flush()

    def close(self) -> None:
        """Finishes the bar's line if one was drawn, with the final count when all work is done."""
        if self.drawn_at is None:
            return
        if self.done >= self.total:
            self._draw(time.monotonic())
        self.stream.write("\n")
        self.stream.flush()

    def __enter__(self) -> "Progress":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException], trace: Optional[TracebackType]) -> None:
        self.close()


def _columns(stream: TextIO) -> int:
    try:
        return os.get_terminal_size(stream.fileno()).columns
    except (AttributeError, ValueError, OSError):
        return 80


def _clock(seconds: float) -> str:
    minutes, seconds = divmod(int(seconds), 60)
    hours, minutes = divmod(minutes, 60)
    return "{}:{:02d}:{:02d}".format(hours, minutes, seconds) if hours else "{:02d}:{:02d}".format(minutes, seconds)
