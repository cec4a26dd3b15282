// The Molecule record read with broadcast is identical on every process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "moldata/mol_input.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

// Head and arrays of a record in stored order, as one byte string.
std::vector<char> serialise(const Molecule* m) {
  std::vector<char> b;
  // Appends n raw bytes, so the result carries no padding or pointers and two records compare by
  // content alone.
  auto put = [&b](const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    b.insert(b.end(), c, c + n);
  };
  const size_t N = m->N, M = m->M;
  put(&m->radius, 8);
  // The eighth int is a constant zero. It adds the same four bytes on every process and cannot
  // cause a difference.
  const int head[8] = {m->point, m->N, m->alpha, m->beta, m->M, m->first_atoms, m->reserved, 0};
  put(head, sizeof head);
  put(m->Z, 4 * N);
  put(m->xyz, 24 * N);
  put(m->charge, 8 * N);
  put(m->exponent, 8 * N);
  put(m->normalisation, 8 * N);
  put(m->mass, 8 * N);
  put(m->frag_charge, 4 * (M + 1));
  put(m->frag_mult, 4 * (M + 1));
  put(m->frag_alpha, 4 * M);
  put(m->frag_beta, 4 * M);
  put(m->fragment, 4 * N);
  put(m->list_len, 8 * M);
  // Rows are copied through their pointers. The pointer values themselves stay out, since they may
  // differ between processes that hold equal records.
  for (size_t f = 0; f < M; ++f) put(m->lists[f], 4 * N);
  put(m->set_names, 32 * N);
  put(m->type_names, 32 * N);
  put(m->set_index, 4 * N);
  put(m->zmat, 60 * N);
  put(m->k, 128 * N);
  return b;
}

TEST(MolRecordMpi, BroadcastRecordIdenticalEverywhere) {
  test_runtime_init();
  if (msg_master) {
    const int point = 0;
    store_write("point", 0, &point, 4);
    const std::string path = test_temp_file(
        "$molecule radius=4.0 charge=1 mult=2\n cartesian\n set=sto-3g\n"
        "  8 0.0 0.0 0.1173 type=OW k=2,3\n  1 0.0 0.7572 -0.4692\n  1 0.0 -0.7572 -0.4692\n /\n"
        " set=6-31g\n  7 2.1 -1.5 2.25 mass=15.0001\n  1 2.5 -1.1 2.0 type=H1\n  1 1.9 -1.9 2.6\n"
        "  1 2.3 -1.0 3.0\n$end\n");
    ASSERT_EQ(mol_read("MolB", path.c_str(), "molecule", 1, 0), 0);
    unlink(path.c_str());
  }
  // Taken before the read, so that the check after mem_free shows the whole record was given back.
  const int64_t left = mem_left();
  Molecule* m = mol_record_read(1, "MolB");
  EXPECT_EQ(m->N, 7);
  EXPECT_EQ(m->M, 2);
  // list_len holds a pair per fragment: own atoms, then own atoms plus neighbours. Entry 1 belongs
  // to fragment 0, whose 3 atoms and 4 neighbours make 7.
  EXPECT_EQ(m->list_len[1], 7);  // the radius reaches the other fragment
  std::vector<char> mine = serialise(m);
  mem_free(m);
  EXPECT_EQ(mem_left(), left);

  // The master's bytes to everyone, compared with each process's own.
  int size = static_cast<int>(mine.size());
  // The length goes first: the second broadcast needs the same count on every process.
  msg_op(&size, 1, MSG_INT, 0, 'b');
  ASSERT_EQ(size, static_cast<int>(mine.size()));
  // The copy gives the buffer its size everywhere and its content on rank 0. The broadcast then
  // overwrites it on the other ranks, while mine stays as read.
  std::vector<char> master = mine;
  msg_op(master.data(), size, MSG_BYTE, 0, 'b');
  EXPECT_EQ(std::memcmp(master.data(), mine.data(), mine.size()), 0) << "rank " << msg_rank;
}

}  // namespace
