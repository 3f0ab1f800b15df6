// What bvp does with its command line: read it, solve, print, and say what
// went wrong. main only sets up the streams and calls this.
#pragma once

#include <string>
#include <vector>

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

// args are the arguments after the program's name; returns the exit status.
int bvpMain(const std::vector<std::string>& args);

} // namespace bvp::cli
