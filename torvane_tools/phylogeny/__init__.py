"""Work at the level of the species: individuals mapped to species, bootstrap replicates, species
trees scored, fitted and rooted from gene trees, and gene families (duplications, ASTRAL-Pro)."""
