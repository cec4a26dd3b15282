// The MCSCF input settings of the multiconfigurational references.
#include <cstdint>

#include "correlation/dispatch/dispatch.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

// Collects six integers in one array and the threshold in a separate double on the master, then
// broadcasts both so that each process returns equal settings. Slots pair by position: ints[4]
// becomes maxit and ints[5] becomes diag.
McscfSpaces corr_read_mcscf_spaces() {
  McscfSpaces m;
  int32_t ints[6] = {};
  double conv = 0.0;
  if (msg_master) {
    ints[0] = store_read_int("MCSCF.Nc");
    ints[1] = store_read_int("MCSCF.Nd");
    ints[2] = store_read_int("MCSCF.No");
    ints[3] = store_read_int("MCSCF.NCI");
    conv = store_read_double("MCSCF.conv");
    ints[4] = store_read_int("MCSCF.Niter");
    ints[5] = store_read_int("MCSCF.diag");
  }
  msg_op(ints, 6, MSG_INT, 0, 'b');
  msg_op(&conv, 1, MSG_DOUBLE, 0, 'b');
  m.nc = ints[0];
  m.nd = ints[1];
  m.no = ints[2];
  m.nci = ints[3];
  m.maxit = ints[4];
  m.diag = ints[5];
  m.conv = conv;
  return m;
}
