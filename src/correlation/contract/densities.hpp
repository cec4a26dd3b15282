// Correlated one- and two-particle densities of the closed- and open-shell
// CI and coupled-cluster methods in the molecular-orbital basis, split by
// orbital space (and by spin case), formed from the amplitudes t (or CI
// coefficients c) and the left-hand amplitudes z with the distributed
// contraction kernels.
//
// Conventions. Letters i j k l are occupied, a b c d virtual. Every array
// is a distributed array (correlation/arrays/arrays.hpp): X(p,q,r,s) sits in
// block s, slice r, at p + n_p q; a two-index array lies on the master at
// p + n_p q. The spin combination of a closed-shell doubles array is
// 2X(a,b,i,j) - X(b,a,i,j). Blocks:
//   D_oo(i,j), D_vv(a,b), D_vo(a,i)  one-particle, on the master; with the
//       full flag clear only the diagonals d_o (1, no) and d_v (1, nv);
//   G_oooo(k,l,i,j), G_vooo(a,k,i,j), G_vvoo(a,b,i,j), G_vovo(a,b,i,j)
//       (stored like a vvoo array), G_vvvo(a,b,c,j), G_vvvv(a,b,c,d).
// The closed-shell drivers pass "ci.Foo"/"ci.do", "ci.Fvv"/"ci.dv" and
// "ci.Fvo" for the one-particle blocks and the integral arrays "ci.Roooo",
// "ci.Rvovo", "ci.Rvvvv" (and "ci.Pvooo", "ci.Pvvoo", "ci.Pvvvo" or the
// integral arrays of those letters) for the two-particle blocks: after the
// density step the "ci.F" Fock blocks and those "ci.R" arrays hold
// densities, not Fock matrix elements or integrals.
//
// Flags: full (nonzero: full D_oo and D_vv, zero: diagonals) and accumulate
// (nonzero: add to what the arrays hold and leave out the reference terms;
// see each routine for what it acts on).
//
// Work arrays are created at the start (or where a routine says) and freed
// in reverse order at the end, so no other store entry may be created in
// between. A work-array name that already exists when the routine starts
// ends the run with a message (its contents would be taken over and the
// caller's entry freed).
//
// Every routine is collective: all processes call it with the same
// arguments in the same order.
#pragma once

// One-particle blocks by kind: the routines take them in different orders,
// so each kind is its own type and an exchange does not compile.
struct DensOo {
  explicit DensOo(const char* n) : name(n) {}
  const char* name;
};
struct DensVv {
  explicit DensVv(const char* n) : name(n) {}
  const char* name;
};
struct DensVo {
  explicit DensVo(const char* n) : name(n) {}
  const char* name;
};

// Closed-shell two-particle blocks; vvvv may be null (those terms skipped).
struct DensClosedBlocks {
  const char *oooo, *vooo, *vvoo, *vovo, *vvvo, *vvvv;
};

// Work arrays of dens_ccsd: A (nv,nv,no,no), Q4 (no,no,no,no), Q3
// (nv,no,no,no), Qd (nv,nv,no,no), Qoo (no,no), Qvo (nv,no), Qvv (nv,nv).
// dens_ccd uses A, Q4, Qd, Qoo and Qvv.
struct DensClosedWork {
  const char *A, *Q4, *Q3, *Qd, *Qoo, *Qvo, *Qvv;
};
// "ci.Avvoo", "ci.Qoooo", "ci.Qvooo", "ci.Qvvoo", "ci.Qoo", "ci.Qvo", "ci.Qvv".
DensClosedWork dens_closed_work_names();

// Closed-shell CCSD: t(a,i) T1, t(a,b,i,j) T2 (the doubles coefficients
// t2 + t1 t1 of the amplitude solver), z(a,i) Z1 and z(a,b,i,j) Z2 the
// left-hand amplitudes. With accumulate every block is added to and the
// reference terms (D_vo 2t, G_vvoo 2t - t^T) are left out. D_oo and D_vv
// come out symmetric, G_vvoo pair-symmetric. Timed as "CCSD D.M.".
void dens_ccsd(DensOo Doo, DensVv Dvv, DensVo Dvo, const DensClosedBlocks& G, const char* T1, const char* T2,
               const char* Z1, const char* Z2, const DensClosedWork& w, int no, int nv, int full, int accumulate);

// Closed-shell CID from the doubles coefficients c (intermediate
// normalisation); every block is overwritten with N = 2/(1 + <c|2c - c^T>).
// Writes D_oo, D_vv, G_oooo, G_vvoo, G_vovo and G_vvvv (when named).
void dens_cid(DensOo Doo, DensVv Dvv, const char* Goooo, const char* Gvvoo, const char* Gvovo, const char* Gvvvv,
              const char* C2, int no, int nv, int full);

// Closed-shell CCD from t (T2) and z (Z2): the blocks of dens_cid; the
// two-particle blocks are always overwritten (the reference term
// included), accumulate adds the one-particle blocks to what they hold.
void dens_ccd(DensOo Doo, DensVv Dvv, const char* Goooo, const char* Gvvoo, const char* Gvovo, const char* Gvvvv,
              const char* T2, const char* Z2, const DensClosedWork& w, int no, int nv, int full, int accumulate);

// Closed-shell CISD from c1 (C1) and c2 (C2): every block overwritten, full
// one-particle matrices, N = 2/(1 + 2<c1|c1> + <c2|2c2 - c2^T>). Note the
// order of the one-particle blocks: D_oo, D_vo, D_vv.
void dens_cisd(DensOo Doo, DensVo Dvo, DensVv Dvv, const DensClosedBlocks& G, const char* C1, const char* C2, int no,
               int nv);

// ---- open shell --------------------------------------------------------------
// Spin blocks by suffix (the first suffix letter gives the spin of name
// letters 1 and 3, the second that of letters 2 and 4): aa, bb, ab and, for
// the vooo, vovo and vvvo blocks and the pair-transposed doubles, ba. The
// fields are named, so lists that put ba before ab cannot be misread.
struct Spin3 {
  const char *aa, *bb, *ab;
};
struct Spin4 {
  const char *aa, *bb, *ab, *ba;
};

// The six open-shell ring intermediates: aaaa (v_a,v_a,o_a,o_a), bbbb,
// aabb (v_a,v_b,o_a,o_b), bbaa (v_b,v_a,o_b,o_a), abab (v_a,v_a,o_b,o_b),
// baba (v_b,v_b,o_a,o_a). Not owned.
struct DensRingOs {
  const char *aaaa, *bbbb, *aabb, *bbaa, *abab, *baba;
};
// R = alpha rings of X with Y (the XacikYcbkj products; every block
// overwritten; X.ab, Y.ab and Y.ba read).
void dens_ring_intermediates_os(const DensRingOs& R, const Spin4& X, const Spin4& Y, double alpha, int oa, int ob,
                                int va, int vb);
// Qoo (o x o of each spin) from the slice traces of R and Qvv (v x v) from
// its diagonal pair sums, overwritten: aaaa and abab give the alpha virtual
// and beta occupied blocks, bbbb and baba the others.
void dens_ring_traces_os(const DensRingOs& R, const char* Qoo_a, const char* Qoo_b, const char* Qvv_a,
                         const char* Qvv_b, int oa, int ob, int va, int vb);

// Y += the rings of R with X (added to Y.aa, Y.bb, Y.ab; X.ba read): 4 for
// the same-spin blocks, 1 for the mixed ones, alpha_abab for the two terms
// through the abab and baba blocks.
void dens_ring_doubles_os(const Spin3& Y, const DensRingOs& R, const Spin4& X, double alpha_abab, int oa, int ob,
                          int va, int vb);

// Creates the six blocks of R (shapes as named there) and then the master
// arrays Qoo (o x o) and Qvv (v x v) of both spins.
void dens_ring_create_os(const DensRingOs& R, const char* Qoo_a, const char* Qoo_b, const char* Qvv_a,
                         const char* Qvv_b, int oa, int ob, int va, int vb);

// Open-shell one-particle blocks of both spins: full matrices or, with the
// full flag clear, the diagonals as (1, n) vectors.
struct DensOpenOne {
  const char *oo_a, *oo_b, *vv_a, *vv_b;
};

// Open-shell two-particle blocks. vovo ab (v_a, v_a, o_b, o_b) has its
// virtual indices alpha and occupied ones beta (ba the reverse); vooo ab
// (v_a, o_b, o_a, o_b); vvvo ab (v_a, v_b, v_a, o_b). A null vvvv.aa skips
// the vvvv blocks where a routine allows it.
struct DensOpenBlocks {
  Spin3 oooo;
  Spin4 vooo;
  Spin3 vvoo;
  Spin4 vovo;
  Spin4 vvvo;
  Spin3 vvvv;
};

// Work arrays of dens_ccd_os: A (doubles shapes), Q4 (o,o,o,o per spin
// pair), the ring intermediates R, and the master arrays Qoo, Qvv of both
// spins.
struct DensOpenCcdWork {
  Spin3 A, Q4;
  DensRingOs R;
  const char *Qoo_a, *Qoo_b, *Qvv_a, *Qvv_b;
};
DensOpenCcdWork dens_open_ccd_work_names();

// Open-shell CID from the spin blocks of the doubles coefficients c (the
// ba block is overwritten with the pair transpose of ab); N = 1/(1 + S),
// S = <aa|aa>/4 + <bb|bb>/4 + <ab|ab>. Full one-particle matrices, every
// block overwritten; no_vvvv nonzero leaves the vvvv blocks alone.
void dens_cid_os(const DensOpenOne& D, const DensOpenBlocks& G, const Spin4& c, int oa, int ob, int va, int vb,
                 int no_vvvv);

// Open-shell CISD from the singles ca, cb and the doubles c (ba
// overwritten); every block overwritten, full matrices, vvvv always formed.
void dens_cisd_os(const DensOpenOne& D, const char* Dvo_a, const char* Dvo_b, const DensOpenBlocks& G,
                  const char* ca, const char* cb, const Spin4& c, int oa, int ob, int va, int vb);

// Open-shell CCD from the amplitudes t and multipliers z (ba blocks
// overwritten with the pair transposes of ab); accumulate adds the
// one-particle blocks to what they hold, the two-particle blocks are
// always overwritten.
void dens_ccd_os(const DensOpenOne& D, const DensOpenBlocks& G, const Spin4& t, const Spin4& z,
                 const DensOpenCcdWork& w, int oa, int ob, int va, int vb, int full, int no_vvvv, int accumulate);

// Work arrays of dens_ccsd_os, created in this order: A, Q4, Q3 (aa, bb,
// ab, ba; A and Q4 doubles and oooo shapes, Q3 the vooo shapes), the six
// ring intermediates Qd, and the master arrays Qoo, Qvo, Qvv of both spins.
struct DensOpenCcsdWork {
  Spin4 A, Q4, Q3;
  DensRingOs Qd;
  const char *Qoo_a, *Qoo_b, *Qvo_a, *Qvo_b, *Qvv_a, *Qvv_b;
};
DensOpenCcsdWork dens_open_ccsd_work_names();

// Open-shell CCSD from the singles t1a, t1b, z1a, z1b and the doubles t2,
// z2 (the amplitudes of the solvers: t2 the doubles coefficients t2 + t1 t1
// of each spin case; t2.ba and z2.ba are overwritten with the pair
// transposes of the ab blocks). With accumulate the blocks are added to
// (the reference terms left out), except D_vo and the mixed vovo blocks,
// which are always overwritten. A null G.vvvv.aa skips the vvvv blocks.
// The same-spin G_vvoo blocks come out antisymmetric. Timed as "CCSD D.M.".
void dens_ccsd_os(const DensOpenOne& D, const char* Dvo_a, const char* Dvo_b, const DensOpenBlocks& G,
                  const char* t1a, const char* t1b, const Spin4& t2, const char* z1a, const char* z1b,
                  const Spin4& z2, const DensOpenCcsdWork& w, int oa, int ob, int va, int vb, int full,
                  int accumulate);

// ---- excited-state CCSD ----------------------------------------------------------
// The contributions of an excited state (right-hand vector u, left-hand
// vector v, singles and doubles) to the closed-shell CCSD densities: the
// terms bilinear in u and v, with their products with the ground-state
// amplitudes t (t2 the doubles coefficients of the solver). Every block is
// overwritten (full one-particle matrices, symmetric by construction); the
// ground-state multipliers are added afterwards by dens_ccsd with
// accumulate set. Note the order D_oo, D_vo, D_vv. The work arrays are
// those of dens_ccsd.
void dens_ccsd_excited(DensOo Doo, DensVo Dvo, DensVv Dvv, const DensClosedBlocks& G, const char* t1, const char* t2,
                       const char* u1, const char* u2, const char* v1, const char* v2, const DensClosedWork& w,
                       int no, int nv);

// The right-hand side Y (Y1 master (nv, no), Y2 doubles-shaped,
// pair-symmetric; both overwritten) that an excited state (u, v) adds to
// the ground-state left-hand equations, in the places of the Fock block F
// and the integrals Rvvoo: the derivative of the excited-state functional
// <v|A(t) u> with respect to the ground-state amplitudes t (singles t1
// only are read). Work arrays Q4, Q3, Qd, Qoo, Qvo, Qvv of w.
void dens_ccsd_excited_intermediates(const char* F, const char* Rvooo, const char* Rvvoo, const char* Rvvvo,
                                     const char* Y1, const char* Y2, const char* t1, const char* u1, const char* u2,
                                     const char* v1, const char* v2, const DensClosedWork& w, int no, int nv);
