"""`python -m torvane_tools` runs the `torvane` command."""
import sys

from .cli.entry_point import main

sys.exit(main())
