#!/usr/bin/env bash
# Shard 2 of 2 of the bad-input table on 2 processes (see bad_input_run.sh).
# Arguments: vendrel binary, mpiexec, source directory.
exec bash "$3/tests/driver/bad_input_run.sh" "$1" "$2" "$3" 2 2 2
