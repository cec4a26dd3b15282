// Entries of the SCF engine that this build does not contain.
#include "runtime/unbuilt.hpp"
#include "scf/atom.hpp"
#include "scf/guess.hpp"
#include "scf/scf.hpp"
