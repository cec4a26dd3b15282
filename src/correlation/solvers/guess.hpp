// Start vectors of the amplitude-equation and excited-state solvers.
#pragma once

// Master only (the other processes return at once): reads the nv no
// doubles of the diagonal D, picks the m smallest (ascending, equal values
// in order of position) and writes m unit vectors of nv no doubles into
// slots 0 .. m-1 of T, vector k with 1.0 at the k-th pick. m <= nv no.
void amp_unit_guess_vectors(const char* T, const char* D, int nv, int no, int m);
