#!/usr/bin/env bash
# The restricted-CI MCSCF of water with excitation=1 on 4 processes against
# one process (see mcscf_processes_run.sh).
# Arguments: vendrel binary, mpiexec, source directory.
exec bash "$3/tests/correlation/mcscf/mcscf_processes_run.sh" "$1" "$2" "$3" 1 4
