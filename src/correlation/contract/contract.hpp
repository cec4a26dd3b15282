// Distributed contraction kernels of the correlated methods.
//
// Operands are distributed arrays (correlation/arrays/arrays.hpp) written
// positionally: X(p,q,r,s) is element p + d1 q + d1 d2 r of block s of an
// array made with dimensions (d1, d2, d3, d4); a two-index array (d1, d2)
// lives on the master, (p, q) at p + d1 q. Letters a b c d are virtual,
// i j k l occupied. Closed-shell doubles are stored in both pair orders,
// and products with them take the spin combination 2A - A^T of one
// operand, formed slice by slice in the work buffer (the stored array is
// never changed).
//
// Update forms: accumulating (Z += ..., Z always read by its holder),
// scaled (Z = beta Z + ..., Z read only when beta != 0: with beta = 0 the
// result starts from zeros and an undefined or NaN Z does not survive),
// overwriting (Z never read). Argument order: a two-index result on the
// master comes third (X, Y, Z, ...), a distributed result first (Z, X, Y,
// ...); dimensions, then integer flags, then the scalars.
//
// Every kernel is collective: all processes call it with the same
// arguments, walk blocks in increasing order and take part in every
// broadcast and sum. A two-index result is valid on the master only.
// Labelled kernels time themselves under a family label ("vvvoo  terms")
// and their label.
#pragma once

// ---- two-index results on the master ---------------------------------------
// Z(a,i) += sum_bcj X(b,c,a,j) (2 Y(b,c,i,j) - Y(c,b,i,j)); X (nv,nv,nv,no),
// Y (nv,nv,no,no), Z (nv,no).
void XbcajYbcij(const char* X, const char* Y, const char* Z, int no, int nv);
// Z(a,i) = beta Z + alpha sum X(b,c,a,j) Y(b,c,i,j); X (nab,nc,nab,nj),
// Y (nab,nc,ni,nj), Z (nab,ni).
void XbcajYbcij_os(const char* X, const char* Y, const char* Z, int ni, int nj, int nab, int nc, double alpha,
                   double beta);
// Z(a,i) = beta Z + alpha sum_bjk X(b,i,j,k) (2 Y(b,a,j,k) - Y(a,b,j,k));
// X (nv,no,no,no), Y (nv,nv,no,no).
void XbijkYbajk(const char* X, const char* Y, const char* Z, int no, int nv, double alpha, double beta);
// Z(a,i) = beta Z + alpha sum X(b,i,j,k) Y(b,a,j,k); X (nb,nik,nj,nik),
// Y (nb,na,nj,nik), Z (na,nik).
void XbijkYbajk_os(const char* X, const char* Y, const char* Z, int nj, int nik, int nb, int na, double alpha,
                   double beta);
// Z(a,i) += alpha sum_bcj X'(a,b,c,j) Y(c,b,i,j); X' = 2X(a,b,c,j) -
// X(b,a,c,j) for flag >= 0, 2X(b,a,c,j) - X(a,b,c,j) for flag < 0.
void XabcjYcbij(const char* X, const char* Y, const char* Z, int no, int nv, int flag, double alpha);
// Z(a,i) += alpha sum X~(a,b,c,j) Y(c,b,i,j): X~ = X stored (na,nb,nc,nj),
// or for flag = -1 X stored (nb,na,nc,nj) read with its slices transposed;
// Y (nc,nb,ni,nj), Z (na,ni).
void XabcjYcbij_os(const char* X, const char* Y, const char* Z, int ni, int nj, int na, int nb, int nc, int flag,
                   double alpha);
// Z(a,i) += alpha sum_bjk X(b,j,i,k) Y(a,b,j,k); X (nv,no,no,no).
void XbjikYabjk(const char* X, const char* Y, const char* Z, int no, int nv, double alpha);
// X (nab,njk,ni,njk), Y (nab,nab,njk,njk), Z (nab,ni).
void XbjikYabjk_os(const char* X, const char* Y, const char* Z, int ni, int njk, int nab, double alpha);
// Z(a,i) += alpha sum_bjk Y(a,b,j,k) X(b,j,k,i); X (nv,no,no,no).
void XbjkiYabjk(const char* X, const char* Y, const char* Z, int no, int nv, double alpha);
// X (nb,nij,nk,nij), Y (na,nb,nij,nk), Z (na,nij).
void XbjkiYabjk_os(const char* X, const char* Y, const char* Z, int nij, int nk, int na, int nb, double alpha);
// Z(a,i) += alpha sum_jkl X(a,j,k,l) (2 Y(i,j,k,l) - Y(j,i,k,l));
// X (nv,no,no,no), Y (no,no,no,no).
void XajklYijkl(const char* X, const char* Y, const char* Z, int no, int nv, double alpha);
// Z(a,i) += alpha sum X(a,j,k,l) Y(i,j,k,l); X (na,njl,nik,njl),
// Y (nik,njl,nik,njl), Z (na,nik).
void XajklYijkl_os(const char* X, const char* Y, const char* Z, int nik, int njl, int na, double alpha);
// Z(a,i) += alpha sum X(a,j,k,l) Y(j,i,l,k); Y (njl,nik,njl,nik).
void XajklYijkl_os_b(const char* X, const char* Y, const char* Z, int nik, int njl, int na, double alpha);
// Z(a,i) += alpha sum_jkl X(a,j,k,l) Y(k,l,i,j).
void XajklYklij(const char* X, const char* Y, const char* Z, int no, int nv, double alpha);
// Z(a,i) = beta Z + alpha sum X(a,j,k,l) Y(k,l,i,j); X (na,njl,nik,njl),
// Y (nik,njl,nik,njl).
void XajklYklij_os(const char* X, const char* Y, const char* Z, int nik, int njl, int na, double alpha, double beta);
// Z(a,i) = beta Z + alpha sum X(a,j,k,l) Y(l,k,j,i); Y (njl,nik,njl,nik).
void XajklYklij_os_b(const char* X, const char* Y, const char* Z, int nik, int njl, int na, double alpha,
                     double beta);

// ---- distributed four-index results ----------------------------------------
// Z(a,k,i,j) = alpha sum_bc X(b,c,a,k) Y(b,c,i,j) (overwrites);
// Z (nv,no,no,no), X (nv,nv,nv,no), Y (nv,nv,no,no).
void XbcakYcbij(const char* Z, const char* X, const char* Y, int no, int nv, double alpha);
// Z (nab,njk,ni,njk), X (nab,nc,nab,njk), Y (nab,nc,ni,njk) (overwrites).
void XbcakYbcij(const char* Z, const char* X, const char* Y, int ni, int njk, int nab, int nc, double alpha);
// Z(a,b,i,j) += alpha sum_kl X~(a,l,i,k) Y~(b,k,j,l); X~ = X(a,l,i,k), or
// X(a,l,k,i) for flagX = -1; Y~ = Y(b,k,j,l), or Y(b,k,l,j) for flagY = -1;
// codeZ = -1 adds into the transposed slice Z(b,a,i,j). Z (nv,nv,no,no),
// X and Y (nv,no,no,no).
void XalikYbkjl(const char* Z, const char* X, const char* Y, int no, int nv, int flagX, int flagY, int codeZ,
                double alpha);
// Z (na,nb,ni,nj) += alpha sum X(a,l,i,k) Y(b,k,j,l); X (na,nkl,ni,nkl),
// Y (nb,nkl,nj,nkl).
void XalikYbkjl_os(const char* Z, const char* X, const char* Y, int ni, int nj, int nkl, int na, int nb,
                   double alpha);
// Z (na,nb,nil,njk) += alpha sum_kl X(b,l,k,i) Y(a,k,l,j); X (nb,nil,njk,nil),
// Y (na,njk,nil,njk).
void XalikYbkjl_os_b(const char* Z, const char* X, const char* Y, int nil, int njk, int na, int nb, double alpha);
// Z(a,b,i,j) += alpha sum_ck X(a,b,c,k) Y(c,k,i,j); Z (nv,nv,no,no),
// X (nv,nv,nv,no), Y (nv,no,no,no).
void XabckYckij(const char* Z, const char* X, const char* Y, int no, int nv, double alpha);
// Z (nac,nb,ni,njk), X (nac,nb,nac,njk), Y (nac,njk,ni,njk).
void XabckYckij_os(const char* Z, const char* X, const char* Y, int ni, int njk, int nac, int nb, double alpha);
// Z(a,b,i,j) += alpha sum_ck X(b,a,c,k) Y(c,k,j,i); Z (na,nbc,nik,nj),
// X (nbc,na,nbc,nik), Y (nbc,nik,nj,nik).
void XabckYckij_os_b(const char* Z, const char* X, const char* Y, int nik, int nj, int na, int nbc, double alpha);

// ---- pair transposition -------------------------------------------------------
// Z(b,a,j,i) = zf Z(b,a,j,i) + xf X(a,b,i,j); X (d1,d2,d3,d4),
// Z (d2,d1,d4,d3); Z read only when zf != 0.
void Xbaji_os(const char* Z, const char* X, int d3, int d4, int d1, int d2, double zf, double xf);

// ---- partial traces (two-index results on the master; no timers) -----------------
// Z(a,i) = sum_k (2 X(a,k,i,k) - X(a,k,k,i)); X (nv,no,no,no), Z (nv,no); Z overwritten.
void tc_pair_slice_sum(const char* X, const char* Z, int no, int nv);
// Z(a,i) = beta Z + alpha sum_k X(a,k,i,k); X (nv,nk,ni,nk), Z (nv,ni).
void tc_pair_slice_sum_os(const char* X, const char* Z, int ni, int nk, int nv, double alpha, double beta);
// X (n,n,n,n), Z (n,n) overwritten: Z(p,i) = sum_k (2 X(p,k,i,k) - X(p,k,k,i)),
// or for flag = -1 sum_k (2 X(k,p,k,i) - X(k,p,i,k)).
void tc_pair_slice_sum_b(const char* X, const char* Z, int n, int flag);
// Z(p,i) = beta Z + alpha sum_{k<nb} X(p,k,i,k); X (n,nb,n,nb), Z (n,n).
void tc_pair_slice_sum_os_b(const char* X, const char* Z, int n, int nb, double alpha, double beta);
// Z(p,k) = beta Z + alpha sum_{i<n} X(i,p,i,k); X (n,m,n,m), Z (m,m).
void tc_pair_slice_sum_os_c(const char* X, const char* Z, int n, int m, double alpha, double beta);
// Z(a,b) = beta Z + alpha sum_k X(a,b,k,k) (flag = -1: X(b,a,k,k)); Z (nv,nv).
void tc_diag_pair_sum(const char* X, const char* Z, int no, int nv, int flag, double alpha, double beta);
// Z(i,j) = beta Z + alpha sum_a X(a,a,i,j) (flag = -1: X(a,a,j,i)); Z (no,no).
void tc_slice_traces(const char* X, const char* Z, int no, int nv, int flag, double alpha, double beta);
// The trace of the master's n x n array A, returned in *out on every process.
void tc_trace_bcast(const char* A, double* out, int n);
// Master only: A = (A + A^T)/2.
void tc_symmetrize_square(const char* A, int n);

// ---- pair operations on doubles (nv,nv,no,no) ----------------------------------------
// Z(a,b,i,j) <- c1 Z(a,b,i,j) + c2 Z(b,a,j,i): (c1, c2) = (1/2, 1/2) for flag 0
// (pair average), (0, 1) otherwise (pair transposition).
void Xbaji(const char* Z, int no, int nv, int flag);
// Z(a,b,i,j) <- (Z(a,b,i,j) - Z(a,b,j,i) - Z(b,a,i,j) + Z(b,a,j,i))/4.
void Xbaji_ss(const char* Z, int no, int nv);

// ---- ladders ------------------------------------------------------------------------
// The vvvv kernels batch the occupied blocks of the doubles operand by the
// free arena (the same batch on every process: the smallest over them);
// no = 0 or nv = 0 returns after the timers.
// Z(a,b,i,j) += w_ij sum_cd X(a,b,c,d) Y(c,d,i,j) for i <= j only (w = 2 for
// i < j, 1 for i = j; the pair average Xbaji completes it). Z, Y (nv,nv,no,no),
// X (nv,nv,nv,nv).
void XabcdYcdij(const char* Z, const char* X, const char* Y, int no, int nv);
// same != 0: as XabcdYcdij scaled by alpha (same-spin arrays); same = 0:
// Z(a,b,i,j) += alpha sum_{c<nv1,d<nv2} X(a,b,c,d) Y(c,d,i,j) for all i, j.
// Z, Y (nv1,nv2,no1,no2), X (nv1,nv2,nv1,nv2).
void XabcdYcdij_os(const char* Z, const char* X, const char* Y, int no1, int no2, int nv1, int nv2, int same,
                   double alpha);
// Z(a,b,c,d) = alpha sum_ij X(a,b,i,j) (2 Y(c,d,i,j) - Y(d,c,i,j)), added to Z
// when beta != 0, replacing it when beta = 0. Z (nv,nv,nv,nv). Y comes second.
void XabijYcdij(const char* Z, const char* Y, const char* X, int no, int nv, double alpha, double beta);
// Z(a,b,c,d) = alpha sum_{i<no1,j<no2} X(a,b,i,j) Y(c,d,i,j) (+ Z when beta != 0).
void XabijYcdij_os(const char* Z, const char* Y, const char* X, int no1, int no2, int nv1, int nv2, double alpha,
                   double beta);
// Z(a,b,i,j) += sum_kl X(i,j,k,l) Y(a,b,k,l); X (no,no,no,no).
void XijklYabkl(const char* Z, const char* X, const char* Y, int no, int nv);
// Z(a,b,i,j) += alpha sum_{k<no1,l<no2} X(i,j,k,l) Y(a,b,k,l); X (no1,no2,no1,no2).
void XijklYabkl_os(const char* Z, const char* X, const char* Y, int no1, int no2, int nv1, int nv2, double alpha);
// XijklYabkl_os over the spin blocks aa, bb, ab in turn (orbital counts
// oa, ob, va, vb), alpha for aa and bb and 2 alpha for ab.
void XijklYabkl_os_spins(const char* Zaa, const char* Zbb, const char* Zab, const char* Xaa, const char* Xbb,
                         const char* Xab, const char* Yaa, const char* Ybb, const char* Yab, int oa, int ob, int va,
                         int vb, double alpha);

// ---- basis-function transforms of doubles --------------------------------------------
// C: master-only orbital coefficients, n rows, one column per orbital
// (core, occupied, virtual); only the nv virtual columns from nc + no are
// read (Cv), and the store entry must hold them. W: master-only n-row
// matrix of which only the same column range is read and written.
// Z(mu,nu,i,j) = sum_ab Cv(mu,a) T(a,b,i,j) Cv(nu,b) (overwrites); Z (n,n,no,no).
void tc_t2_to_ao(const char* T, const char* Z, const char* C, int n, int nc, int no, int nv);
// Cav from Ca at nc + no1 (nv1 columns), Cbv from Cb at nc + no2 (nv2).
void tc_t2_to_ao_os(const char* T, const char* Z, const char* Ca, const char* Cb, int n, int nc, int no1, int no2,
                    int nv1, int nv2);
// Z(a,b,i,j) += sum_{mu,nu} Cv(mu,a) X(mu,nu,i,j) Cv(nu,b).
void tc_ao_to_t2(const char* Z, const char* X, const char* C, int n, int nc, int no, int nv);
void tc_ao_to_t2_os(const char* Z, const char* X, const char* Ca, const char* Cb, int n, int nc, int no1, int no2,
                    int nv1, int nv2);
// W(mu, nc+no+a) += alpha sum_ij sum_{b,nu} [G(mu,nu,i,j) Cv(nu,b) Z'(a,b,i,j)
//                   + G(nu,mu,i,j) Cv(nu,b) Z'(b,a,i,j)], Z' = 2Z - Z^T per slice.
void tc_vvoo_nnoo_to_nv(const char* Z, const char* G, const char* C, const char* W, int n, int nc, int no, int nv,
                        double alpha);
// Wa(mu, nc+no1+a) += alpha sum G(mu,nu,i,j) Cbv(nu,b) Z(a,b,i,j) and
// W'(mu, nc+no2+b) += alpha sum G(nu,mu,i,j) Cav(nu,a) Z(a,b,i,j); W' = Wb and
// Cbv from Cb when mixed != 0, W' = Wa and Cbv = Cav when mixed = 0.
void tc_vvoo_nnoo_to_nv_os(const char* Z, const char* G, const char* Ca, const char* Cb, const char* Wa,
                           const char* Wb, int n, int nc, int no1, int no2, int nv1, int nv2, int mixed, double alpha);

// ---- reductions of doubles against singles-shaped arrays (no timers) -----------------
// Y and T are master-only (nv,no)-shaped arrays broadcast by the master;
// two-hole-one-particle vectors X2(a,i,j) are (1,nv,no,no) arrays; one-hole
// vectors w and one-index results z are master-only (1,n) arrays.
// Z(a,i) = beta Z + alpha sum_bj X~(a,b,i,j) Y(b,j); X~ = X (flag > 0),
// X(b,a,i,j) (flag < 0 other than -2), 2X - X^T (flag -2); flag 0 ends the run.
void tc_vvoo_vo_to_vo(const char* X, const char* Y, const char* Z, int no, int nv, int flag, double alpha,
                      double beta);
// mode > 0: X (na,nb,ni,nj); mode < 0: X (nb,na,ni,nj) read transposed.
// Y (nb,nj), Z (na,ni).
void tc_vvoo_vo_to_vo_os(const char* X, const char* Y, const char* Z, int ni, int nj, int na, int nb, int mode,
                         double alpha, double beta);
// Z(b,j) = beta Z + alpha sum_ai X~(a,b,i,j) Y(a,i); Y (na,ni), Z (nb,nj).
void tc_vvoo_vo_to_vo_os_mixed(const char* X, const char* Y, const char* Z, int ni, int nj, int na, int nb,
                               int mode, double alpha, double beta);

// ---- singles contributions to four-index arrays (T broadcast) ------------------------
// Z(a,b,i,j) += alpha sum_c X(a,b,c,j) T(c,i); Z (nv,nv,no,no), X (nv,nv,nv,no).
void tc_vvvo_t1_to_vvoo(const char* Z, const char* X, const char* T, int no, int nv, double alpha);
// Z (nac,nb,ni,nj), X (nac,nb,nac,nj), T (nac,ni).
void tc_vvvo_t1_to_vvoo_os(const char* Z, const char* X, const char* T, int ni, int nj, int nac, int nb,
                           double alpha);
// Both uses of the vvvo integrals X in the linear terms, X read once:
// Z1(a,i) += sum_bcj X(b,c,a,j) (2 Y(b,c,i,j) - Y(c,b,i,j)) as XbcajYbcij and
// Z2(a,b,i,j) += alpha sum_c X(a,b,c,j) T(c,i) as tc_vvvo_t1_to_vvoo.
void tc_vvvo_linear_pair(const char* Z1, const char* Z2, const char* X, const char* Y, const char* T, int no, int nv,
                         double alpha);
// Z(a,b,i,j) += alpha sum_c X(b,a,c,i) T(c,j); Z (na,nb,ni,nj), X (nb,na,nb,ni), T (nb,nj).
void tc_vvvo_t1_to_vvoo_os_mixed(const char* Z, const char* X, const char* T, int ni, int nj, int na, int nb,
                                 double alpha);
// Z(a,b,i,j) += alpha sum_k X(a,k,i,j) T(b,k); X (nv,no,no,no).
void tc_vooo_t1_to_vvoo(const char* Z, const char* X, const char* T, int no, int nv, double alpha);
// Z (na,nb,ni,njk), X (na,njk,ni,njk), T (nb,njk).
void tc_vooo_t1_to_vvoo_os(const char* Z, const char* X, const char* T, int ni, int njk, int na, int nb,
                           double alpha);
// Z(a,b,i,j) = sum_d X~(d,b,a,j) T(d,i) (overwrites); X~ = X, or X(b,d,a,j)
// for flag = -1; X (nv,nv,nv,no).
void tc_t1_build_blocks(const char* Z, const char* X, const char* T, int no, int nv, int flag);
// Both flags of tc_t1_build_blocks (Z1 flag 1, Z2 flag -1) from one read of
// each block of X.
void tc_t1_build_blocks_pair(const char* Z1, const char* Z2, const char* X, const char* T, int no, int nv);
// Z (na,nb,ni,nj); X (nd,nb,na,nj), or (nb,nd,na,nj) for flag = -1; T (nd,ni).
void tc_t1_build_blocks_os(const char* Z, const char* X, const char* T, int ni, int nj, int na, int nb, int nd,
                           int flag);
// Z(a,b,c,j) = beta Z + alpha sum_i (2X(a,b,i,j) - X(b,a,i,j)) T(c,i); Z (nv,nv,nv,no).
void tc_t1_right_adapted(const char* Z, const char* X, const char* T, int no, int nv, double alpha, double beta);
// Z (nac,nb,nac,nj) = beta Z + alpha sum_i X(a,b,i,j) T(c,i); X (nac,nb,ni,nj).
void tc_t1_right_os(const char* Z, const char* X, const char* T, int ni, int nj, int nac, int nb, double alpha,
                    double beta);
// Z(a,k,i,j) = beta Z + alpha sum_b X~(a,b,i,j) T(b,k); X~ = 2X - X^T per
// slice for flag = -2, else X; Z (nv,no,no,no).
void tc_t1_slices_adapted(const char* Z, const char* X, const char* T, int no, int nv, int flag, double alpha,
                          double beta);
// Z(a,k,i,j) = (Z when beta != 0, else 0) + alpha sum_b X(a,b,i,j) T(b,k);
// Z (na,njk,ni,njk), X (na,nb,ni,njk), T (nb,njk).
void tc_t1_slices_os(const char* Z, const char* X, const char* T, int ni, int njk, int na, int nb, double alpha,
                     double beta);
// Z(a,b,k,j) += alpha sum_i T(a,i) X(b,i,j,k); Z (na,nb,nik,nj), X (nb,nik,nj,nik), T (na,nik).
void tc_t1_left_accumulate_os(const char* Z, const char* X, const char* T, int nik, int nj, int na, int nb,
                              double alpha);
// mode 1: Z(a,b,c,j) = beta Z + alpha sum_k T(a,k) X(b,c,j,k); mode -1:
// Z(a,b,c,j) = beta Z + alpha sum_k X(a,c,j,k) T(b,k); Z (nv,nv,nv,no),
// X (nv,nv,no,no); another mode ends the run.
void tc_vvoo_t1_to_vvvo(const char* Z, const char* X, const char* T, int no, int nv, int mode, double alpha,
                        double beta);
// Z(a,b,c,j) = beta Z + alpha sum_i T(a,i) X(c,b,i,j); code 1: Z (na,nb,nc,nj);
// code -1: the (a,b) slice stored with b fastest, Z (nb,na,nc,nj).
// X (nc,nb,ni,nj), T (na,ni).
void tc_vvoo_t1_to_vvvo_os(const char* Z, const char* X, const char* T, int ni, int nj, int na, int nb, int nc,
                           int code, double alpha, double beta);
// Z(a,k,i,j) += alpha sum_b X(a,b,j,k) T(b,i); Z (nv,no,no,no), X (nv,nv,no,no).
void tc_vvoo_t1_to_vooo(const char* Z, const char* X, const char* T, int no, int nv, double alpha);
// Z(a,k,i,j) += alpha sum_b X(a,b,i,k) T(b,j).
void tc_vvoo_t1_to_vooo_b(const char* Z, const char* X, const char* T, int no, int nv, double alpha);
// Z(a,i,k,j) += alpha sum_c X(c,a,i,k) T(c,j); Z (na,nij,nk,nij), X (nc,na,nij,nk), T (nc,nij).
void tc_vvoo_t1_to_vooo_os(const char* Z, const char* X, const char* T, int nk, int nij, int na, int nc,
                           double alpha);
// Z(a,k,i,j) += alpha sum_c X(c,a,k,j) T(c,i); Z (na,nkj,ni,nkj), X (nc,na,nkj,nkj), T (nc,ni).
void tc_vvoo_t1_to_vooo_os_b(const char* Z, const char* X, const char* T, int ni, int nkj, int na, int nc,
                             double alpha);

// ---- ionised-state kernels on two-hole-one-particle vectors ---------------------------
// z(m) = beta z + alpha sum_ai Y(a,i) (2 X2(a,i,m) - X2(a,m,i)); z (1,no).
void tc_ion_voo_dots(const char* X2, const char* Y, const char* z, int no, int nv, double alpha, double beta);
// Z2(a,i,j) = beta Z2 + alpha w(j) Y(a,i).
void tc_ion_voo_axpy(const char* Z2, const char* Y, const char* w, int no, int nv, double alpha, double beta);
// Z2(a,i,j) = beta Z2 + alpha sum_k X(a,k,i,j) w(k); X (nv,no,no,no).
void tc_ion_block_vec_to_voo(const char* Z2, const char* X, const char* w, int no, int nv, double alpha,
                             double beta);
// Z(a,c,k,m) = alpha (2 X2(a,k,m) - X2(a,m,k)) w(c) (overwrites); Z (nv,no,no,no).
void tc_ion_pair_axpy(const char* Z, const char* X2, const char* w, int no, int nv, double alpha);
// z(k) += alpha sum_cij Y(c,k,i,j) (2 X2(c,i,j) - X2(c,j,i)); Y (nv,no,no,no).
void tc_ion_voo_vec_dots(const char* X2, const char* Y, const char* z, int no, int nv, double alpha);
// z(b) = alpha sum_cij (2Y(c,b,i,j) - Y(b,c,i,j)) X2(c,i,j) (overwrites); z (1,nv).
void tc_ion_adapted_symv(const char* X2, const char* Y, const char* z, int no, int nv, double alpha);
// Every own block i of the vvo array Z (nv,nv,1,no) = alpha sum_j w(j) X(a,b,i,j).
void tc_ion_axpy_reduce(const char* Z, const char* X, const char* w, int no, int nv, double alpha);
// z(m) += alpha sum_abj X(a,b,j,m) (2Y(a,b,j) - Y(b,a,j)); Y a vvo array.
void tc_ion_adapted_dots(const char* X, const char* Y, const char* z, int no, int nv, double alpha);
// Master only: y(r) += alpha sum_c A(c,r) x(c); A (m,n), x (1,m), y (1,n).
void tc_ion_symv(const char* A, const char* x, const char* y, int n, int m, double alpha);

// ---- two-sided transforms, Fock terms and singles products (no timers) ---------------
// Two-index operands A, B, T, F, Y are master-only arrays broadcast by the
// master. code 1 / -1 selects F or its transpose as each formula says;
// another code ends the run.
// Z(k,l,i,j) = sum_ab A(a,k) X(a,b,i,j) B(b,l) (+ sum_ab B(a,k) X(a,b,i,j) A(b,l)
// for flag != 0), overwriting; Z (no,no,no,no), X (nv,nv,no,no), A, B (nv,no).
void tc_two_sided_transform(const char* Z, const char* X, const char* A, const char* B, int no, int nv, int flag);
// Z (no1,no2,no1,no2), X (nv1,nv2,no1,no2), A (nv1,no1), B (nv2,no2).
void tc_two_sided_transform_os(const char* Z, const char* X, const char* A, const char* B, int no1, int no2, int nv1,
                               int nv2);
// Z(a,b,i,j) += alpha sum_kl A(a,l) X(i,j,l,k) B(b,k) (+ the same with A and
// B exchanged for flag != 0); X (no,no,no,no).
void tc_two_sided_rank2(const char* Z, const char* X, const char* A, const char* B, int no, int nv, int flag,
                        double alpha);
// Z (nv1,nv2,no1,no2) += alpha sum_{k<no2,l<no1} A(a,l) X(i,j,l,k) B(b,k).
void tc_two_sided_rank2_os(const char* Z, const char* X, const char* A, const char* B, int no1, int no2, int nv1,
                           int nv2, double alpha);
// Z(a,b,i,j) = beta Z + alpha sum_k X(a,b,k,j) F~(k,i), F~ = F (code 1), F^T (-1).
void tc_fock_oo_doubles(const char* Z, const char* X, const char* F, int no, int nv, int code, double alpha,
                        double beta);
// Z (nv1,nv2,no1,no2) += alpha sum_{k<no1} X(a,b,k,j) F(k,i).
void tc_fock_oo_doubles_os(const char* Z, const char* X, const char* F, int no1, int no2, int nv1, int nv2,
                           double alpha);
// Z(a,b,i,j) += alpha sum_{k<no2} F(k,j) X(a,b,i,k); F (no2,no2).
void tc_fock_oo_doubles_os_dist(const char* Z, const char* X, const char* F, int no1, int no2, int nv1, int nv2,
                                double alpha);
// Z(a,b,i,j) = beta Z + alpha sum_c F~(a,c) X(c,b,i,j); F~(a,c) = F(c,a) for
// code 1, F(a,c) for code -1.
void tc_fock_vv_doubles(const char* Z, const char* X, const char* F, int no, int nv, int code, double alpha,
                        double beta);
// The same on the first virtual index of (nv1,nv2,no1,no2) arrays, added.
void tc_fock_vv_doubles_os(const char* Z, const char* X, const char* F, int no1, int no2, int nv1, int nv2, int code,
                           double alpha);
// Z(a,b,i,j) += alpha sum_c X(a,c,i,j) F~(c,b), F~ = F (code 1), F^T (-1); F (nv2,nv2).
void tc_fock_vv_doubles_os_right(const char* Z, const char* X, const char* F, int no1, int no2, int nv1, int nv2,
                                 int code, double alpha);
// Z(i,j) = sum_cm (2 X(c,j,m,i) - X(c,j,i,m)) T(c,m) (overwrites); X (nv,no,no,no).
void tc_vooo_vo_to_oo(const char* X, const char* T, const char* Z, int no, int nv);
// W(r,k) = alpha sum_{i,c} X(c,r,i,k) T(c,i); Z (no2,no2) = beta Z + W (flag >= 0)
// or W^T (flag < 0); X (nv,no2,no1,no2), T (nv,no1).
void tc_vooo_vo_to_oo_os(const char* X, const char* T, const char* Z, int no1, int no2, int nv, int flag,
                         double alpha, double beta);
// Z(a,i) += alpha sum_lm (2 X(a,l,i,m) - X(a,l,m,i)) F(l,m).
void tc_vooo_oo_to_vo(const char* X, const char* F, const char* Z, int no, int nv, double alpha);
// Z(a,i) += alpha sum_{l,k<no2} X(a,l,i,k) F(l,k); X (nv,no2,no1,no2), Z (nv,no1).
void tc_vooo_oo_to_vo_os(const char* X, const char* F, const char* Z, int no1, int no2, int nv, double alpha);
// Z(a,i) += alpha sum_cd (2 X(d,a,c,i) - X(a,d,c,i)) F(c,d); X (nv,nv,nv,no).
void tc_vvvo_vv_to_vo(const char* X, const char* F, const char* Z, int no, int nv, double alpha);
// Z(a,i) += alpha sum_{c,d<nv1} X(d,a,c,i) F(c,d); X (nv1,nv2,nv1,no), Z (nv2,no).
void tc_vvvo_vv_to_vo_os(const char* X, const char* F, const char* Z, int no, int nv1, int nv2, double alpha);
// Z(i,j,k,l) = alpha sum_c T(c,i) X(c,j,k,l) (overwrites); Z (no,no,no,no).
void tc_t1_left_build(const char* Z, const char* X, const char* T, int no, int nv, double alpha);
// X (nv,no2,no1,no2), T (nv,no1), Z (no1,no2,no1,no2).
void tc_t1_left_build_os(const char* Z, const char* X, const char* T, int no1, int no2, int nv, double alpha);
// Z(i,j,k,l) += alpha sum_c X(c,i,l,k) T(c,j); X (nv,no1,no2,no1), T (nv,no2).
void tc_t1_left_accumulate_os_b(const char* Z, const char* X, const char* T, int no1, int no2, int nv,
                                double alpha);
// Z(a,k,i,j) += alpha sum_l A(a,l) (2 X(l,k,i,j) - X(k,l,i,j)).
void tc_vo_oooo_to_vooo(const char* Z, const char* X, const char* A, int no, int nv, double alpha);
// Z (nv,no2,no1,no2) += alpha sum_{l<no1} A(a,l) X(l,k,i,j); X (no1,no2,no1,no2).
void tc_vo_oooo_to_vooo_os(const char* Z, const char* X, const char* A, int no1, int no2, int nv, double alpha);
// Z(a,b,i,j) = beta Z + alpha (A(a,i) B(b,j) + B(a,i) A(b,j)); mode -1 adds
// the product into Z(b,a,i,j) instead.
void tc_t1_t1_to_vvoo(const char* Z, const char* A, const char* B, int no, int nv, int mode, double alpha,
                      double beta);
// Z = beta Z + alpha P: P = A(a,i) B(b,j) (flag > 0), A(a,i) B(b,j) - A(b,i) B(a,j)
// (flag 0), -A(b,i) B(a,j) (flag < 0); A (nva,no1), B (nvb,no2).
void tc_t1_t1_to_vvoo_os(const char* Z, const char* A, const char* B, int no1, int no2, int nva, int nvb, int flag,
                         double alpha, double beta);
// Z(a,l,i,j) += alpha A(a,i) F~(l,j) (mode != -1) or alpha A(a,j) F~(l,i) (mode -1).
void tc_vo_oo_to_vooo(const char* Z, const char* A, const char* F, int no, int nv, int code, int mode,
                      double alpha);
// A (nv,no1), F (no2,no2), Z (nv,no2,no1,no2); mode -1 needs no1 = no2.
void tc_vo_oo_to_vooo_os(const char* Z, const char* A, const char* F, int no1, int no2, int nv, int mode,
                         double alpha);
// Z(a,b,c,j) += alpha F~(a,c) A(b,j) (mode 1) or alpha F~(b,c) A(a,j) (mode -1).
void tc_vv_vo_to_vvvo(const char* Z, const char* F, const char* A, int no, int nv, int code, int mode, double alpha);
// F (nvf,nvf), A (nva,no); mode 1: Z (nvf,nva,nvf,no); mode -1: nvf = nva.
void tc_vv_vo_to_vvvo_os(const char* Z, const char* F, const char* A, int no, int nvf, int nva, int code, int mode,
                         double alpha);
// Master only: Z(a,i) += alpha sum_c F~(a,c) Y(c,i), F~(a,c) = F(c,a) (code 1), F(a,c) (-1).
void tc_vv_vo_to_vo(const char* Z, const char* F, const char* Y, int no, int nv, int code, double alpha);
// Master only: Z(a,i) = beta Z + alpha sum_k Y(a,k) F~(k,i), F~ = F (1), F^T (-1).
void tc_vo_oo_to_vo(const char* Z, const char* F, const char* Y, int no, int nv, int code, double alpha,
                    double beta);
// Master only: Z(i,j) = beta Z + alpha sum_a X(a,i) Y(a,j).
void tc_vo_vo_to_oo(const char* Z, const char* X, const char* Y, int no, int nv, double alpha, double beta);
// Master only: Z(a,b) = beta Z + alpha sum_i X(a,i) Y(b,i).
void tc_vo_vo_to_vv(const char* Z, const char* X, const char* Y, int no, int nv, double alpha, double beta);

// ---- ring, exchange and pair kernels ---------------------------------------------------
// Z_abij = beta Z + alpha sum_ck X~_acik Y~_cbkj, Z X Y (nv,nv,no,no); fC = -1 adds
// the product into Z_baij. X~: fX 1 X_acik, -1 X_caik, 2 2X_acik - X_caik.
// Y~: fY 1 Y_cbkj, 2 2Y_cbkj - Y_bckj, -2 2Y_bckj - Y_cbkj, -1 Y_bckj. Other
// values end the run.
void XacikYcbkj(const char* Z, const char* X, const char* Y, int no, int nv, int fC, int fX, int fY, double alpha,
                double beta);
// mode 1: sum_ck (X_acik Y_cbkj + Y_ackj X_bcik); mode 2: sum_ck (X_acik (2Y_cbkj -
// Y_bckj) - X_caik Y_cbkj); mode -1: sum_ck (X_caik Y_cbkj + Y_ackj X_cbik).
void XacikYcbkj_b(const char* Z, const char* X, const char* Y, int no, int nv, int mode, double alpha, double beta);
// One operand of a sum X = sum_r c_r X_r~ taken by the _sum ring kernels:
// X_r~ the stored slices of the (nv, nv, no, no) array name (transposed 1)
// or their transposes (transposed -1).
struct TcRingOperand {
  const char* name;
  int transposed;
  double c;
};
// XacikYcbkj and XacikYcbkj_b with X the sum of the nx (1 to 4) operands:
// the products of several operands against the same Y as one product.
void XacikYcbkj_sum(const char* Z, const TcRingOperand* X, int nx, const char* Y, int no, int nv, int fC, int fX,
                    int fY, double alpha, double beta);
void XacikYcbkj_b_sum(const char* Z, const TcRingOperand* X, int nx, const char* Y, int no, int nv, int mode,
                      double alpha, double beta);
// Z_abij = beta Z + alpha sum_ck X^_caki Y~_cbkj; X^ = X_caki (fX 1), X_acki (fX -1); fY, fC as above.
void XcakiYcbkj(const char* Z, const char* X, const char* Y, int no, int nv, int fC, int fX, int fY, double alpha,
                double beta);
// Open-shell rings, Z_abij = beta Z + alpha sum_ck X_acik Y_cbkj with X (na,nc,ni,nk),
// Y (nc,nb,nk,nj), Z (na,nb,ni,nj); code -1 swaps the two virtual indices of
// that operand's storage (for Z: the product goes to the transposed slice).
void XacikYcbkj_os(const char* Z, const char* X, const char* Y, int ni, int nj, int nk, int na, int nb, int nc,
                   int cX, int cY, int cZ, double alpha, double beta);
// sum_ck X_acik Y_cbjk; X (na,nc,ni,nk), Y (nc,nb,nj,nk).
void XacikYbcjk(const char* Z, const char* X, const char* Y, int ni, int nj, int nk, int na, int nb, int nc, int cX,
                int cY, int cZ, double alpha, double beta);
// sum_ck X_caki Y_cbkj; X (nc,na,nk,ni) for cX = 1, (na,nc,nk,ni) for cX = -1.
void XacikYcbkj_os_b(const char* Z, const char* X, const char* Y, int ni, int nj, int nk, int na, int nb, int nc,
                     int cX, int cY, int cZ, double alpha, double beta);
// Z_abij += alpha sum_kl X_klij Y_abkl; X (no,no,no,no).
void XklijYabkl(const char* Z, const char* X, const char* Y, int no, int nv, double alpha);
// X (no1,no2,no1,no2), Y and Z (nv1,nv2,no1,no2).
void XklijYabkl_os(const char* Z, const char* X, const char* Y, int no1, int no2, int nv1, int nv2, double alpha);
// Z_klij = beta Z + alpha sum_ab X_abkl Y'_abij, Y' = Y or 2Y - Y^T (mode -2); Z (no,no,no,no).
void XabklYabij(const char* Z, const char* X, const char* Y, int no, int nv, int mode, double alpha, double beta);
void XabklYabij_os(const char* Z, const char* X, const char* Y, int no1, int no2, int nv1, int nv2, double alpha,
                   double beta);
// XabklYabij_os over the spin blocks aa, bb, ab in turn (orbital counts
// oa, ob, va, vb), alpha for aa and bb and 2 alpha for ab.
void XabklYabij_os_spins(const char* Zaa, const char* Zbb, const char* Zab, const char* Xaa, const char* Xbb,
                         const char* Xab, const char* Yaa, const char* Ybb, const char* Yab, int oa, int ob, int va,
                         int vb, double alpha, double beta);
// Z_akij = sum_bl (X_bikl Y_bajl + X_bjkl Y_abil) (overwrites); Z, X (nv,no,no,no).
void XbiklYbajl(const char* Z, const char* X, const char* Y, int no, int nv);
// Z_akij = -sum_bl X_bjlk (2Y_abil - Y_bail) (overwrites).
void XbjklYabil(const char* Z, const char* X, const char* Y, int no, int nv);
// Z (na,nk,ni,nk): Z_akij = beta Z + alpha sum_bl X_bilk Y_balj; X (nb,ni,nl,nk), Y (nb,na,nl,nk).
void XbilkYbalj(const char* Z, const char* X, const char* Y, int ni, int nk, int nl, int na, int nb, double alpha,
                double beta);
// Z_akij = beta Z + alpha sum_bl X_bikl Y_ablj; X (nb,ni,nk,nl), Y (na,nb,nl,nk).
void XbilkYbalj_b(const char* Z, const char* X, const char* Y, int ni, int nk, int nl, int na, int nb, double alpha,
                  double beta);
// Z_akij = beta Z + alpha sum_bl X_bjlk Y_abil; X (nb,nk,nl,nk), Y (na,nb,ni,nl).
void XbjlkYabil(const char* Z, const char* X, const char* Y, int ni, int nk, int nl, int na, int nb, double alpha,
                double beta);
// Z (nv,nv,nv,no): Z_abci += alpha sum_jk (2X_abjk - X_bajk) Y_cijk; Y (nv,no,no,no).
void XabjkYcijk(const char* Z, const char* X, const char* Y, int no, int nv, double alpha);
// Z (nv1,nv2,nv1,no2) += alpha sum X_abjk Y_cijk; X (nv1,nv2,no1,no2), Y (nv1,no2,no1,no2).
void XabjkYcijk_os(const char* Z, const char* X, const char* Y, int no1, int no2, int nv1, int nv2, double alpha);
// Z (no,no): Z_ij = beta Z + alpha sum_abk X_abik (2Y_abjk - Y_bajk).
void XabikYabjk(const char* X, const char* Y, const char* Z, int no, int nv, double alpha, double beta);
// Z (no1,no1) = beta Z + alpha sum_{a,b,k<no2} X_abik Y_abjk; X, Y (nv1,nv2,no1,no2).
void XabikYabjk_os(const char* X, const char* Y, const char* Z, int no1, int no2, int nv1, int nv2, double alpha,
                   double beta);
// Z (no2,no2) = beta Z + alpha sum_{a,b,k<no1} X_abki Y_abkj.
void XabkiYabkj(const char* X, const char* Y, const char* Z, int no1, int no2, int nv1, int nv2, double alpha,
                double beta);
// Z (nv,nv): Z_ab = beta Z + alpha sum_cij X_acij (2Y_bcij - Y_cbij).
void XacijYbcij(const char* X, const char* Y, const char* Z, int no, int nv, double alpha, double beta);
// Z (nv1,nv1): code 1: sum_{c<nv2,ij} X_acij Y_bcij (slices nv1 x nv2); code -1:
// sum_c X_caij Y_cbij (slices nv2 x nv1).
void XacijYbcij_os(const char* X, const char* Y, const char* Z, int no1, int no2, int nv1, int nv2, int code,
                   double alpha, double beta);

// ---- kernels of the ionised-state residuals and Davidson step --------------------------
// Two-hole-one-particle arrays V(a,i,j) are (1,nv,no,no) arrays (block j,
// a + nv i); x and one-hole arrays are master-only (1,no); F and T master-only.
// Z(a,i,j) += sum_kl X(i,j,k,l) Y(a,k,l); X (no,no,no,no).
void tc_ion_oooo_voo(const char* Z, const char* X, const char* Y, int no, int nv);
// Z(a,i,j) += sum_ck X(a,c,i,k) (2Y(c,k,j) - Y(c,j,k)); X (nv,nv,no,no).
void tc_ion_voo_adapted_gemm(const char* Z, const char* X, const char* Y, int no, int nv);
// Z(a,i,j) -= sum_cl X(a,c,l,i) Y(c,l,j).
void tc_ion_voo_gemm(const char* Z, const char* X, const char* Y, int no, int nv);
// Z(a,i,j) -= sum_cl X(a,c,l,j) Y(c,i,l).
void tc_ion_voo_gather_gemm(const char* Z, const char* X, const char* Y, int no, int nv);
// Z(a,i,j) = beta Z + alpha sum_l X(a,l,j) F(l,i); F (no,no).
void tc_ion_ccsd_terms_a(const char* Z, const char* X, const char* F, int no, int nv, double alpha, double beta);
// Z(a,i,j) = beta Z + alpha sum_k F(k,j) X(a,i,k).
void tc_ion_ccsd_terms_b(const char* Z, const char* X, const char* F, int no, int nv, double alpha, double beta);
// Z(a,i,j) = beta Z + alpha sum_c F(c,a) X(c,i,j); F (nv,nv).
void tc_ion_ccsd_terms_e(const char* Z, const char* X, const char* F, int no, int nv, double alpha, double beta);
// Master Z (nv,nv) = sum_ck (2X(a,c,b,k) - X(c,a,b,k)) T(c,k) (overwrites); X (nv,nv,nv,no).
void tc_ion_ccsd_terms_c(const char* X, const char* T, const char* Z, int no, int nv);
// vvo array Z (nv,nv,1,no) overwritten: mode 0: Z(a,c,j) = sum_kb X(b,a,c,k) Y(b,j,k);
// mode != 0: sum_kb [2 X(a,b,c,k) (Y(b,k,j) - Y(b,j,k)/2) - X(b,a,c,k) Y(b,k,j)].
void tc_ion_ccsd_terms_d(const char* X, const char* Y, const char* Z, int no, int nv, int mode);
// Master Z (no,no) += alpha sum_ck [(2A(c,k,i) - A(c,i,k)) B(c,k,j) + (2A(c,i,k) - A(c,k,i)) B(c,j,k)].
void tc_ion_terms_a(const char* Z, const char* A, const char* B, int no, int nv, double alpha);
// Master Z (nv,nv) = alpha sum_nk (2A(c,n,k) - A(c,k,n)) B(d,n,k).
void tc_ion_terms_b(const char* Z, const char* A, const char* B, int no, int nv, double alpha);
// Master Z (nv,no) = alpha sum_k (2A(c,i,k) - A(c,k,i)) x(k).
void tc_ion_terms_c(const char* Z, const char* A, const char* x, int no, int nv, double alpha);
// oooo Z(i,j,k,l) = alpha sum_c (2A(c,i,j) - A(c,j,i)) B(c,k,l) (overwrites own blocks).
void tc_ion_terms_d(const char* Z, const char* A, const char* B, int no, int nv, double alpha);
// vvoo Z(a,b,i,j) = alpha sum_k [(2B(a,j,k) - B(a,k,j)) A(b,i,k) + (2B(a,k,j) - B(a,j,k)) A(b,k,i)].
void tc_ion_terms_e(const char* Z, const char* A, const char* B, int no, int nv, double alpha);
// Master only: Z (n,n) = (alpha/2)(A B^T + B A^T) for the master vectors A, B (1,n).
void tc_ion_half_axpy(const char* Z, const char* A, const char* B, int n, double alpha);

// ---- other names of some kernels (same arguments) -------------------------------------
inline void tc_vvoo_t1_to_2idx_t(const char* X, const char* T, const char* Z, int no, int nv) {
  tc_vooo_vo_to_oo(X, T, Z, no, nv);
}
inline void tc_vvoo_t1_to_2idx_t_os(const char* X, const char* T, const char* Z, int no1, int no2, int nv, int flag,
                                    double alpha, double beta) {
  tc_vooo_vo_to_oo_os(X, T, Z, no1, no2, nv, flag, alpha, beta);
}
inline void tc_vvoo_t1_to_2idx(const char* X, const char* F, const char* Z, int no, int nv, double alpha) {
  tc_vooo_oo_to_vo(X, F, Z, no, nv, alpha);
}
inline void tc_vvoo_t1_to_2idx_os(const char* X, const char* F, const char* Z, int no1, int no2, int nv,
                                  double alpha) {
  tc_vooo_oo_to_vo_os(X, F, Z, no1, no2, nv, alpha);
}
inline void tc_vvoo_t1_to_2idx_adapted(const char* X, const char* F, const char* Z, int no, int nv, double alpha) {
  tc_vvvo_vv_to_vo(X, F, Z, no, nv, alpha);
}
inline void tc_vvoo_t1_to_2idx_adapted_os(const char* X, const char* F, const char* Z, int no, int nv1, int nv2,
                                          double alpha) {
  tc_vvvo_vv_to_vo_os(X, F, Z, no, nv1, nv2, alpha);
}
inline void tc_vvoo_to_nnoo(const char* Z, const char* G, const char* C, const char* W, int n, int nc, int no, int nv,
                            double alpha) {
  tc_vvoo_nnoo_to_nv(Z, G, C, W, n, nc, no, nv, alpha);
}
inline void tc_vvoo_to_nnoo_os(const char* Z, const char* G, const char* Ca, const char* Cb, const char* Wa,
                               const char* Wb, int n, int nc, int no1, int no2, int nv1, int nv2, int mixed,
                               double alpha) {
  tc_vvoo_nnoo_to_nv_os(Z, G, Ca, Cb, Wa, Wb, n, nc, no1, no2, nv1, nv2, mixed, alpha);
}
inline void tc_ion_vvvo_voo(const char* Z, const char* X, const char* Y, int no, int nv) {
  tc_ion_oooo_voo(Z, X, Y, no, nv);
}
