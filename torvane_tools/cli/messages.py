"""What the command says on stderr: its messages, and the one line for a run out of memory."""
import sys


def to_stderr(message: str) -> None:
    print(message, file=sys.stderr)


def memory_message(error: MemoryError) -> str:
    """One line for a run that ran out of memory: how much it asked for at once, where that is
    known, and what makes the run smaller."""
    import re

    asked = re.search(r"allocate (\d[\d.]* [KMGTPE]?i?B)", str(error))
    return "torvane: out of memory{}: give the run fewer taxa or rows, or run it on a machine with more memory".format(
        " (it asked for {} at once)".format(asked.group(1)) if asked else "")
