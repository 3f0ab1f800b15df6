// An infinite end, for systems (and the scalar problems posed as systems):
// the interval cut off at a finite end, the condition at infinity taken
// there, and the cut-off doubled until the solution on the part both
// solved no longer changes by more than half the tolerance. Each cut-off
// is solved to a sixteenth of it, so that its estimate and the change,
// which the estimate then includes as the truncation's share, meet it
// together. Without a tolerance, the adaptive mesh's default is taken.
#pragma once

#include <functional>

#include "system.h"

namespace bvp::detail {

// The first cut-off's distance from the finite end (or, on (-inf, inf),
// from 0), and how many doublings are tried.
const double firstCutoff = 8;
const unsigned mostCutoffs = 13;

// p with an infinite lb or rb, solved by `finite` on growing cut-offs.
SystemResult solveOnCutoffs(const SystemProblem& p, const Settings& s,
                            const std::function<SystemResult(const SystemProblem&, const Settings&)>& finite);

} // namespace bvp::detail
