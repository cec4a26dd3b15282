// Chunk kernel of the response pass over fitted densities (grid_xc_response):
// the second-derivative blocks of the functional contracted with perturbed
// densities point by point over a chunk (the perturbed densities come from
// grid_chunk_expand_sets, dft/grid_chunk.hpp). Chunk layout and per-point arrays
// as in dft/grid_chunk.hpp: component c of point p at [c GRID_CHUNK_POINTS + p];
// a set of such arrays (one density or product) holds four components, set s
// at s 4 GRID_CHUNK_POINTS, whatever the chunk's ncomp (components the chunk
// lacks are neither read nor written).
#pragma once

struct GridChunk;

// The kernel products of a chunk, weighted: for point p < n and set j < nset,
// QA[j][.][p] = w[p] (Kaa PA[j][.][p] + Kab PB[j][.][p]) and
// QB[j][.][p] = w[p] (Kbb PB[j][.][p] + Kab^T PA[j][.][p]), K(p) the
// second-derivative blocks of the functional at point p read as in
// xc_contract_d2_batch (d2aa: 10 rows, d2ab: 16, d2bb: 10, each of
// GRID_CHUNK_POINTS doubles, the batch layout of dft/xc.hpp). Per point the
// sums run in xc_contract_d2_batch's order. gga 0: component 0 alone
// (Kaa[0][0] PA + Kab[0][0] PB), d2aa .. d2bb read in row 0 only. QB null:
// the beta products are not formed (a closed shell, where d2bb is not read).
void grid_chunk_contract_d2(int n, const double* w, const double* d2aa, const double* d2ab, const double* d2bb,
                            int nset, const double* PA, const double* PB, double* QA, double* QB, int gga);
