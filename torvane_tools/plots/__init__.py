"""Pictures: the simplex plot of quartet concordance factors."""
