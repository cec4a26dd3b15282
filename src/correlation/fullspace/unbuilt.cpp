// Entries of the full-space family that no solver reaches.
#include "correlation/fullspace/fullspace.hpp"
#include "runtime/unbuilt.hpp"

// The parameters are unnamed because none is read. The body does nothing but pass the entry's own
// name to task_unbuilt, so no output array is ever written here.
void ook_bmp2_grad_s(double*, double*, double*, double*, double*, double*, const double*, const double*,
                     const double*, const double*, const double*, const double*, const double*, const double*,
                     const double*, int, int) {
  task_unbuilt("ook_bmp2_grad_s");
}

// Same pattern as above. The name is a plain string literal, so renaming the function means
// changing the literal too.
void ook_bmp2_resp_alt_s(double*, double*, const double*, const double*, const double*, const double*,
                         const double*, const double*, const double*, const double*, const double*, const double*,
                         const double*, const double*, int, int) {
  task_unbuilt("ook_bmp2_resp_alt_s");
}

// The long parameter list keeps the entry callable with its full signature. An implementation
// would replace the task_unbuilt call and give names to the arguments it uses.
void ook_bmp2c_resp_alt_s(double*, double*, double*, double*, const double*, const double*, const double*,
                          const double*, const double*, const double*, const double*, const double*, const double*,
                          const double*, const double*, const double*, const double*, const double*, const double*,
                          const double*, const double*, const double*, const double*, const double*, const double*,
                          const double*, const double*, const double*, const double*, const double*, const double*,
                          const double*, const double*, const double*, const double*, const double*, int, int,
                          int) {
  task_unbuilt("ook_bmp2c_resp_alt_s");
}
