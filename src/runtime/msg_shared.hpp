// Memory that all processes of a run see, when they all run on one node:
// an array of doubles at the same place in every process, and counters from
// which the processes claim units of work one at a time, so that a faster
// process takes more of them (a static deal makes every process wait for the
// slowest one at the end of a pass).
//
// The memory is POSIX shared memory (shm_open) that the master makes and
// every process maps, collectively, on first use; the names are unlinked as
// soon as all have mapped them, and msg_finalize unmaps the segments. A
// process alone takes private memory instead (nothing in /dev/shm). When
// the processes span several nodes (a process cannot map the master's
// first segment, or finds other contents there), or sharing is switched off
// with msg_shared_set_enabled, msg_shared_ready is false and the callers keep
// their static deal.
#pragma once

#include <cstdint>

// True when there is more than one process, sharing is switched on and
// every process of the run shares one node's memory; the same answer on
// every process. Collective on the first call that gets past the first two
// conditions (as is msg_shared_claims).
bool msg_shared_ready();

// The same without the first condition: a process alone shares memory with
// itself. For the passes that claim units of work and sum each unit's part
// apart, in unit order: they take that path with one process too, so that
// their sums are the same at every process count. The shared array, the
// claims and msg_shared_add_slots need this one; msg_shared_sum needs
// msg_shared_ready().
bool msg_shared_claims();

// Switches the shared paths on (the default) or off. Every process must make
// the same call at the same point; for tests that reach the callers' static
// paths on one node.
void msg_shared_set_enabled(bool on);

// Collective, needs msg_shared_claims(): an array of at least n doubles, the
// same memory on every process (not owned by the caller). Its contents stay
// while later calls ask for no more than its size; a larger request extends
// it in place where the addresses reserved for it allow (same address,
// contents kept, and the pages each process has touched stay mapped, which
// spares it a fault per page) and replaces it otherwise (contents lost; a
// caller counts on neither). Writers and readers keep to one rule: a
// process writes only after every process is done with what it read or
// wrote there before, i.e. after a collective that waits for all (a sum
// onto a node, a barrier, msg_shared_claim_round), and reads what others
// wrote only after such a collective that follows the writes. A call that
// makes a new array waits for every process, so each may write into the new
// array at once.
double* msg_shared_doubles(int64_t n);

// Calls of msg_shared_doubles so far (the same on every process). Every
// user takes the array from msg_shared_doubles before it writes there, so a
// user that kept contents in the array knows them intact while the count
// has not moved since its own call.
int64_t msg_shared_generation();

// Collective, needs msg_shared_claims(): starts a round of claims and returns
// its counter, at 0. Holds one barrier, so it also publishes what any process
// wrote into the shared array before it. Rounds alternate between two
// counters: the master resets the next round's counter once every process
// has left the previous round, so no claim of an old round can reach a new
// one.
int64_t* msg_shared_claim_round();

// The next `count` units of the round, returned as the first of them: the
// units 0, 1, 2, ... go over all processes together, each to exactly one
// claim (an atomic fetch-and-add on the node-shared counter). Not
// collective; a process stops claiming once it gets a value past the round's
// units.
int64_t msg_shared_claim(int64_t* counter, int64_t count = 1);

// The units claimed so far in the round (they may grow at any moment).
int64_t msg_shared_peek(const int64_t* counter);

// Collective, needs msg_shared_ready(): x (n doubles on every process)
// summed element-wise into node's x; the other processes' x are unchanged.
// Each process copies its x into its own slot of a node-shared array (a
// segment of its own, kept between calls, so it leaves msg_shared_doubles
// alone), and after a barrier each adds up one slice of the elements over
// the slots in rank order 0 .. P-1, into node's slot; node copies the sums
// out after a second barrier. Every element is thus summed in the same order
// in every run with P processes, as an MPI reduction in fixed chunks is, but
// the processes share the additions and no partial result passes through
// messages: a sum of a packed 321 x 321 matrix over 8 processes took 0.1 to
// 0.3 ms this way against 2 to 10 ms as MPI reductions of 64 KiB chunks.
void msg_shared_sum(double* x, int64_t n, int node);

// Collective, needs msg_shared_claims(), after every process has written
// its slots of the shared array: a barrier, then each process adds up an
// even run of the n elements over the `count` slots (slot doubles apart from
// slots, n <= slot) in slot order, from zero, and adds that run onto its own
// x. The caller keeps x zero elsewhere (or holds there what only one process
// adds), so that a sum of x onto a node joins the runs exactly; each element
// is then summed in the same order whichever process claimed which slot and
// whatever the number of processes.
void msg_shared_add_slots(const double* slots, int64_t slot, int64_t count, int64_t n, double* x);

// Unmaps this process's shared segments (not collective); msg_finalize calls
// it before MPI_Finalize. Nothing happens when none were made.
void msg_shared_close();
