// Orbital-pair integral stream (Int2eOrbitalPairFile): the integrals
// (mu o1|l o2) = sum_{nu, s} C[nu][o1] C[s][o2] (mu nu|l s) for the shell
// pairs (a, c), c <= a, of the atom pairs (A, C) a process owns, computed
// from the atomic-orbital integrals and written as one stream per process.
//
// Stream layout (8-byte words after the header):
//   int64 R, int64 V, int32 L2 (L^2, L the largest shell size), int32 ns,
//   int32 first[ns + 1], int32 recs[m^2], int32 vals[m^2] (records and
//   values of every orbital pair o1 m + o2), then R records: one word, first
//   int32 (a << 16) + c, second (o1 << 16) + o2, then nf(a) nf(c) values,
//   mu of a slowest. Records run atom A, owned C <= A, shell a, shell c <=
//   a, o1, o2; a record whose values are all at most thr in magnitude is not
//   written. Shells and orbitals are 16-bit fields (at most 65536 of each:
//   the pass refuses more with a message).
#pragma once

#include <cstdint>

struct AtomBasis;

// Writes this process's stream into the entry name (created by the caller
// with room for ns + 2 m^2 + 5 words plus its planned records and values)
// and sets records[rank], values[rank]. C: N x m, C[mu m + o]; E: shell-pair
// estimates; owner: the transformation plan over atom pairs.
void int2e_transform_pass(const char* name, AtomBasis* const* atoms, const double* xyz, const double* C,
                          const double* E, const int32_t* first, double thr, const int32_t* fs,
                          const int32_t* owner, int64_t* records, int64_t* values, int Nat, int ns, int m);

// H[((ia nc + ic) nb + ib) m + i] += sum_id W[ia][ib][ic][id] Cd[id][i].
void int2e_transform_first_quarter(double* H, const double* W, const double* Cd, int nd, int nc, int nb, int na,
                                   int m);
// Q[((ia nc + ic) m + j) m + i] += sum_ib Cs[ib][j] Hs[((ia nc + ic) ns + ib) m + i].
void int2e_transform_second_quarter(double* Q, const double* Hs, const double* Cs, int nc, int ns_s, int na, int m);
