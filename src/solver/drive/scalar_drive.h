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

} // namespace bvp::detail
