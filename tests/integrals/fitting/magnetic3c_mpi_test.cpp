// The three-component (magnetic-field) three-centre file: the union of the
// files of 1 to 4 processes against quadrature of
// phi_b phi_a [(R_a - R_b) x r]_c V_K(r), with V_K the potential of an
// auxiliary s or p function (two atoms of one-primitive shells).
#include <gtest/gtest.h>

#include "../engine/kern_test_support.hpp"
#include "fit_fixture.hpp"
#include "integrals/fitting/fit3c.hpp"
#include "moldata/extent.hpp"

namespace {

// Each process unpacks its own file into a dense tensor with a mask of what was listed. The sums
// over the processes are then compared with the quadrature on the master.
TEST(Fit3cMagnetic, UnionOfFilesAgainstQuadrature) {
  test_runtime_init(256, 64);
  // The zero-length allocation marks the arena, so the one mem_free(mark) at the end releases the
  // records and bases made after it.
  void* mark = mem_alloc(0);
  const double xyz[6] = {0.0, 0.0, 0.0, 0.3, -0.4, 1.2};
  const int pair[2] = {0, 0};
  // One-primitive s and p orbital shells; auxiliary s and p.
  AtomBasis* orb_rec = kt::make_basis({{0, {0.8}, {1.0}}, {1, {1.1}, {1.0}}});
  AtomBasis* aux_rec = kt::make_basis({{0, {0.5}, {1.0}}, {1, {0.9}, {1.0}}});
  Basis* orb = bas_assemble(2, pair, &orb_rec, xyz);
  Basis* aux = bas_assemble(2, pair, &aux_rec, xyz);
  int2e_shell_extents(orb, 1e-14);
  int2e_shell_extents(aux, 1e-14);
  const int n = orb->nfunc, naux = aux->nfunc, S = orb->S, S2 = aux->S, P = msg_nproc;
  std::vector<int64_t> values(P + 1), blocks(P + 1);
  ri_3c_compute_store_magnetic("VhMNN", "IhMNN", nullptr, orb, aux, values.data(), blocks.data(), 1e-10);
  // This process's file as dense planes M[c][(a n + b) naux + K].
  const size_t nT = static_cast<size_t>(n) * n * naux;
  std::vector<double> M(3 * nT, 0.0), listed(nT, 0.0);
  // head holds the number of shell records at S + S2 + 4 and the shells' indices after it, at most
  // S of them. rec has a fixed length: a count and up to S orbital shells, then from S + 1 a count
  // and up to S2 auxiliary shells.
  std::vector<int32_t> head(2 * S + S2 + 5), rec(S + S2 + 2);
  store_read("IhMNN", 0, head.data(), 4 * static_cast<int64_t>(head.size()));
  // Reads at offset -1 continue from the current position, so the values must be wound to their
  // start before the loop; the index already stands behind its head.
  store_seek("VhMNN", 0, 0);
  int64_t written = 0;
  for (int k = 0; k < head[S + S2 + 4]; ++k) {
    const int a = head[S + S2 + 5 + k];
    store_read("IhMNN", -1, rec.data(), 4 * static_cast<int64_t>(rec.size()));
    std::vector<int> J, K;
    for (int j = 0; j < rec[0]; ++j)
      for (int f = orb->shell_first[rec[1 + j]]; f < orb->shell_first[rec[1 + j] + 1]; ++f) J.push_back(f);
    for (int j = 0; j < rec[S + 1]; ++j)
      for (int f = aux->shell_first[rec[S + 2 + j]]; f < aux->shell_first[rec[S + 2 + j] + 1]; ++f) K.push_back(f);
    std::vector<double> planes(3 * J.size() * K.size());
    for (int i = orb->shell_first[a]; i < orb->shell_first[a + 1]; ++i) {
      // With an empty orbital or auxiliary list there are no values to read, and the position must
      // not move.
      if (planes.empty()) continue;
      store_read("VhMNN", -1, planes.data(), 8 * static_cast<int64_t>(planes.size()));
      written += static_cast<int64_t>(planes.size());
      for (int c = 0; c < 3; ++c)
        for (size_t j = 0; j < J.size(); ++j)
          for (size_t kk = 0; kk < K.size(); ++kk) {
            const size_t e = (static_cast<size_t>(i) * n + J[j]) * naux + K[kk];
            M[c * nT + e] = planes[(c * J.size() + j) * K.size() + kk];
            listed[e] = 1.0;
          }
    }
  }
  // An element should come from one process only. Were it listed by two, the mask would be 2 and
  // the element would have to pass as negligible below.
  msg_op(M.data(), static_cast<int>(M.size()), MSG_DOUBLE, 0, '+');
  msg_op(listed.data(), static_cast<int>(nT), MSG_DOUBLE, 0, '+');
  int64_t mine = written;
  msg_op(&mine, 1, MSG_INT64, 0, '+');
  if (msg_master) {
    EXPECT_EQ(values[P], mine);
    // Both atoms share one record: with n1 = 4, a = 5 is function 1 on atom 1.
    const int n1 = orb_rec->nfunc;
    int nonzero = 0;
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b)
        for (int K = 0; K < naux; ++K) {
          const int Aa = a / n1, Ab = b / n1, C = K / aux_rec->nfunc;
          const double* Ra = xyz + 3 * Aa;
          const double* Rb = xyz + 3 * Ab;
          // d vanishes for a and b on the same atom, and the reference with it.
          const double d[3] = {Ra[0] - Rb[0], Ra[1] - Rb[1], Ra[2] - Rb[2]};
          int ga, gb, m;
          kt::function_of(orb_rec, a % n1, &ga, &m);
          kt::function_of(orb_rec, b % n1, &gb, &m);
          const double ea = orb_rec->exps[orb_rec->con_l[ga] == 0 ? 0 : 1];
          const double eb = orb_rec->exps[orb_rec->con_l[gb] == 0 ? 0 : 1];
          const double p = ea + eb;
          // The product of the two Gaussians is centred here: for s on atom 0 and p on atom 1, p =
          // 1.9 and z = 1.1 * 1.2 / 1.9 = 0.695.
          const double Pc[3] = {(ea * Ra[0] + eb * Rb[0]) / p, (ea * Ra[1] + eb * Rb[1]) / p,
                                (ea * Ra[2] + eb * Rb[2]) / p};
          for (int c = 0; c < 3; ++c) {
            const double ref = kt::gh_integral(Pc, p, 16, [&](const double* r) {
              const double cross[3] = {d[1] * r[2] - d[2] * r[1], d[2] * r[0] - d[0] * r[2], d[0] * r[1] - d[1] * r[0]};
              return kt::function_value(orb_rec, a % n1, Ra, r) * kt::function_value(orb_rec, b % n1, Rb, r) *
                     cross[c] * kt::aux_potential(aux_rec, K % aux_rec->nfunc, xyz + 3 * C, r);
            });
            const size_t e = (static_cast<size_t>(a) * n + b) * naux + K;
            if (listed[e] == 1.0) {
              ASSERT_NEAR(M[c * nT + e], ref, 1e-9 + 1e-8 * std::fabs(ref)) << a << " " << b << " " << K << " " << c;
              nonzero += std::fabs(ref) > 1e-3;
            } else {
              // What the file leaves out may not exceed the 1e-10 it was built with.
              ASSERT_LE(std::fabs(ref), 1e-10) << a << " " << b << " " << K << " " << c;
            }
          }
        }
    // Guards against a comparison of zeros with zeros.
    EXPECT_GT(nonzero, 100);
  }
  mem_free(mark);
}

}  // namespace
