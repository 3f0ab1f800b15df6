// The scalar problem's solve inside the solver: one method's run, and
// the automatic choice between methods that calls it.
#pragma once

#include "solve.h"

namespace bvp::detail {

// A solve with the settings' own order and mesh (the problem and settings
// pass check()).
Result solveAsked(const Problem& given, const Settings& asked);

// With Settings::automatic: the order and mesh chosen from the scales of
// the coefficients, and another method tried where the first falls short.
Result solveChosen(const Problem& p, const Settings& asked);

// With Settings::between and a tolerance, r (solved by either) refined on
// until the values between the nodes meet the tolerance too, or marked
// Report::betweenShort where they cannot within maxPoints.
Result meetBetween(const Problem& p, const Settings& asked, Result r);

} // namespace bvp::detail
