// A system posed with --eq on the command line: read, checked, solved,
// written and reported.
#pragma once

#include "options.h"

namespace bvp::cli {

// Returns the exit status.
int runSystem(const Options& o);

} // namespace bvp::cli
