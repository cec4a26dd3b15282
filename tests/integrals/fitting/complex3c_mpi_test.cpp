// The complex three-centre file over two-component functions, on 1 to 4
// processes. With c3 = c1 and c2 = c4 = 0 (no small-component part) every
// two-component block is the spinor transform of the real block of the same
// shell pair, so the union of the files must equal the spinor transforms of
// the reference tensor: listed values to 1e-10, unlisted ones small.
#include <gtest/gtest.h>

#include <complex>

#include "fit_fixture.hpp"
#include "integrals/engine/spinor.hpp"
#include "integrals/fitting/fit3c.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/estimate.hpp"
#include "ref3c.hpp"

namespace {

using cplx = std::complex<double>;
constexpr double kThr = 1e-8;

TEST(Fit3cComplex, UnionIsTheSpinorTransformOfTheTensor) {
  // Two waters 12 bohr apart, so that the far pairs are screened.
  const char* mol =
      "$molecule units=bohr cartesian\n 8 0.0 0.0 0.0\n 1 0.0 1.43 -1.1\n 1 0.1 -1.43 -1.0\n"
      " 8 0.3 0.2 12.0\n 1 0.2 1.5 13.1\n 1 0.1 -1.4 13.0\n$end\n";
  ft::System s = ft::load(mol, 1);
  const Basis* orb = s.orb;
  const Basis* aux = s.aux;
  for (int A = 0; A < orb->N; ++A) {
    AtomBasis* r = orb->atoms[A];
    for (int k = 0; k < r->E * r->S; ++k) {
      r->c3[k] = r->c1[k];
      r->c2[k] = r->c4[k] = 0.0;
    }
  }
  const int N = orb->N, S = orb->S, S2 = aux->S, n = orb->nfunc, naux = aux->nfunc, P = msg_nproc;
  const int64_t nest = static_cast<int64_t>(S) * (S + 1) / 2;
  std::vector<double> est(nest);
  int2e_estimates(orb, est.data(), kThr);
  int2e_broadcast(est.data(), nest, MSG_DOUBLE);
  std::vector<int32_t> owner(N), partners(static_cast<size_t>(N) * N);
  std::vector<int64_t> values(P + 1), blocks(P + 1), planned(P + 1);
  fit_3c_plan_small(est.data(), orb->shell_first, orb->atom_first_shell, partners.data(), owner.data(),
                    blocks.data(), values.data(), S, N, kThr);
  planned = values;
  fit_3c_write_complex("Vmnn", "Imnn", orb, aux, owner.data(), partners.data(), values.data(), blocks.data(),
                       est.data(), kThr);

  // This process's file as a dense tensor Z[(i 2n + j) naux + K] over
  // two-component functions, and the mask of listed places.
  const int n2 = 2 * n;
  const size_t nZ = static_cast<size_t>(n2) * n2 * naux;
  std::vector<cplx> Z(nZ);
  std::vector<double> listed(nZ, 0.0);
  std::vector<int32_t> head(2 * S + S2 + 5), rec(S + S2 + 2);
  store_read("Imnn", 0, head.data(), 4 * static_cast<int64_t>(head.size()));
  ASSERT_EQ(head[0], S);
  for (int s2 = 0; s2 <= S; ++s2) ASSERT_EQ(head[2 + s2], 2 * orb->shell_first[s2]);
  const int32_t* off2 = head.data() + 2;
  const int32_t* ko = aux->shell_first;
  const int nowned = head[S + S2 + 4];
  int64_t written = 0, nblocks = 0;
  store_seek("Vmnn", 0, 0);
  for (int k = 0; k < nowned; ++k) {
    const int a = head[S + S2 + 5 + k];
    store_read("Imnn", -1, rec.data(), 4 * static_cast<int64_t>(rec.size()));
    std::vector<int> J, K;
    for (int j = 0; j < rec[0]; ++j)
      for (int f = off2[rec[1 + j]]; f < off2[rec[1 + j] + 1]; ++f) J.push_back(f);
    for (int j = 0; j < rec[S + 1]; ++j)
      for (int f = ko[rec[S + 2 + j]]; f < ko[rec[S + 2 + j] + 1]; ++f) K.push_back(f);
    nblocks += static_cast<int64_t>(rec[0]) * rec[S + 1];
    std::vector<cplx> blk((off2[a + 1] - off2[a]) * J.size() * K.size());
    if (!blk.empty()) store_read("Vmnn", -1, blk.data(), 16 * static_cast<int64_t>(blk.size()));
    written += static_cast<int64_t>(blk.size());
    size_t at = 0;
    for (int i = off2[a]; i < off2[a + 1]; ++i)
      for (int j : J)
        for (int kk : K) {
          const size_t e = (static_cast<size_t>(i) * n2 + j) * naux + kk;
          Z[e] = blk[at++];
          listed[e] = 1.0;
        }
  }
  // The data fit the entry the plan sized: 4 complex values per real value.
  EXPECT_LE(written, 4 * static_cast<int64_t>(naux) * planned[msg_rank]);
  msg_op(reinterpret_cast<double*>(Z.data()), static_cast<int>(2 * nZ), MSG_DOUBLE, 0, '+');
  msg_op(listed.data(), static_cast<int>(nZ), MSG_DOUBLE, 0, '+');
  msg_op(&written, 1, MSG_INT64, 0, '+');
  msg_op(&nblocks, 1, MSG_INT64, 0, '+');
  if (msg_master) {
    EXPECT_EQ(values[P], written);
    EXPECT_EQ(blocks[P], nblocks);
    const std::vector<double> T = ft::ref_tensor(s);
    int64_t nlisted = 0, nsmall = 0, imag = 0;
    for (int a = 0; a < S; ++a)
      for (int b = 0; b < S; ++b) {
        // Real rows R[K + naux (mu + n_b nu)] of (nu on a, mu on b | K).
        const int la = (orb->shell_first[a + 1] - orb->shell_first[a] - 1) / 2;
        const int lb = (orb->shell_first[b + 1] - orb->shell_first[b] - 1) / 2;
        const int na = 2 * la + 1, nb = 2 * lb + 1, Na = 4 * la + 2, Nb = 4 * lb + 2;
        std::vector<double> R(static_cast<size_t>(naux) * na * nb);
        for (int nu = 0; nu < na; ++nu)
          for (int mu = 0; mu < nb; ++mu)
            for (int K = 0; K < naux; ++K)
              R[K + static_cast<size_t>(naux) * (mu + nb * nu)] =
                  T[(static_cast<size_t>(orb->shell_first[a] + nu) * n + orb->shell_first[b] + mu) * naux + K];
        std::vector<cplx> X(static_cast<size_t>(naux) * Na * Nb);
        void* mark = mem_alloc(0);
        spinor_row_transform(X.data(), R.data(), nullptr, nullptr, nullptr, lb, la, naux);
        mem_free(mark);
        for (int t = 0; t < Na; ++t)
          for (int u = 0; u < Nb; ++u)
            for (int K = 0; K < naux; ++K) {
              const cplx ref = X[K + static_cast<size_t>(naux) * (u + Nb * t)];
              const size_t e = (static_cast<size_t>(off2[a] + t) * n2 + off2[b] + u) * naux + K;
              ASSERT_LE(listed[e], 1.0) << "stored twice: " << e;
              if (listed[e] == 1.0) {
                ++nlisted;
                ASSERT_NEAR(std::abs(Z[e] - ref), 0.0, 1e-10 + 1e-10 * std::abs(ref)) << a << " " << b << " " << K;
                imag += std::fabs(ref.imag()) > 1e-3;
              } else {
                ++nsmall;
                // A screened pair or shell: below the threshold up to the
                // spinor mixing of the block's values.
                ASSERT_LE(std::abs(ref), 10 * kThr) << a << " " << b << " " << K;
              }
            }
      }
    EXPECT_EQ(nlisted, values[P]);
    EXPECT_GT(nsmall, nlisted / 10);
    EXPECT_GT(imag, 100);  // the spinor form has imaginary parts
  }
  mem_free(s.mol);
}

}  // namespace
