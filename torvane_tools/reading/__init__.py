"""Reading gene trees: the record of the reading options, loading a file into a TreeSet, the taxa a table covers, the outline of a
collection (its taxa and tree count), a file read block by block, gzip faults, and the trees a
cluster worker keeps between tasks."""
