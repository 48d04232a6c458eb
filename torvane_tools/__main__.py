"""`python -m torvane_tools` runs the `torvane` command."""
import sys

from .cli import main

sys.exit(main())
