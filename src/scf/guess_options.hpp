// Options of the initial guess: the `guess` group and the start vectors of
// the `ce` group.
#pragma once

#include <cstdio>

// Master only (the other processes return at once). Reads "Nbasis" (N) and
// "restrict", the `guess` group and, when its `read` is negative, the `ce`
// group; writes "guess_na", "guess_nb" (2N ints, 0-based orbital order
// lists), "guess.mix", "guess.read", "guess.loc", "guess.skip" (ints) and,
// for read < 0, "guess_Ca", "guess_Cb" (n*n doubles, vector after vector),
// "guess_ea", "guess_eb" (n doubles), n the `ce` group's vector length.
void guess_parse_options(FILE* input = stdin);
