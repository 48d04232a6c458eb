"""The `torvane` command."""
from .entry_point import build_parser, main

__all__ = ["build_parser", "main"]
