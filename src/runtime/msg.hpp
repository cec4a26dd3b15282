// Message passing between the processes of a run, clocks and msg_abort.
//
// Every process runs the same program; rank 0 is the master, also in a run
// with one process. All exchanges go through msg_op on the world
// communicator with tag 0: a send, receive or broadcast as one message, a
// reduction in chunks of at most 65536 bytes (which fix the order of its
// sums for a given number of processes). A process that waits for an
// exchange polls for a few milliseconds (a fraction of one when it is short
// of cores) and then naps between polls, so that it leaves its core to the
// processes still working.
#pragma once

#include <csignal>
#include <cstdint>
#include <vector>

extern int msg_nproc;   // number of processes of the run (1 in a serial run)
extern int msg_rank;    // this process's rank, 0 .. msg_nproc - 1
extern int msg_master;  // 1 on rank 0, else 0

// Element type codes of msg_op.
enum MsgType : int { MSG_BYTE = 0, MSG_INT = 1, MSG_DOUBLE = 2, MSG_INT64 = 3 };

// Record written by msg_op op 'i'.
struct MsgStats {
  int32_t sent_msgs;
  int32_t recv_msgs;
  int64_t sent_kb;     // bytes sent / 1024, truncated
  int64_t recv_kb;
  double sent_cpu;     // CPU seconds spent in sending
  double recv_cpu;
};

// Starts the process group: MPI_Init, msg_nproc, msg_rank, msg_master, the
// wall-clock origin and a statistics reset.
void msg_start(int* argc, char*** argv);

// The number of processes msg_start found (1 without it). A process of a
// larger group may set msg_nproc to 1 for a while to run alone (tests do).
int msg_group_size();

// The one entry for every exchange: op 's' send to node, 'r' receive from
// node, 'b' broadcast from node, '+', '>', '<' element-wise sum, maximum,
// minimum with the result in node's buffer only, 'i' copy statistics into buf
// (a MsgStats), 0 (the value zero) reset statistics. Does nothing with one
// process. Collective for 'b', '+', '>', '<'.
void msg_op(void* buf, int n, int type, int node, int op);

// Nonblocking point-to-point transfers for large blocks: started with
// msg_start_send / msg_start_recv, completed together by msg_wait. A block
// moves as whole messages of up to 2^27 elements, so the transport can copy
// it in one piece while both sides go on computing. Sender and receiver must
// give the same n. The buffer of a send must stay unchanged, that of a
// receive untouched, until msg_wait returns.
// Same world communicator and tag as msg_op, so transfers between two
// processes arrive in the order they were started. Counted in the statistics
// as one message each. With one process nothing happens.
struct MsgPending {
  std::vector<std::intptr_t> requests;  // MPI request handles (msg.cpp)
};
void msg_start_send(const void* buf, int64_t n, int type, int node, MsgPending& pending);
void msg_start_recv(void* buf, int64_t n, int type, int node, MsgPending& pending);
void msg_wait(MsgPending& pending);  // completes every transfer in pending and empties it

void msg_barrier();              // MPI_Barrier, also with one process
double msg_wall_time();          // seconds since the wall-clock origin
[[noreturn]] void msg_abort();   // flushes stdout, ends every process with code 1
// msg_abort for a signal handler: async-signal-safe (write, nanosleep and
// _exit only; no MPI, no C library streams, no allocation). With several
// processes it gives the process manager a moment to pass on what was
// written, asks it to end the job with code 1 as MPI_Abort does, and ends
// this process with status 1; alone, or once msg_finalize has begun, it
// ends this process with status 1 at once.
[[noreturn]] void msg_signal_abort();
void msg_finalize();             // MPI_Finalize; the last exit handler
extern volatile std::sig_atomic_t msg_finalizing;  // set once msg_finalize has begun
void msg_report();               // collective; master prints the statistics
double timer_cpu_time();         // CPU seconds (user + system) of this process

// Thin MPI wrappers on the world communicator, tag 0.
void msg_mpi_init(int* argc, char*** argv);
void msg_mpi_size(int* n);
void msg_mpi_rank(int* r);
void msg_mpi_send(void* buf, int n, int type, int node);
void msg_mpi_recv(void* buf, int n, int type, int node);
void msg_mpi_bcast(void* buf, int n, int type, int root);
void msg_mpi_reduce(void* send, void* recv, int n, int type, int op, int root);
void msg_mpi_barrier();
void msg_mpi_finalize();
[[noreturn]] void msg_mpi_abort();
double msg_mpi_wtime();
