// Functional names of the `dft` group and the record each one selects.
#pragma once

#include "dft/functional.hpp"

// Fills *out for the upper-case functional name: the record starts from
// exact exchange 0.0, density-functional exchange 1.0, the parameters p[32]
// and the integers n[5] as given (null: zeros), derivative order -1, flag 0;
// a known name then sets its exchange and correlation codes, order,
// fractions and fixed parameters. Returns 1 for a known name, 0 otherwise
// (the record then holds only the start values).
int xc_functional_by_name(Functional* out, const char* name, const double* p, const int* n);

// The k-th name of the table (k from 0), or null past the last one.
const char* xc_functional_name_at(int k);
