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
