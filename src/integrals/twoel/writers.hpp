// Two-electron integral front end and the writers of the stored stream
// (stream.hpp) for every form.
//
// Each writer is collective, works on the block pairs the plan gives its
// process (owner table; bra work only, every block pair is a partner), and
// leaves this process's entry in its store. thr: the integral threshold (a
// quartet is stored when its largest |value| exceeds it); thr2 = thr /
// (8 emax): the threshold of the primitive-pair lists and, in the block
// writers, of the contraction kernels.
//
// Counts: value counts and record counts of nproc + 1 int64 each (values
// first in the front end's block). On entry they hold the plan (this
// process's entry size is taken from its index); on return every process
// has its actual counts at its own index, and the master every process's
// and the totals at index nproc.
//
// Writers and their quartet sets (blocks: atoms or shell groups, as the
// owner table was planned):
//   int2e_store_write                 atoms, per contracted shell quartet,
//                                     tests est(ab) est(cd) > thr, plain
//   int2e_store_write_mode2           atoms, both orders, plain
//   int2e_store_write_general         atoms, per (la, lb, lc, ld) block of
//                                     all contractions, plain
//   int2e_store_write_general_shell   shell groups, per group quartet, plain
//   int2e_store_write_option          atoms, relativistic two-set values
//   int2e_store_write_option_shell    shell groups, relativistic values
//   int2e_store_write_complex         shell groups, complex two-component
//   int2e_magnetic_write              atoms, own estimates and plan, six
//                                     magnetic blocks per quartet
#pragma once

#include <cstdint>

struct Basis;

// Collective. Reads the Molecule and Basis records named, makes the
// estimates (master's store under est_name) and the plan, runs the writer
// chosen by four, storage and routine when entry names an integral entry,
// then the magnetic writer when magnetic names one, and prints the counts
// on the master. routine = 1 plans over shell groups for the writers that
// work on them (four != 0, or a generally contracted basis); the atom-block
// writers (plain, storage 2) always get an atom-pair plan.
void int2e_integrals_front(const char* molecule, const char* basis, const char* est_name, const char* entry,
                           const char* magnetic, int four, int storage, int routine, double thr);

void int2e_store_write(const char* name, const Basis* basis, const double* est, const int32_t* owner,
                       int64_t* values, int64_t* records, double thr, double thr2);
void int2e_store_write_mode2(const char* name, const Basis* basis, const double* est, const int32_t* owner,
                             int64_t* values, int64_t* records, double thr, double thr2);
void int2e_store_write_general(const char* name, const Basis* basis, const int32_t* owner, int64_t* values,
                               int64_t* records, double thr, double thr2);
// owner over shell groups; group_first: the group first-shell table (plan.hpp).
void int2e_store_write_general_shell(const char* name, const Basis* basis, const int32_t* owner,
                                     const int32_t* group_first, int64_t* values, int64_t* records, double thr,
                                     double thr2);
void int2e_store_write_option(const char* name, const Basis* basis, const int32_t* owner, int64_t* values,
                              int64_t* records, double thr, double thr2);
void int2e_store_write_option_shell(const char* name, const Basis* basis, const int32_t* owner,
                                    const int32_t* group_first, int64_t* values, int64_t* records, double thr,
                                    double thr2);
void int2e_store_write_complex(const char* name, const Basis* basis, const int32_t* owner,
                               const int32_t* group_first, int64_t* values, int64_t* records, double thr,
                               double thr2);
// Own estimates (int2e_pair_maxima; stored under est_name on the master
// when not null) and own atom plan. The entry is sized from a count of the
// quartets its process will compute, so values beyond their estimates never
// overflow it.
void int2e_magnetic_write(const char* name, const char* est_name, const Basis* basis, int64_t* values,
                          int64_t* records, double thr);
