"""Pieces of bench/run.py: datasets, the peers' ways of answering the queries, timing, tables."""
