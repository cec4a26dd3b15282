// CISDT, unrestricted family: spin blocks of every level in the record, the
// unrestricted coupling kernels, and the densities of the selected state
// from the reference, singles and doubles parts of its vector.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "correlation/excited/excited.hpp"
#include "correlation/excited/hx_util.hpp"
#include "correlation/ionised/frames.hpp"
#include "correlation/ionised/ion_util.hpp"
#include "correlation/sdk/sdk.hpp"
#include "correlation/triples/triples.hpp"
#include "runtime/mem.hpp"
#include "runtime/store.hpp"

namespace {

// Arrays in argument order.
enum {
  // These values index the name, size and array tables alike, so the enum order, the size table in
  // hx_cisdt_u and the caller's name list must change together.
  Fooa, Foob, Fvoa, Fvob, Fvva, Fvvb, Rooooaa, Roooobb, Rooooab, Rvoooaa, Rvooobb, Rvoooab, Rvoooba, Rvvooaa,
  Rvvoobb, Rvvooab, Rvovoaa, Rvovobb, Rvovoab, Rvovoba, Rvvvoaa, Rvvvobb, Rvvvoab, Rvvvoba, Rvvvvaa, Rvvvvbb,
  Rvvvvab, kArrays
};
// Record sections: x0, x1a, x1b, x2aa, x2bb, x2ab, x3aaa, x3bbb, x3aab, x3abb.
constexpr int kSections = 10;
// Sections hold full index ranges, so same-spin excitations repeat: x2aa stores each i<j, a<b pair
// 2*2 = 4 times (weight 1/4), x3aaa 6*6 = 36 times (1/36), and x3aab repeats only its alpha pairs
// (1/4).
constexpr double kWeight[kSections] = {1, 1, 1, 0.25, 0.25, 1, 1.0 / 36, 1.0 / 36, 0.25, 0.25};
constexpr int kLevel[kSections] = {0, 1, 1, 2, 2, 2, 3, 3, 3, 3};

// Context passed to hx_run's callbacks. A is filled by u_load, so u_sigma and u_pre may run only
// after it; off[k] to off[k + 1] bounds section k of a vector.
struct UCi {
  const char* const* names = nullptr;
  int64_t size[kArrays] = {};
  const double* A[kArrays] = {};
  int Noa = 0, Nob = 0, Nva = 0, Nvb = 0;
  int64_t off[kSections + 1] = {};
};

void* u_load(void* c) {
  auto& s = *static_cast<UCi*>(c);
  return ion_read_all(s.A, s.names, s.size, kArrays);
}

// Forms S = H X. S[0] is assigned but sections 1 to 9 are added to, so the caller must pass them
// zeroed.
void u_sigma(void* c, double* S, const double* X) {
  const auto& s = *static_cast<UCi*>(c);
  const double* const* A = s.A;
  const int a = s.Noa, b = s.Nob, va = s.Nva, vb = s.Nvb;
  const double* x[kSections];
  double* y[kSections];
  for (int k = 0; k < kSections; ++k) {
    x[k] = X + s.off[k];
    y[k] = S + s.off[k];
  }
  auto n = [&](int k) { return s.off[k + 1] - s.off[k]; };
  S[0] = ion_dot(A[Fvoa], x[1], n(1)) + ion_dot(A[Fvob], x[2], n(2)) + 0.25 * ion_dot(A[Rvvooaa], x[3], n(3)) +
         0.25 * ion_dot(A[Rvvoobb], x[4], n(4)) + ion_dot(A[Rvvooab], x[5], n(5));
  // The reference column, mirror of the S[0] row above. The 0.25 factors there equal kWeight,
  // which keeps the two couplings equal in the metric of u_dot. The loop stops at section 5
  // because the reference has no direct coupling to triples.
  const int src[5] = {Fvoa, Fvob, Rvvooaa, Rvvoobb, Rvvooab};
  for (int k = 1; k <= 5; ++k)
    for (int64_t p = 0; p < n(k); ++p) y[k][p] += X[0] * A[src[k - 1]][p];
  sdk_h11_u(y[1], y[2], x[1], x[2], A[Fooa], A[Foob], A[Fvva], A[Fvvb], A[Rvovoaa], A[Rvovobb], A[Rvvooab], a, b, va,
            vb);
  sdk_h12_u(y[1], y[2], x[3], x[4], x[5], A[Fvoa], A[Fvob], A[Rvoooaa], A[Rvooobb], A[Rvoooab], A[Rvoooba],
            A[Rvvvoaa], A[Rvvvobb], A[Rvvvoab], A[Rvvvoba], a, b, va, vb);
  sdk_h21_u(y[3], y[4], y[5], x[1], x[2], A[Fvoa], A[Fvob], A[Rvoooaa], A[Rvooobb], A[Rvoooab], A[Rvoooba],
            A[Rvvvoaa], A[Rvvvobb], A[Rvvvoab], A[Rvvvoba], a, b, va, vb);
  sdk_h22_u(y[3], y[4], y[5], x[3], x[4], x[5], A[Fooa], A[Foob], A[Fvva], A[Fvvb], A[Rooooaa], A[Roooobb],
            A[Rooooab], A[Rvovoaa], A[Rvovobb], A[Rvovoab], A[Rvovoba], A[Rvvooab], A[Rvvvvaa], A[Rvvvvbb],
            A[Rvvvvab], a, b, va, vb);
  tk_h31_u(y[6], y[7], y[8], y[9], x[1], x[2], A[Rvvooaa], A[Rvvoobb], A[Rvvooab], a, b, va, vb);
  tk_h13_u(y[1], y[2], x[6], x[7], x[8], x[9], A[Rvvooaa], A[Rvvoobb], A[Rvvooab], a, b, va, vb);
  tk_h32_u(y[6], y[7], y[8], y[9], x[3], x[4], x[5], A[Fvoa], A[Fvob], A[Rvoooaa], A[Rvooobb], A[Rvoooab],
           A[Rvoooba], A[Rvvvoaa], A[Rvvvobb], A[Rvvvoab], A[Rvvvoba], a, b, va, vb);
  tk_h23_u(y[3], y[4], y[5], x[6], x[7], x[8], x[9], A[Fvoa], A[Fvob], A[Rvoooaa], A[Rvooobb], A[Rvoooab],
           A[Rvoooba], A[Rvvvoaa], A[Rvvvobb], A[Rvvvoab], A[Rvvvoba], a, b, va, vb);
  tk_h33_u(y[6], y[7], y[8], y[9], x[6], x[7], x[8], x[9], A[Fooa], A[Foob], A[Fvva], A[Fvvb], A[Rooooaa],
           A[Roooobb], A[Rooooab], A[Rvovoaa], A[Rvovobb], A[Rvovoab], A[Rvovoba], A[Rvvooab], A[Rvvvvaa],
           A[Rvvvvbb], A[Rvvvvab], a, b, va, vb);
}

// Weighted scalar product of x and y split by excitation level: kLevel folds the ten sections into
// p[0] to p[3], with p[0] the reference product. u_dot sums them and u_line prints their roots.
void parts(const UCi& s, const double* x, const double* y, double* p) {
  for (int l = 0; l < 4; ++l) p[l] = 0.0;
  for (int k = 0; k < kSections; ++k)
    p[kLevel[k]] += kWeight[k] * ion_dot(x + s.off[k], y + s.off[k], s.off[k + 1] - s.off[k]);
}

double u_dot(void* c, const double* x, const double* y) {
  double p[4];
  parts(*static_cast<UCi*>(c), x, y, p);
  return p[0] + p[1] + p[2] + p[3];
}

// Corrects singles, doubles and triples from the residual R; X[0] is left as it is.
void u_pre(void* c, double* X, const double* R) {
  const auto& s = *static_cast<UCi*>(c);
  const double* const* A = s.A;
  const int a = s.Noa, b = s.Nob, va = s.Nva, vb = s.Nvb;
  double* x[kSections];
  const double* r[kSections];
  for (int k = 0; k < kSections; ++k) {
    x[k] = X + s.off[k];
    r[k] = R + s.off[k];
  }
  sdk_t1_update_u(x[1], x[2], r[1], r[2], A[Fooa], A[Foob], A[Fvva], A[Fvvb], a, b, va, vb, 0.0);
  sdk_t2_update_u(x[3], x[4], x[5], r[3], r[4], r[5], A[Fooa], A[Foob], A[Fvva], A[Fvvb], a, b, va, vb, 0.0);
  tk_t3_update_u(x[6], x[7], x[8], x[9], r[6], r[7], r[8], r[9], A[Fooa], A[Foob], A[Fvva], A[Fvvb], a, b, va, vb,
                 0.0);
}


// Writes the 27 density blocks of the state vector x (reference, singles
// and doubles parts; the triples do not enter).
void densities(const UCi& s, const double* x) {
  const int a = s.Noa, b = s.Nob, va = s.Nva, vb = s.Nvb;
  int64_t total = 0;
  for (int k = 0; k < kArrays; ++k) total += s.size[k];
  // One zeroed block holds all 27 densities end to end in enum order. The zeroing matters because
  // the contributions below are accumulated, several of them into the same block.
  double* block = mem_alloc_n<double>(total);
  for (int64_t p = 0; p < total; ++p) block[p] = 0.0;
  double* D[kArrays];
  D[0] = block;
  for (int k = 1; k < kArrays; ++k) D[k] = D[k - 1] + s.size[k - 1];
  const double x0 = x[0];
  const double *x1a = x + s.off[1], *x1b = x + s.off[2], *x2aa = x + s.off[3], *x2bb = x + s.off[4],
               *x2ab = x + s.off[5];
  // The factor 2 counts the reference-singles product in both orders, bra and ket.
  for (int64_t p = 0; p < s.size[Fvoa]; ++p) D[Fvoa][p] += 2.0 * x0 * x1a[p];
  for (int64_t p = 0; p < s.size[Fvob]; ++p) D[Fvob][p] += 2.0 * x0 * x1b[p];
  for (int64_t p = 0; p < s.size[Rvvooaa]; ++p) D[Rvvooaa][p] += 0.5 * x0 * x2aa[p];
  for (int64_t p = 0; p < s.size[Rvvoobb]; ++p) D[Rvvoobb][p] += 0.5 * x0 * x2bb[p];
  for (int64_t p = 0; p < s.size[Rvvooab]; ++p) D[Rvvooab][p] += 0.5 * x0 * x2ab[p];
  sdk_dens_t1_u(x1a, x1b, x1a, x1b, D[Fooa], D[Foob], D[Fvva], D[Fvvb], D[Rvovoaa], D[Rvovobb], D[Rvvooab], a, b, va,
                vb);
  // The singles-doubles products are added twice, once for each order of the pair. The
  // singles-singles and doubles-doubles calls take the same vector on both sides and so run once.
  for (int twice = 0; twice < 2; ++twice)
    sdk_dens_b_u(x1a, x1b, x2aa, x2bb, x2ab, D[Fvoa], D[Fvob], D[Rvoooaa], D[Rvooobb], D[Rvoooab], D[Rvoooba],
                 D[Rvvvoaa], D[Rvvvobb], D[Rvvvoab], D[Rvvvoba], a, b, va, vb);
  sdk_dens_t2_u(x2aa, x2bb, x2ab, x2aa, x2bb, x2ab, D[Fooa], D[Foob], D[Fvva], D[Fvvb], D[Rooooaa], D[Roooobb],
                D[Rooooab], D[Rvovoaa], D[Rvovobb], D[Rvovoab], D[Rvovoba], D[Rvvooab], D[Rvvvvaa], D[Rvvvvbb],
                D[Rvvvvab], a, b, va, vb);
  // Outputs use the second half of the name list: Fvoa is read from names[2] and its density goes
  // to names[29].
  for (int k = 0; k < kArrays; ++k) store_write(s.names[kArrays + k], 0, D[k], s.size[k] * 8);
  mem_free(block);
}

// Index of the state whose densities are wanted; hx_cisdt_u sets it before hx_run and u_line
// compares against it.
int g_ie = 0;

// Prints the norm of each level. If X has unit norm in u_dot, the squares of T0 to T3 add up to 1.
void u_line(void* c, int k, double E, const double* X) {
  const auto& s = *static_cast<UCi*>(c);
  double p[4];
  parts(s, X, X, p);
  std::printf(" St. %2d: E=%11.8lf, T0=%10.8lf, T1=%10.8lf, T2=%10.8lf, T3=%10.8lf\n", k, E, std::fabs(X[0]),
              std::sqrt(p[1]), std::sqrt(p[2]), std::sqrt(p[3]));
  // k counts from 0, like IE. X enters the densities unscaled, so their normalisation is that of
  // the vector passed in.
  if (k == g_ie) densities(s, X);
}

}  // namespace

// Runs the checks, lays out the record, writes CIS guesses and starts the iteration. names holds
// 27 input arrays followed by 27 density outputs in the same order. m counts alpha plus beta
// singles, which limits NE to m + 1.
void hx_cisdt_u(const char* const names[54], double* E, int Noa, int Nob, int Nva, int Nvb, int NE, int IE) {
  const char* method = "CISDT";
  const int64_t a = Noa, b = Nob, va = Nva, vb = Nvb;
  const int64_t m = a * va + b * vb;
  hx_check_states(method, NE, m);
  hx_check_selected(method, NE, IE);
  UCi ctx;
  ctx.names = names;
  ctx.Noa = Noa;
  ctx.Nob = Nob;
  ctx.Nva = Nva;
  ctx.Nvb = Nvb;
  // Element counts in enum order. u_load reads by them and densities both places and writes its
  // blocks by them.
  const int64_t size[kArrays] = {a * a,           b * b,           a * va,          b * vb,          va * va,
                                 vb * vb,         a * a * a * a,   b * b * b * b,   a * a * b * b,   a * a * a * va,
                                 b * b * b * vb,  b * a * b * va,  a * b * a * vb,  a * a * va * va, b * b * vb * vb,
                                 b * a * vb * va, a * a * va * va, b * b * vb * vb, b * b * va * va, a * a * vb * vb,
                                 a * va * va * va, b * vb * vb * vb, b * va * vb * va, a * vb * va * vb,
                                 va * va * va * va, vb * vb * vb * vb, va * va * vb * vb};
  int64_t arrays = 0;
  for (int k = 0; k < kArrays; ++k) {
    ctx.size[k] = size[k];
    arrays += size[k];
  }
  const int64_t sec[kSections] = {1,
                                  a * va,
                                  b * vb,
                                  a * a * va * va,
                                  b * b * vb * vb,
                                  a * b * va * vb,
                                  a * a * a * va * va * va,
                                  b * b * b * vb * vb * vb,
                                  a * a * b * va * va * vb,
                                  a * b * b * va * vb * vb};
  // Offsets are running sums. With Noa=2, Nob=1, Nva=2, Nvb=3 the sections hold 1, 4, 3, 16, 9,
  // 12, 64, 27, 48 and 36 doubles, so x2aa starts at 8, x3aaa at 45, and len is 220.
  for (int k = 0; k < kSections; ++k) {
    hx_check_section(method, sec[k], kLevel[k]);
    ctx.off[k + 1] = ctx.off[k] + sec[k];
  }
  const int64_t len = ctx.off[kSections];
  const int64_t NT1 = sec[1] + sec[2], NT2 = sec[3] + sec[4] + sec[5], NT3 = sec[6] + sec[7] + sec[8] + sec[9];
  // arrays is counted twice because densities allocates a block as large as all the integrals
  // together. The terms in m cover the CIS guess: packed matrix, eigenvectors and eigenvalues.
  ion_check_arena(method, 64 * 32 + ion_subspace_block(NE) + 8 * (2 * arrays + 3 * len + m * (m + 1) / 2 + m * m + m));
  std::printf("\n CISDT: NT1=%lld,NT2=%lld,NT3=%lld\n", static_cast<long long>(NT1), static_cast<long long>(NT2),
              static_cast<long long>(NT3));
  std::fflush(stdout);
  ion_subspace_create(method, len, NE);
  {
    // M comes first since hx_cis_guesses_from frees M and nothing else.
    double* M = mem_alloc_n<double>(m * (m + 1) / 2);
    double* V = mem_alloc_n<double>(m * m);
    double* e = mem_alloc_n<double>(m);
    // Only these seven arrays enter the CIS matrix. Their order here is the argument order of
    // sdk_cis_matrix_u, so G must not be rearranged alone.
    const int g[7] = {Fooa, Foob, Fvva, Fvvb, Rvovoaa, Rvovobb, Rvvooab};
    double* G[7];
    for (int k = 0; k < 7; ++k) G[k] = ion_read(names[g[k]], size[g[k]]);
    sdk_cis_matrix_u(M, G[0], G[1], G[2], G[3], G[4], G[5], G[6], Noa, Nob, Nva, Nvb);
    // A CIS vector of length m fills x1a and x1b in one copy because the two sections are adjacent
    // from off[1]. The scale is 1 since singles have weight 1 in this metric, unlike the
    // closed-shell one.
    hx_cis_guesses_from(M, V, e, m, NE, len, ctx.off[1], 1.0);
  }
  // Must precede hx_run, which calls u_line.
  g_ie = IE;
  hx_run({.method = method, .len = len, .NE = NE, .stop_threshold = 1e-12, .max_iterations = 32, .energy = E,
          .IE = IE, .ctx = &ctx, .load = u_load, .sigma = u_sigma, .dot = u_dot, .precondition = u_pre,
          .state_line = u_line});
  ion_subspace_free();
}
