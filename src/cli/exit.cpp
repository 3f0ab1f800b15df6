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
    }
    return exitNotFinite;
}

} // namespace bvp::cli
