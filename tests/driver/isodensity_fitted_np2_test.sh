#!/usr/bin/env bash
# The two-process half of isodensity_fitted_test.sh: the direct open shell
# (energy and gradient) and an optimisation with PRINT=ISODENSITY after
# RIDFT on two processes.
# Arguments: vendrel binary, mpiexec, source directory.
exec bash "$(dirname "$0")/isodensity_fitted_test.sh" "$1" "$2" "$3" 2
