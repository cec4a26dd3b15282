// Sparse three-index arrays of the local fitted methods: the forward chain
// from the stored three-centre integrals (m|n n') to the pair array (m|v o),
// its re-sorting steps, the backward (adjoint) chain and the fitted exchange
// kernels on the pair and owned-orbital arrays.
//
// Every array is a pair of store entries: an index of 32-bit integers and a
// data entry of doubles, both from offset 0. Lists are ascending rows of a
// fixed stride with separate counts; widths are numbers of functions. no is
// the number of first-index orbitals, nv of second-index orbitals, c1 and c2
// the numbers of basis and auxiliary shells, off1 and off2 their first-
// function tables, nbf = off1[c1], naux = off2[c2].
//
// Three-centre file (index): c1, c2, off1[c1+1], off2[c2+1], nown, own[c1],
//   then per owned shell nJ, J[c1], nK, K[c2]; data per owned shell, per
//   function of the shell, [partner function of J][auxiliary function of K].
// Shell array (m o n): no, c1, c2, nown, off1, off2, own[c1], ocount[nown],
//   kcount[nown], olist[nown][no], klist[nown][c2]; data per owned shell, per
//   function, [orbital of olist][auxiliary function of klist].
// Orbital array (m n o, this process's parts): no, c1, c2, off1, off2,
//   offsets[no+1], scount[no], kcount[no], slist[no][c1], klist[no][c2]; data
//   per orbital [function of slist][auxiliary function of klist].
// Owned-orbital array (complete blocks of the orbitals held here; every
//   orbital is held by one process): no, nitems, c1, c2, off1, off2,
//   offsets[nitems+1], ids[nitems], scount, kcount, slist[nitems][c1],
//   klist[nitems][c2]; data per item as the orbital array. The entry has room
//   for all no orbitals.
// Pair array (m v o): no, nitems, nv, c2, off2, offsets[nitems+1],
//   ids[nitems], vcount, kcount, vlist[nitems][nv], klist[nitems][c2]; data
//   per item [second orbital of vlist][auxiliary function of klist].
//
// Coefficient matrices are column-major (basis function fastest); a kernel
// uses count columns from the first column. A coefficient is listed for a
// basis shell when its largest absolute value on the shell reaches the
// threshold; unlisted ones count as zero. Every kernel is collective and runs
// under its own section timer; offsets and sizes are 64-bit, and an array of
// more than 2^31 - 1 doubles per entry ends the run with a message.
#pragma once

// ---- forward chain --------------------------------------------------------

// (m|n o) = sum over n' of (m|n n') C(n', first + o): three-centre file ->
// shell array (timer "RmnnCno").
void ri_sparse_tr_nn_no(const char* outData, const char* outIndex, const char* inData, const char* inIndex,
                        const char* coef, int first, int no, double thr);
// Shell array -> orbital array, no messages (timer "Rmon_sort"); the output
// is built in batches that fit the free arena.
void ri_sparse_sort_to_orbitals(const char* outData, const char* outIndex, const char* inData, const char* inIndex);
// Orbital array -> owned-orbital array: owners by data affinity, every
// orbital's parts gathered on its owner (timer "Rmno_sort"). With owners
// given (no ints, the same on every process) the owners are written there,
// or, with reuse set, taken from there, so that two arrays of the same
// orbitals hold their items on the same processes.
void ri_sparse_distribute_orbitals(const char* outData, const char* outIndex, const char* inData,
                                   const char* inIndex, int* owners = nullptr, int reuse = 0);
// (m|v o) = sum over n of C(n, first + v) (m|n o): owned-orbital array ->
// pair array (timer "RmnoCnv").
void ri_sparse_tr_no_vo(const char* outData, const char* outIndex, const char* inData, const char* inIndex,
                        const char* coef, int first, int nv, double thr);
// Y(n, first + v) (+)= sum over all items o and m of R(m, n, o) P(m, v, o),
// P a pair-layout array under the pair index made from the owned-orbital
// array R; the master writes the nv columns of the stored nbf-row matrix Y
// (accumulate: the stored columns plus the sum; otherwise overwritten)
// (timer "RmnoYnv").
void ri_sparse_contract_nv(const char* pData, const char* pIndex, const char* rData, const char* rIndex,
                           const char* Y, int first, int accumulate);

// ---- backward chain: new values written into the data entry of the earlier
// forward layout, under the forward index entries ----------------------------

// R(m, n; o) = sum over v of P(m, v; o) C(n, first + v): pair layout ->
// owned-orbital layout (timer "PmvoCnv").
void ri_sparse_tr_vo_no(const char* pData, const char* pIndex, const char* rData, const char* rIndex,
                        const char* coef, int first);
// Owned-orbital layout -> orbital layout: every process receives the parts
// of its own lists (timer "Pmno_sort").
void ri_sparse_return_orbitals(const char* ownedData, const char* ownedIndex, const char* localData,
                               const char* localIndex);
// Orbital layout -> shell layout (timer "Pmon_sort"), in arena-sized batches.
void ri_sparse_sort_to_shells(const char* orbData, const char* orbIndex, const char* shellData,
                              const char* shellIndex);
// V(m, f, n') = sum over o of P(m, o; f) C(n', first + o): shell layout ->
// three-centre file data (timer "PmonCno").
void ri_sparse_tr_no_nn(const char* shellData, const char* shellIndex, const char* data3c, const char* index3c,
                        const char* coef, int first);

// ---- fitted exchange ------------------------------------------------------

// With W the packed inverse metric (first naux(naux+1)/2 doubles of metric)
// restricted to each item's auxiliary shells: P_o = -W_o R_o is written to
// the new entry pData (pair layout), E(o, v) = R_o(:, v) . P_o(:, v); the
// master writes E (nv x nv, (o, v) at o nv + v) when pairEnergies is not
// null and stores the sum of E at *energy (timer "EKoo").
void ri_sparse_exchange_energies(const char* rData, const char* pData, const char* pIndex, const char* metric,
                                 const char* pairEnergies, double* energy);
// G = -f1/2 d d^T + f2/2 sum_o P_o P_o^T (f1 = 0: the stored G plus the sum)
// written by the master to metricGrad (packed naux); P(m, v; o) := f2 (P +
// d_m [v = o]) in place; d the fitted density (naux doubles) (timer "PKoo").
void ri_sparse_gradient_densities(const char* pData, const char* pIndex, const char* metricGrad,
                                  const char* density, double f1, double f2);
// Packed K(n, n') = -sum over items o and m, m' of R(m, n, o) W(m, m')
// R(m', n', o) from the owned-orbital array, written by the master (timer
// "ri_FKnn").
void ri_FKnn(const char* rData, const char* rIndex, const char* metric, const char* K);

// ---- local MP2 kernels ----------------------------------------------------
//
// Atom-domain array (m v o): no, nitems, na, c2, aoff[na+1], off2[c2+1],
//   offsets[nitems+1], ids[nitems], acount, kcount, alist[nitems][na],
//   klist[nitems][c2]; data per item [function of the atoms of alist]
//   [auxiliary function of klist]. The columns of the square coefficient
//   matrix of the projected functions are grouped into atoms by aoff; a
//   (shell, atom) block is listed when its squared norm reaches thr^2.

// K(o, v) = sum over m, m' of R(m, v, o) W(m, m') R(m', v, o) over the
// auxiliary shells of o (0 for v not listed); the master writes the no x nv
// matrix and prints it ("Kvo:", one column per orbital) (timer "EKvo").
void ri_exchange_vo_diag(const char* rData, const char* rIndex, const char* metric, const char* K);
// Q(m, v, o) = sum over n of R(m, n, o) C(n, v) for the projected functions
// of the atoms listed for o: owned-orbital array -> atom-domain array; atom
// offsets (na + 1 ints) from the entry atomOffsets; prints the shell and
// atom patterns ("Kn:", "Kc:", "Kv:") (timer "RmnoCnn").
void ri_sparse_tr_no_vo_atoms(const char* outData, const char* outIndex, const char* inData, const char* inIndex,
                              const char* coef, const char* atomOffsets, int na, double thr);
// R(m, n, o) = sum over v of P(m, v, o) C(n, v), written over the data of
// the owned-orbital array; lists screened again with thr (timer "RmnoCnn").
void ri_sparse_tr_vo_no_atoms(const char* pData, const char* pIndex, const char* rData, const char* rIndex,
                              const char* coef, double thr);
// Y(n, v) = sum over all items o and m of R(m, n, o) P(m, v, o) over the
// (shell, atom) blocks of the items; the master writes the nbf x nbf matrix
// and prints it ("Ynv:") (timer "RmnoCnn").
void ri_sparse_contract_nv_atoms(const char* pData, const char* pIndex, const char* rData, const char* rIndex,
                                 const char* Y);
// Y(n, first + o) = sum over the owned shells of all processes, their
// functions f and the auxiliary functions m of (m|f n) P(m, f, o), P a
// shell-layout array over the three-centre file; the master writes columns
// first .. first + no - 1 and prints them (timer "RmnnCno").
void ri_sparse_contract_no(const char* pData, const char* pIndex, const char* data3c, const char* index3c,
                           const char* Y, int first, int no);

// ---- local MP2 pair blocks ------------------------------------------------
//
// Ordered pairs (j, k): j an orbital held here (in index order), k = 0 ..
// no-1. The pair domain D(j, k) is the union of the domains of j and k
// (virtual orbitals, or atoms whose projected functions form the domain);
// m(j, k) its number of functions. Pair arrays hold per pair an m x m block
// at the pair offset, element (a, b) at a m + b (a on j's side).
// Pair list (virtual domains): no, nitems, nv, ids[nitems], dcount[no],
//   dlist[no][nv], offsets[nitems no + 1].
// Projected pair list (atom domains): no, nitems, na, aoff[na+1], ids,
//   dcount[no], dlist[no][na], offsets[nitems no + 1], then nitems x no ints
//   reserved for the driver.
// Domain tables: no counts, then no rows of width ints (nv or na).
// Partner orbitals are replicated in batches that fit the free arena (the
// same on every process).

// K(j, k)_ab = sum over m of k's and m' of j's auxiliary lists of
// R(m, b, k) W(m, m') R(m', a, j) from a pair-layout R with virtual domains.
void ri_pair_exchange_virtuals(const char* pairArray, const char* pairList, const char* rData, const char* rIndex,
                               const char* metric, const char* domains);
// The same from an atom-domain R with atom domains; prints the owner and
// size tables ("kpo:", "mn:"), the domain pattern ("Kno:") and one line
// "io=%d, no=%d" per batch.
void ri_pair_exchange_atoms(const char* pairArray, const char* pairList, const char* rData, const char* rIndex,
                            const char* metric, const char* domains);
// Backwards from amplitude blocks T laid out by ri_pair_exchange_atoms from
// the same inputs, with T~ = 2T - T^T: pData (new, the layout of R) gets
// P(m', v, j) = sum over k and m of W(m, m') sum over b of R(m, b, k)
// T~(j, k)_vb (v in j's atoms within D(j, k)); the master writes packed
// Y = sum over the pairs of Z + Z^T, Z(m, m') = sum_ab R(m, b, k) T~_ab
// R(m', a, j).
void ri_pair_exchange_backtransform_atoms(const char* amplitudes, const char* pData, const char* rData,
                                          const char* rIndex, const char* Y, const char* metric,
                                          const char* domains);
