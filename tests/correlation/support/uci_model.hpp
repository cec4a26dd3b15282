// A spatial-orbital open-shell model Hamiltonian for the open-shell CI tests:
// random integrals (alpha-alpha and beta-beta with eight-fold symmetry,
// alpha-beta with four-fold), the arrays the UCI kernels read, and the
// second-quantised matrix of H - E_ref over the UCI vector layout.
#pragma once

#include <cstdint>
#include <vector>

struct UciModel {
  int Noa, Nob, Nva, Nvb, n;
  std::vector<double> ha, hb;               // n x n one-electron matrices
  std::vector<double> gaa, gbb, gab;        // (pq|rs), n^4 each (gab: pq alpha, rs beta)
  std::vector<double> Fa, Fb, Vaa, Vbb, Vab;  // kernel layouts
};

// scale multiplies the two-electron integrals; the one-electron diagonal
// spreads the orbital energies (occupied low, virtual high).
UciModel uci_model(int Noa, int Nob, int n, unsigned seed, double scale);

// Offsets of the blocks (ka, kb) of levels 0..K in the vector layout
// (level by level, kb increasing within a level); the last entry is NK.
std::vector<int64_t> uci_block_offsets(const UciModel& m, int K);

// Row-major NK x NK matrix <I|H - E_ref|J>.
std::vector<double> uci_reference_matrix(const UciModel& m, int K);
