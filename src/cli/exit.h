// The command line's exit statuses, and the solver's statuses as them.
#pragma once

#include "status.h"

namespace bvp::cli {

// Exit statuses, also listed in --help and the README.
enum ExitStatus {
    exitSuccess = 0,
    exitFormula = 1,
    exitUsage = 2,
    exitNotFinite = 3,
    exitTolerance = 4,
    exitResources = 5,
    exitNewton = 6,
    exitExact = 7,
};

// A solve's status as the exit status it gives: the one place where the
// library's statuses become numbers.
int exitCodeOf(Status s);

} // namespace bvp::cli
