// MP2 and MP4 energies of the spin-orbital, unrestricted and closed-shell
// families from their stored Fock and integral blocks.
#include <cstdio>

#include "correlation/families/families.hpp"
#include "correlation/families/family_detail.hpp"
#include "correlation/sdk/sdk.hpp"
#include "correlation/triples/triples.hpp"
#include "runtime/mem.hpp"
#include "runtime/store.hpp"

using namespace fam_detail;

namespace {

// Prints E(4)4, the renormalisation term -E2 Nn and the fourth-order energy,
// which it returns.
double fourth_order_total(double E41, double E42, double E43, double E44, double E2, double Nn) {
  // E(4)1, E(4)2 and E(4)3 are printed by the callers before this call, so the report keeps the
  // order of the terms and E(4)4 comes next.
  std::printf(" E(4)4=%14.10lf\n", E44);
  // The renormalisation term is usually positive, because E2 is negative and Nn is a squared norm.
  // With E2 = -0.2 and Nn = 0.05 it is +0.01, which reduces the size of the correlation energy.
  const double E4r = -E2 * Nn;
  std::printf(" E(4)r=%14.10lf\n", E4r);
  std::fflush(stdout);
  const double E4 = E41 + E42 + E43 + E44 + E4r;
  std::printf(" E(4) =%14.10lf\n", E4);
  std::fflush(stdout);
  return E4;
}

// The first factor is widened before the multiplication, so the product is formed in 64 bits. With
// a = b = 50000 the result 2500000000 would not fit in a 32-bit int.
int64_t n2(int a, int b) { return static_cast<int64_t>(a) * b; }
// Both halves are already 64-bit when they are multiplied, so no intermediate product is formed in
// int.
int64_t n4(int a, int b, int c, int d) { return n2(a, b) * n2(c, d); }

// Inputs of the spin-orbital and closed-shell MP4 in one arena block.
struct Nine {
  // The pointers are set by parts_read and point into the one buffer of mp4_sr. They own nothing
  // and are invalid once that buffer is freed.
  double *Foo, *Fvo, *Fvv, *Roooo, *Rvooo, *Rvvoo, *Rvovo, *Rvvvo, *Rvvvv;
};

// S selects the _s kernels with plain dot products, R the _r kernels with the contractions e1r and
// e2r.
enum class Family { S, R };

// The MP4 sequence of the spin-orbital or closed-shell family. Returns the
// pieces; quad_n8 takes E(4)4 from the eight-index sum.
struct Mp4Pieces {
  // E4 already contains E43 and the renormalisation term. E43 is returned a second time for
  // mp_mp4_r, which reports it alone, so it must not be added to E4 again.
  double E2, E3, E4, E43;
};

// The sequence applies the interaction to the first-order amplitudes, contracts the result for
// E(3), then divides it by the orbital energies for the fourth-order terms. The names in both
// lists must follow the order Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv, since the
// sizes are assigned by position. A null dens means that no density blocks are written. Pass
// quad_n8 with Family::S alone, because that branch calls the _s kernel without looking at fam.
Mp4Pieces mp4_sr(Family fam, const char* const* in, const char* const* dens, bool quad_n8, int No, int Nv,
                 const char* who) {
  one_process(who);
  std::puts("\n MP4:");
  std::fflush(stdout);
  const int64_t o = No, v = Nv;
  const int64_t ov = o * v, d = ov * ov;
  fam_check_count(v * v * v * v, who);
  Nine b{};
  double *T1, *T2, *S1, *R2, *U1, *U2;
  // Each entry gives a store name, a count of doubles and the pointer to set. A null name marks a
  // work array that has no stored block behind it.
  const std::initializer_list<Part> parts = {{in[0], o * o, &b.Foo},
                                             {in[1], ov, &b.Fvo},
                                             {in[2], v * v, &b.Fvv},
                                             {in[3], o * o * o * o, &b.Roooo},
                                             {in[4], o * o * ov, &b.Rvooo},
                                             {in[5], d, &b.Rvvoo},
                                             {in[6], d, &b.Rvovo},
                                             {in[7], ov * v * v, &b.Rvvvo},
                                             {in[8], v * v * v * v, &b.Rvvvv},
                                             {nullptr, ov, &T1},
                                             {nullptr, d, &T2},
                                             {nullptr, ov, &S1},
                                             {nullptr, d, &R2},
                                             {nullptr, ov, &U1},
                                             {nullptr, d, &U2}};
  double* buf = mem_alloc_n<double>(parts_total(parts));
  parts_read(buf, parts);
  const bool S = fam == Family::S;
  // The factor 0.25 in e2 belongs to antisymmetric doubles stored over the full index ranges. Each
  // distinct double excitation then appears four times, from exchanging i with j and a with b.
  // Singles appear once and need no factor.
  auto e1 = [&](const double* x, const double* y) { return S ? dot(x, y, ov) : e1r(x, y, No, Nv); };
  auto e2 = [&](const double* x, const double* y) { return S ? 0.25 * dot(x, y, d) : e2r(x, y, No, Nv); };
  // Turns a singles and a doubles right-hand side into amplitudes with the Fock blocks. The
  // outputs come first, and the right-hand sides must survive the call because they are contracted
  // with the new amplitudes afterwards.
  auto update = [&](double* X1, double* X2, const double* R1, const double* R2_) {
    if (S) {
      sdk_t1_update_s(X1, R1, b.Foo, b.Fvv, No, Nv, 0.0);
      sdk_t2_update_s(X2, R2_, b.Foo, b.Fvv, No, Nv, 0.0);
    } else {
      sdk_t1_update_r(X1, R1, b.Foo, b.Fvv, No, Nv, 0.0);
      sdk_t2_update_r(X2, R2_, b.Foo, b.Fvv, No, Nv, 0.0);
    }
  };
  // The first-order amplitudes come from the bare Fvo and Rvvoo. For canonical Hartree-Fock
  // orbitals Fvo is zero, so T1 and the singles energy E(2)1 vanish.
  update(T1, T2, b.Fvo, b.Rvvoo);
  // Nn is the squared norm of the first-order wave function, kept for the renormalisation term at
  // the end.
  const double Nn = e1(T1, T1) + e2(T2, T2);
  const double E21 = e1(b.Fvo, T1), E22 = e2(b.Rvvoo, T2), E2 = E21 + E22;
  std::printf(" E(2)1=%14.10lf\n E(2)2=%14.10lf\n E(2) =%14.10lf\n", E21, E22, E2);
  std::fflush(stdout);

  // S1 collects the singles part and R2 the doubles part of the interaction acting on (T1, T2),
  // each from a singles and a doubles source. The null arguments stand where Fock blocks could go:
  // the Fock operator is the zeroth-order part here and is already accounted for in the
  // denominators.
  if (S) {
    sdk_h11_s(S1, T1, nullptr, nullptr, b.Rvovo, No, Nv);
    sdk_h12_s(S1, T2, b.Fvo, b.Rvooo, b.Rvvvo, No, Nv);
    sdk_h21_s(R2, T1, b.Fvo, b.Rvooo, b.Rvvvo, No, Nv);
    sdk_h22_s(R2, T2, nullptr, nullptr, b.Roooo, b.Rvovo, b.Rvvvv, No, Nv);
  } else {
    sdk_h11_r(S1, T1, nullptr, nullptr, b.Rvovo, b.Rvvoo, No, Nv);
    sdk_h12_r(S1, T2, b.Fvo, b.Rvooo, b.Rvvvo, No, Nv);
    sdk_h21_r(R2, T1, b.Fvo, b.Rvooo, b.Rvvvo, No, Nv);
    sdk_h22_r(R2, T2, nullptr, nullptr, b.Roooo, b.Rvovo, b.Rvvoo, b.Rvvvv, No, Nv);
  }
  // No new amplitudes are needed for E(3), since the first-order wave function determines the
  // energy through third order.
  const double E31 = e1(S1, T1), E32 = e2(R2, T2), E3 = E31 + E32;
  std::printf(" E(3)1=%14.10lf\n E(3)2=%14.10lf\n E(3) =%14.10lf\n", E31, E32, E3);
  std::fflush(stdout);

  // U1 and U2 are the second-order amplitudes made from S1 and R2. Their contractions with the
  // same S1 and R2 give E(4)1 and E(4)2, so this has to happen before R2 is reused for the
  // quadratic term.
  update(U1, U2, S1, R2);
  const double E41 = e1(S1, U1), E42 = e2(R2, U2);
  std::printf(" E(4)1=%14.10lf\n E(4)2=%14.10lf\n", E41, E42);
  std::fflush(stdout);

  double E43 = 0.0, E44 = 0.0;
  if (S)
    tk_mp4_e3_s(T1, T2, b.Fvo, b.Foo, b.Fvv, b.Rvvoo, b.Rvooo, b.Rvvvo, &E43, No, Nv);
  else
    tk_mp4_e3_r(T1, T2, b.Fvo, b.Foo, b.Fvv, b.Rvvoo, b.Rvooo, b.Rvvvo, &E43, No, Nv);
  std::printf(" E(4)3=%14.10lf\n", E43);
  std::fflush(stdout);

  // The first branch obtains E(4)4 directly from T2 and the integrals. The other forms the
  // quadratic doubles residual first and contracts it with T2.
  if (quad_n8) {
    tk_mp4_e4_s(T2, b.Rvvoo, b.Foo, b.Fvv, &E44, No, Nv);
  } else {
    // The quadratic kernel adds to its output and R2 still holds the third-order residual. Without
    // the clearing, E(4)4 would pick up a second copy of the E(3)2 contraction.
    zero(R2, d);
    if (S)
      sdk_r2_quad_s(R2, T2, T2, b.Rvvoo, No, Nv, 1.0);
    else
      sdk_r2_quad_r(R2, T2, T2, b.Rvvoo, No, Nv, 1.0);
    E44 = e2(R2, T2);
  }
  const double E4 = fourth_order_total(E41, E42, E43, E44, E2, Nn);

  if (dens != nullptr) {
    // Zero blocks of the input sizes: this method has no density.
    const int64_t sizes[9] = {o * o, ov, v * v, o * o * o * o, o * o * ov, d, d, ov * v * v, v * v * v * v};
    // One zero buffer as long as the largest block serves all nine writes. Which block is largest
    // depends on the orbital counts: No = 2, Nv = 5 gives v^4 = 625, while No = 5, Nv = 2 gives
    // o^4 = 625.
    int64_t mx = 0;
    for (int64_t s : sizes) mx = mx > s ? mx : s;
    double* z = mem_alloc_n<double>(mx);
    zero(z, mx);
    // Lengths are passed in bytes, eight per double. The order of sizes must match the order of
    // the names in dens.
    for (int k = 0; k < 9; ++k) store_write(dens[k], 0, z, 8 * sizes[k]);
    mem_free(z);
  }
  mem_free(buf);
  return {E2, E3, E4, E43};
}

}  // namespace

// Sums the spin-orbital expression directly without storing amplitudes. Only the diagonals of the
// Fock blocks enter and there is no singles term, so the expression is the MP2 energy for
// canonical orbitals.
void mp_mp2_s(const char* Foo, const char* Fvv, const char* Rvvoo, int No, int Nv) {
  one_process("mp_mp2_s");
  const int64_t o = No, v = Nv;
  double *foo, *fvv, *R;
  double* buf = mem_alloc_n<double>(o * o + v * v + n4(No, No, Nv, Nv));
  parts_read(buf, {{Foo, o * o, &foo}, {Fvv, v * v, &fvv}, {Rvvoo, n4(No, No, Nv, Nv), &R}});
  double E2 = 0.0;
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int c = 0; c < Nv; ++c) {
          // The index i runs slowest and c fastest. With o = 2 and v = 3, the element i=1, j=0,
          // a=2, c=1 is at ((1*2+0)*3+2)*3+1 = 25 of 36.
          const double r = R[((i * o + j) * v + a) * v + c];
          // The denominator is negative when the occupied levels lie below the virtual ones, so
          // each term lowers the energy. With r = 0.2, occupied energies -0.5 and virtual energies
          // 0.5 the term is 0.25*0.04/(-2) = -0.005.
          E2 += 0.25 * r * r / (foo[i * o + i] + foo[j * o + j] - fvv[a * v + a] - fvv[c * v + c]);
        }
  std::printf(" E2=%12.8lf\n", E2);
  std::fflush(stdout);
  mem_free(buf);
}

// Forms the amplitudes of the three spin cases with the shared update kernel and contracts them
// with the integrals. The energy is printed and not returned.
void mp_mp2_u(const char* Fooa, const char* Foob, const char* Fvva, const char* Fvvb, const char* Rvvooaa,
              const char* Rvvoobb, const char* Rvvooab, int Noa, int Nob, int Nva, int Nvb) {
  one_process("mp_mp2_u");
  const int64_t daa = n4(Noa, Noa, Nva, Nva), dbb = n4(Nob, Nob, Nvb, Nvb), dab = n4(Noa, Nob, Nva, Nvb);
  double *fooa, *foob, *fvva, *fvvb, *Raa, *Rbb, *Rab, *Taa, *Tbb, *Tab;
  // The factor 2 covers the integrals and the amplitudes of each spin case. This total must stay
  // equal to the sum of the counts listed in the parts_read call.
  double* buf = mem_alloc_n<double>(n2(Noa, Noa) + n2(Nob, Nob) + n2(Nva, Nva) + n2(Nvb, Nvb) + 2 * (daa + dbb + dab));
  parts_read(buf, {{Fooa, n2(Noa, Noa), &fooa},
                   {Foob, n2(Nob, Nob), &foob},
                   {Fvva, n2(Nva, Nva), &fvva},
                   {Fvvb, n2(Nvb, Nvb), &fvvb},
                   {Rvvooaa, daa, &Raa},
                   {Rvvoobb, dbb, &Rbb},
                   {Rvvooab, dab, &Rab},
                   {nullptr, daa, &Taa},
                   {nullptr, dbb, &Tbb},
                   {nullptr, dab, &Tab}});
  sdk_t2_update_u(Taa, Tbb, Tab, Raa, Rbb, Rab, fooa, foob, fvva, fvvb, Noa, Nob, Nva, Nvb, 0.0);
  // Same-spin blocks hold each excitation four times and take 0.25. The mixed block labels its
  // electrons by spin, so each excitation appears once and takes weight one.
  const double E2 = 0.25 * dot(Taa, Raa, daa) + 0.25 * dot(Tbb, Rbb, dbb) + dot(Tab, Rab, dab);
  std::printf("\n E2=%12.8lf\n\n", E2);
  std::fflush(stdout);
  mem_free(buf);
}

// Returns the whole correlation energy through fourth order in *E, without the reference energy,
// and writes no densities.
void mp_mp4_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
              const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, double* E, int No, int Nv) {
  const char* in[9] = {Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv};
  const Mp4Pieces p = mp4_sr(Family::S, in, nullptr, false, No, Nv, "mp_mp4_s");
  *E = p.E2 + p.E3 + p.E4;
}

// Takes E(4)4 from the eight-index sum. The energies appear in the printed output alone, and *E
// keeps whatever value the caller had there.
void mp_mp4_n8_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                 const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, double* E, int No,
                 int Nv) {
  const char* in[9] = {Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv};
  mp4_sr(Family::S, in, nullptr, true, No, Nv, "mp_mp4_n8_s");
  (void)E;  // the table does not read it after this method
}

void mp_mp4_r(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
              const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* Doo,
              const char* Dvo, const char* Dvv, const char* Poooo, const char* Pvooo, const char* Pvvoo,
              const char* Pvovo, const char* Pvvvo, const char* Pvvvv, double* E, int No, int Nv) {
  const char* in[9] = {Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv};
  // dens[k] receives a block of the same size as in[k], so the two lists must be kept in step.
  const char* dens[9] = {Doo, Dvo, Dvv, Poooo, Pvooo, Pvvoo, Pvovo, Pvvvo, Pvvvv};
  const Mp4Pieces p = mp4_sr(Family::R, in, dens, false, No, Nv, "mp_mp4_r");
  // The closed-shell table keeps the triples piece alone (its densities are
  // zero blocks, so nothing else could be checked against them).
  *E = p.E43;
}

// Runs the same sequence as mp4_sr with every quantity split by spin. nm must hold 27 names in the
// order of the sz table, because sizes and pointers are both assigned by position. *E receives E2
// + E3 + E4.
void mp_mp4_u(const char* const* nm, double* E, int Noa, int Nob, int Nva, int Nvb) {
  one_process("mp_mp4_u");
  std::puts("\n MP4:");
  std::fflush(stdout);
  // Lower case stands for occupied and upper case for virtual counts: a and A are alpha, bo and B
  // are beta.
  const int a = Noa, bo = Nob, A = Nva, B = Nvb;
  fam_check_count(n4(A, A, A, A), "mp_mp4_u");
  fam_check_count(n4(B, B, B, B), "mp_mp4_u");
  // Sizes of the 27 inputs, in the order of the names.
  const int64_t sz[27] = {n2(a, a),          n2(bo, bo),        n2(A, a),          n2(B, bo),         n2(A, A),
                          n2(B, B),          n4(a, a, a, a),    n4(bo, bo, bo, bo), n4(a, bo, a, bo),  n4(A, a, a, a),
                          n4(B, bo, bo, bo), n4(A, bo, a, bo),  n4(B, a, bo, a),   n4(A, A, a, a),    n4(B, B, bo, bo),
                          n4(A, B, a, bo),   n4(A, a, A, a),    n4(B, bo, B, bo),  n4(A, bo, A, bo),  n4(B, a, B, a),
                          n4(A, A, A, a),    n4(B, B, B, bo),   n4(A, B, A, bo),   n4(B, A, B, a),    n4(A, A, A, A),
                          n4(B, B, B, B),    n4(A, B, A, B)};
  const int64_t s1a = n2(a, A), s1b = n2(bo, B), daa = n4(a, a, A, A), dbb = n4(bo, bo, B, B), dab = n4(a, bo, A, B);
  // Three sets of singles and doubles are needed: the first-order T, the residuals S and R, and
  // the second-order U.
  int64_t total = 3 * (s1a + s1b + daa + dbb + dab);
  for (int64_t s : sz) total += s;
  double* buf = mem_alloc_n<double>(total);
  double* x[27];
  double* p = buf;
  // The inputs are laid end to end. After the loop p stands just past the last one, which is where
  // the work arrays begin.
  for (int k = 0; k < 27; ++k) {
    x[k] = p;
    store_read(nm[k], 0, p, 8 * sz[k]);
    p += sz[k];
  }
  // The interaction kernels add to S1 and R2, each from two calls, so these arrays must start at
  // zero.
  zero(p, 3 * (s1a + s1b + daa + dbb + dab));
  // The five arrays of each set lie next to each other in a fixed order. The single clearing of
  // R2aa, R2bb and R2ab further down depends on this.
  double *T1a = p, *T1b = T1a + s1a, *T2aa = T1b + s1b, *T2bb = T2aa + daa, *T2ab = T2bb + dbb;
  double *S1a = T2ab + dab, *S1b = S1a + s1a, *R2aa = S1b + s1b, *R2bb = R2aa + daa, *R2ab = R2bb + dbb;
  double *U1a = R2ab + dab, *U1b = U1a + s1a, *U2aa = U1b + s1b, *U2bb = U2aa + daa, *U2ab = U2bb + dbb;
  double *Fooa = x[0], *Foob = x[1], *Fvoa = x[2], *Fvob = x[3], *Fvva = x[4], *Fvvb = x[5];
  // The positions in x repeat the order of sz. A change to one list has to be made in the other
  // and in the caller's names.
  double *Rooooaa = x[6], *Roooobb = x[7], *Rooooab = x[8], *Rvoooaa = x[9], *Rvooobb = x[10], *Rvoooab = x[11],
         *Rvoooba = x[12], *Rvvooaa = x[13], *Rvvoobb = x[14], *Rvvooab = x[15], *Rvovoaa = x[16],
         *Rvovobb = x[17], *Rvovoab = x[18], *Rvovoba = x[19], *Rvvvoaa = x[20], *Rvvvobb = x[21],
         *Rvvvoab = x[22], *Rvvvoba = x[23], *Rvvvvaa = x[24], *Rvvvvbb = x[25], *Rvvvvab = x[26];
  auto e1 = [&](const double* xa, const double* xb, const double* ya, const double* yb) {
    return dot(xa, ya, s1a) + dot(xb, yb, s1b);
  };
  // The weights are those of mp_mp2_u: 0.25 for the same-spin blocks and one for the mixed block.
  auto e2 = [&](const double* xaa, const double* xbb, const double* xab, const double* yaa, const double* ybb,
                const double* yab) {
    return 0.25 * dot(xaa, yaa, daa) + 0.25 * dot(xbb, ybb, dbb) + dot(xab, yab, dab);
  };
  sdk_t1_update_u(T1a, T1b, Fvoa, Fvob, Fooa, Foob, Fvva, Fvvb, a, bo, A, B, 0.0);
  sdk_t2_update_u(T2aa, T2bb, T2ab, Rvvooaa, Rvvoobb, Rvvooab, Fooa, Foob, Fvva, Fvvb, a, bo, A, B, 0.0);
  const double Nn = e1(T1a, T1b, T1a, T1b) + e2(T2aa, T2bb, T2ab, T2aa, T2bb, T2ab);
  const double E21 = e1(Fvoa, Fvob, T1a, T1b), E22 = e2(Rvvooaa, Rvvoobb, Rvvooab, T2aa, T2bb, T2ab);
  const double E2 = E21 + E22;
  std::printf(" E(2)1=%14.10lf\n E(2)2=%14.10lf\n E(2) =%14.10lf\n", E21, E22, E2);
  std::fflush(stdout);
  // These four calls build the residuals by source and target: singles from singles, singles from
  // doubles, doubles from singles, doubles from doubles.
  sdk_h11_u(S1a, S1b, T1a, T1b, nullptr, nullptr, nullptr, nullptr, Rvovoaa, Rvovobb, Rvvooab, a, bo, A, B);
  sdk_h12_u(S1a, S1b, T2aa, T2bb, T2ab, Fvoa, Fvob, Rvoooaa, Rvooobb, Rvoooab, Rvoooba, Rvvvoaa, Rvvvobb, Rvvvoab,
            Rvvvoba, a, bo, A, B);
  sdk_h21_u(R2aa, R2bb, R2ab, T1a, T1b, Fvoa, Fvob, Rvoooaa, Rvooobb, Rvoooab, Rvoooba, Rvvvoaa, Rvvvobb, Rvvvoab,
            Rvvvoba, a, bo, A, B);
  sdk_h22_u(R2aa, R2bb, R2ab, T2aa, T2bb, T2ab, nullptr, nullptr, nullptr, nullptr, Rooooaa, Roooobb, Rooooab,
            Rvovoaa, Rvovobb, Rvovoab, Rvovoba, Rvvooab, Rvvvvaa, Rvvvvbb, Rvvvvab, a, bo, A, B);
  const double E31 = e1(S1a, S1b, T1a, T1b), E32 = e2(R2aa, R2bb, R2ab, T2aa, T2bb, T2ab), E3 = E31 + E32;
  std::printf(" E(3)1=%14.10lf\n E(3)2=%14.10lf\n E(3) =%14.10lf\n", E31, E32, E3);
  std::fflush(stdout);
  // The second-order amplitudes are taken from the residuals while these are still intact. E(4)1
  // and E(4)2 then pair both.
  sdk_t1_update_u(U1a, U1b, S1a, S1b, Fooa, Foob, Fvva, Fvvb, a, bo, A, B, 0.0);
  sdk_t2_update_u(U2aa, U2bb, U2ab, R2aa, R2bb, R2ab, Fooa, Foob, Fvva, Fvvb, a, bo, A, B, 0.0);
  const double E41 = e1(S1a, S1b, U1a, U1b), E42 = e2(R2aa, R2bb, R2ab, U2aa, U2bb, U2ab);
  std::printf(" E(4)1=%14.10lf\n E(4)2=%14.10lf\n", E41, E42);
  std::fflush(stdout);
  double E43 = 0.0;
  tk_mp4_e3_u(T1a, T1b, T2aa, T2bb, T2ab, Fvoa, Fvob, Fooa, Foob, Fvva, Fvvb, Rvvooaa, Rvvoobb, Rvvooab, Rvoooaa,
              Rvooobb, Rvoooab, Rvoooba, Rvvvoaa, Rvvvobb, Rvvvoab, Rvvvoba, &E43, a, bo, A, B);
  std::printf(" E(4)3=%14.10lf\n", E43);
  std::fflush(stdout);
  // One call clears all three spin blocks because they are contiguous. It must come after E42,
  // which still reads the third-order residual.
  zero(R2aa, daa + dbb + dab);
  sdk_r2_quad_u(R2aa, R2bb, R2ab, T2aa, T2bb, T2ab, T2aa, T2bb, T2ab, Rvvooaa, Rvvoobb, Rvvooab, a, bo, A, B, 1.0);
  const double E44 = e2(R2aa, R2bb, R2ab, T2aa, T2bb, T2ab);
  const double E4 = fourth_order_total(E41, E42, E43, E44, E2, Nn);
  *E = E2 + E3 + E4;
  mem_free(buf);
}
