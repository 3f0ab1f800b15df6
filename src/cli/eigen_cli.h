// bvp --eig: the eigenvalues by index, their estimates and eigenfunctions,
// worded and written by the command line.
#pragma once

#include "options.h"

namespace bvp::cli {

// Solves the eigenvalue problem the options pose, writes it and says what
// happened; returns the exit status.
int runEigen(const Options& o);

} // namespace bvp::cli
