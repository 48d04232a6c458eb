"""Statistics of quartet tables: the quartet tests and tested tables, NANUQ, TINNIK and its tree of
blobs, their distances written out, and the networks of a file streamed block by block."""
