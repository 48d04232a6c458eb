"""The failures that are the user's to fix, as ordinary ValueErrors the command reports in one line."""


class UsageError(ValueError):
    """A request that no input could satisfy: a taxon listed twice, too few taxa, an option this
    build of torvane cannot honour. The command exits with status 2."""


class InputError(ValueError):
    """Input that cannot be used: a file that does not read as trees or as a table, a taxon that is
    not in the trees. The command exits with status 1."""
