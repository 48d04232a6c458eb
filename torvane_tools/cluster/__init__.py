"""The tables and distances made on a Dask cluster (torvane_tools.dask is their public face): the
runs, the workers' tasks, a file cut into shards, and the reductions a worker applies to its slices."""
