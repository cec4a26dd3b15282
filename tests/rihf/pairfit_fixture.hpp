// Whole tensors gathered from the per-process fitted files, for tests that
// compare the fitted steps with naive sums: the three-centre integrals
// (mn|K) and the pair-fit coefficients C^K_mn as full N x N x M arrays
// ([m][n][K], K fastest), the same on every process; and whole
// calculations through the dispatcher on molecules given atom by atom.
// Every helper runs on every process.
#pragma once

#include <cstdint>
#include <vector>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "correlation/dispatch/dispatch.hpp"
#include "rihf/ri_common.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"

namespace pf {

using Vec = std::vector<double>;

struct Dims {
  int N = 0, M = 0, no = 0;  // basis functions, fitting functions, alpha electrons
};

inline void allreduce(Vec& x) {
  if (msg_nproc == 1) return;
  msg_op(x.data(), static_cast<int>(x.size()), MSG_DOUBLE, 0, '+');
  msg_op(x.data(), static_cast<int>(x.size()), MSG_DOUBLE, 0, 'b');
}

// n doubles of the master's entry from the doubles offset, on every process.
inline Vec master_read(const char* name, int64_t n, int64_t offset = 0) {
  Vec v(n > 0 ? n : 1, 0.0);
  if (msg_master && n > 0) store_read(name, 8 * offset, v.data(), 8 * n);
  msg_op(v.data(), static_cast<int>(v.size()), MSG_DOUBLE, 0, 'b');
  return v;
}

inline double packed_at(const Vec& p, int i, int j) {
  return i >= j ? p[static_cast<size_t>(i) * (i + 1) / 2 + j] : p[static_cast<size_t>(j) * (j + 1) / 2 + i];
}

inline Dims dims() {
  int32_t d[3] = {0, 0, 0};
  if (msg_master) {
    d[0] = store_read_int("Nbasis");
    d[1] = store_read_int("Nfit");
    int32_t na[2];
    store_read("Na", 0, na, 8);
    d[2] = na[0];
  }
  msg_op(d, 3, MSG_INT, 0, 'b');
  return {d[0], d[1], d[2]};
}

// The pair-fit file (index, data) of every process: values, or ones where
// the file holds a value (pattern set).
inline Vec gather_pairfit(const Dims& dm, const char* index, const char* data, bool pattern) {
  const int N = dm.N, M = dm.M;
  Vec out(static_cast<size_t>(N) * N * M, 0.0);
  int32_t head[2];
  store_read(index, 0, head, 8);
  const int nA = head[0], nown = head[1];
  std::vector<int32_t> ints(2 + 2 * (nA + 1) + nA + nA * nA);
  store_read(index, 0, ints.data(), 4 * static_cast<int64_t>(ints.size()));
  const int32_t* boff = ints.data() + 2;
  const int32_t* koff = boff + nA + 1;
  const int32_t* owned = koff + nA + 1;
  const int32_t* partners = owned + nA;
  int64_t off = 0;
  for (int k = 0; k < nown; ++k) {
    const int a = owned[k];
    for (int s = 0; s < nA && partners[a * nA + s] >= 0; ++s) {
      const int b = partners[a * nA + s];
      for (int pass = 0; pass < (a == b ? 1 : 2); ++pass) {
        const int u = pass == 0 ? b : a;
        const int na = boff[a + 1] - boff[a], nb = boff[b + 1] - boff[b], nf = koff[u + 1] - koff[u];
        Vec blk(static_cast<size_t>(na) * nb * nf);
        store_read(data, 8 * off, blk.data(), 8 * static_cast<int64_t>(blk.size()));
        off += static_cast<int64_t>(blk.size());
        for (int m = 0; m < na; ++m)
          for (int n = 0; n < nb; ++n)
            for (int K = 0; K < nf; ++K)
              out[(static_cast<size_t>(boff[a] + m) * N + boff[b] + n) * M + koff[u] + K] =
                  pattern ? 1.0 : blk[(static_cast<size_t>(m) * nb + n) * nf + K];
      }
    }
  }
  allreduce(out);
  return out;
}

// The three-centre file (index, data) of every process; pairs the screening
// dropped stay zero.
inline Vec gather_three_centre(const Dims& dm, const char* index, const char* data) {
  Vec T(static_cast<size_t>(dm.N) * dm.N * dm.M, 0.0);
  void* mark = mem_alloc(0);
  const RiHead h = ri_read_head(index);
  const int rec_ints = h.A + h.B + 2;
  std::vector<int32_t> rec(rec_ints), pf(h.nbf + 1), kf(h.naux + 1);
  Vec blk(static_cast<size_t>(h.nbf) * h.naux + 1);
  int64_t ioff = h.head_bytes, doff = 0;
  for (int r = 0; r < h.R; ++r) {
    store_read(index, ioff, rec.data(), 4 * static_cast<int64_t>(rec_ints));
    ioff += 4 * static_cast<int64_t>(rec_ints);
    const int Np = ri_expand(h.boff, rec.data() + 1, rec[0], pf.data());
    const int Nk = ri_expand(h.koff, rec.data() + 2 + h.A, rec[1 + h.A], kf.data());
    const int a = h.owned[r];
    for (int mu = h.boff[a]; mu < h.boff[a + 1]; ++mu) {
      store_read(data, doff, blk.data(), 8 * static_cast<int64_t>(Np) * Nk);
      doff += 8 * static_cast<int64_t>(Np) * Nk;
      for (int p = 0; p < Np; ++p)
        for (int k = 0; k < Nk; ++k)
          T[(static_cast<size_t>(mu) * dm.N + pf[p]) * dm.M + kf[k]] = blk[static_cast<size_t>(p) * Nk + k];
    }
  }
  mem_free(mark);
  allreduce(T);
  return T;
}

// ---- whole calculations through the dispatcher ----

struct Atom {
  int Z;
  double x[3];
};
inline const std::vector<Atom> kWater = {{8, {0.0, 0.0, 0.0}}, {1, {0.0, 1.43, -1.1}}, {1, {0.1, -1.43, -1.0}}};
inline const std::vector<Atom> kHydroxyl = {{8, {0.0, 0.0, 0.0}}, {1, {0.2, 0.1, 1.83}}};

inline bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// One calculation through the dispatcher; the energy (every process) and
// the master's output.
inline double run(const std::string& theory, const std::string& task, const std::vector<Atom>& atoms,
           const std::string& scf, std::string* out = nullptr, int mult = 1) {
  std::string mol = " $molecule units=bohr mult=" + std::to_string(mult) + " cartesian\n";
  char line[96];
  for (const Atom& a : atoms) {
    std::snprintf(line, sizeof line, "  %d %.10f %.10f %.10f\n", a.Z, a.x[0], a.x[1], a.x[2]);
    mol += line;
  }
  mol += " $end\n";
  sf::setup_input(" $control task=" + task + " theory=" + theory + " basis=basis-jk.lib $end\n $scf " + scf +
                  " $end\n $integral cutij=1e-13,1e-13 $end\n" + mol);
  if (msg_master) store_write_int("Derivative", task == "gradient" ? 1 : 0);
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  const std::string text = capture ? testing::internal::GetCapturedStdout() : std::string();
  if (out != nullptr) *out = text;
  return sf::stored_double("Energy");
}

inline double nuclear_repulsion(const std::vector<Atom>& atoms) {
  double e = 0.0;
  for (size_t i = 0; i < atoms.size(); ++i)
    for (size_t j = 0; j < i; ++j) {
      const double dx = atoms[i].x[0] - atoms[j].x[0], dy = atoms[i].x[1] - atoms[j].x[1],
                   dz = atoms[i].x[2] - atoms[j].x[2];
      e += atoms[i].Z * atoms[j].Z / std::sqrt(dx * dx + dy * dy + dz * dz);
    }
  return e;
}

}  // namespace pf
