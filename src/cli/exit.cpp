#include "exit.h"

namespace bvp::cli {

int exitCodeOf(Status s) {
    switch (s) {
    case Status::solved: return exitSuccess;
    case Status::notTreated: return exitUsage;
    case Status::notFinite: return exitNotFinite;
    case Status::toleranceNotMet: return exitTolerance;
    case Status::newtonFailed: return exitNewton;
    case Status::exactNotFinite: return exitExact;
    // Only a caller of the library stops a solve; an interrupted shell
    // run dies of its signal, which is 128 + SIGINT to the shell.
    case Status::cancelled: return 130;
    }
    return exitNotFinite;
}

} // namespace bvp::cli
