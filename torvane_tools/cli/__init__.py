"""The `torvane` command: one module per command, the options they share, the parser over them."""
from .entry_point import main
from .parser import build_parser

__all__ = ["build_parser", "main"]
