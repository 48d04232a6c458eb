"""Slices of work on worker threads: the native calls and numpy release the interpreter lock."""
import collections
import os
from typing import TYPE_CHECKING, Callable, Deque, Generator, Iterable, TypeVar

if TYPE_CHECKING:
    from concurrent.futures import Future

Item = TypeVar("Item")
Result = TypeVar("Result")


def usable_cores() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on Linux
        return os.cpu_count() or 1


def workers_for(threads: int) -> int:
    """Worker threads for a `--threads` value: 0 means every usable core, and more than them would
    only wait their turn."""
    cores = usable_cores()
    return cores if threads == 0 else min(threads, cores)


def ordered_map(function: Callable[[Item], Result], items: Iterable[Item], workers: int) -> Generator[Result, None, None]:
    """function(item) for every item, in order of the items.

    With more than one worker, at most workers + 1 items are under way or done and waiting, which
    bounds the memory their results hold. On an early stop (an exception, Ctrl-C) the waiting ones are
    cancelled and the running ones finish first.
    """
    if workers <= 1:
        for item in items:
            yield function(item)
        return
    # Imported here: it brings in logging, a cost a one-thread run need not pay.
    from concurrent.futures import ThreadPoolExecutor

    with ThreadPoolExecutor(workers) as pool:
        pending: Deque["Future[Result]"] = collections.deque()
        try:
            for item in items:
                pending.append(pool.submit(function, item))
                if len(pending) > workers:
                    yield pending.popleft().result()
            while pending:
                yield pending.popleft().result()
        finally:
            for future in pending:
                future.cancel()
