#include "stop_rules.h"

#include <cmath>

namespace bvp::detail {

bool MeshStops::stopsAt(double e, double previous, double best, double roundingLevel, int order) {
    if (e <= previous / std::ldexp(1.0, order - 1)) fellAtOrder = true;
    if (e < best / policy.betterBy) {
        strikes = 0;
        return false;
    }
    // Far worse than a best near the level of rounding: the best's digits
    // were rounding's, or a feature has come into view; either way this
    // refinement has nothing better to give.
    jump = e > policy.jumpFactor * best && best <= roundingLevel;
    return ++strikes == policy.strikeLimit || jump;
}

} // namespace bvp::detail
