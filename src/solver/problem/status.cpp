/*
 * Maps each way a solve can end to a string literal spelled like its enumerator, so callers never
 * free it.
 */
#include "status.h"

namespace bvp {

const char* statusName(Status s) {
    switch (s) {
    case Status::solved: return "solved";
    case Status::notTreated: return "notTreated";
    case Status::notFinite: return "notFinite";
    case Status::toleranceNotMet: return "toleranceNotMet";
    case Status::newtonFailed: return "newtonFailed";
    case Status::exactNotFinite: return "exactNotFinite";
    case Status::cancelled: return "cancelled";
    }
    // Reached only by a value outside the enumerators; without a default label, compilers can warn
    // of a missing case.
    return "unknown";
}

} // namespace bvp
