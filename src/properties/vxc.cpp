#include "properties/properties.hpp"

// The VXC task has nothing to compute beyond the input set-up.
void prop_vxc_task() {}
