"""The failures that are the user's to fix, as ordinary ValueErrors the command reports in one line."""


class UsageError(ValueError):
    """A request that no input could satisfy: a taxon listed twice, too few taxa, an option this
    build of torvane cannot honour. The command exits with status 2."""


class InputError(ValueError):
    """Input that cannot be used: a file that does not read as trees or as a table, a taxon that is
    not in the trees. The command exits with status 1."""


class MissingExtra(ImportError):
    """A part of torvane_tools that needs packages of an extra that is not installed; the message says
    which and how to install it. The command exits with status 1."""


class ExitStatus:
    """The command's exit statuses, named once."""

    SUCCESS = 0
    BAD_INPUT = 1  # an InputError, an OSError, a file that does not read
    USAGE = 2  # a UsageError or an argument argparse refuses
    INTERRUPTED = 130  # Ctrl-C: 128 + SIGINT, as a shell reports a command the signal ended
    BROKEN_PIPE = 141  # 128 + SIGPIPE: the reader of stdout went away
    TERMINATED = 143  # 128 + SIGTERM
