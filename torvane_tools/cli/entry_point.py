"""The `torvane` command: quartet and quintet tables of a gene-tree file, its summary, a simplex plot.

Results go to stdout unless -o names a file; the progress bar and messages go to stderr. Exit status 0
on success, 1 for input that cannot be used (a missing file, an unknown taxon, an unreadable table),
2 for bad usage, 130 after Ctrl-C (143 after SIGTERM). The work is imported only once the arguments are parsed, so that
--help is quick and Ctrl-C at any moment ends the run without a traceback.
"""
import contextlib
import os
import signal
import sys
from typing import Any, List, Optional, Sequence

from .messages import memory_message, to_stderr
from .options import resolve_threads
from .parser import build_parser


def main(argv: Optional[Sequence[str]] = None) -> int:
    # SIGTERM ends a run as Ctrl-C does: cleanly, without a partial output file; a second signal
    # while the run unwinds ends the process at once, with the same status.
    previous = {number: signal.signal(number, _on_signal) for number in (signal.SIGINT, signal.SIGTERM)}
    try:
        return _main(argv)
    finally:
        # After a signal the process is ending: one more, in the interpreter's own shutdown (which
        # puts the default handlers back), would kill it with the signal or print a traceback.
        for number, handler in previous.items():
            signal.signal(number, signal.SIG_IGN if _stopping else handler)


def _main(argv: Optional[Sequence[str]]) -> int:
    from ..errors import ExitStatus

    try:
        parser = build_parser()
        args, unknown = parser.parse_known_args(argv)
        resolve_threads(args)
        if unknown:
            # Said by the command's own parser, so the usage shown is that command's.
            (args.parser if args.command is not None else parser).error("unrecognized arguments: " + " ".join(unknown))
        if args.command is None:
            parser.print_usage(sys.stderr)
            to_stderr("{}: error: a command is required".format(parser.prog))
            return ExitStatus.USAGE
        from ..errors import InputError, InternalError, MissingExtra, UsageError

        try:
            args.run(args)
        except UsageError as error:
            args.parser.print_usage(sys.stderr)
            to_stderr("{}: error: {}".format(args.parser.prog, error))
            return ExitStatus.USAGE
        except InputError as error:
            to_stderr("torvane: {}".format(error))
            return ExitStatus.BAD_INPUT
        except MemoryError as error:
            to_stderr(memory_message(error))
            return ExitStatus.BAD_INPUT
        except BrokenPipeError:
            # The reader of stdout has gone (`| head`): stop as a command killed by SIGPIPE would.
            with contextlib.suppress(OSError):
                os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
            return ExitStatus.BROKEN_PIPE
        except OSError as error:
            where = "{}: ".format(error.filename) if error.filename else ""
            to_stderr("torvane: {}{}".format(where, error.strerror or error))
            return ExitStatus.BAD_INPUT
        except ImportError as error:
            if isinstance(error, MissingExtra) or getattr(error, "name", None) == "matplotlib":
                to_stderr("torvane: {}".format(error))
                return ExitStatus.BAD_INPUT
            raise
        except InternalError as error:
            to_stderr("torvane: {}".format(error.args[0]))
            return ExitStatus.BAD_INPUT
    except KeyboardInterrupt as stop:
        return ExitStatus.TERMINATED if isinstance(stop, Terminated) else ExitStatus.INTERRUPTED
    return ExitStatus.SUCCESS


class Terminated(KeyboardInterrupt):
    """SIGTERM: it unwinds the run as Ctrl-C does; the status is 143, as for a process it kills."""


# The status of the first SIGINT or SIGTERM, once one has come.
_stopping: List[int] = []


def _on_signal(number: int, frame: Any) -> None:
    """The first signal unwinds the run (worker threads stopped, the partial file removed); a second
    one while it unwinds removes the partial file and ends the process at once, with the first one's
    status and without a traceback. Once main has returned, main ignores them."""
    from ..errors import ExitStatus

    if _stopping:
        from ..tables.output import remove_partial_files

        remove_partial_files()
        os._exit(_stopping[0])
    _stopping.append(ExitStatus.TERMINATED if number == signal.SIGTERM else ExitStatus.INTERRUPTED)
    raise Terminated if number == signal.SIGTERM else KeyboardInterrupt
