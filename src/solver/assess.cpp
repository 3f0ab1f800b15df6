#include "assess.h"

#include <cfloat>
#include <cmath>

namespace bvp {

Singular conditioningVerdict(bool singular, double sensitivity, double n, double inverseGrowth) {
    if (singular || (beyondScheme(sensitivity, n) && sensitivity * DBL_EPSILON >= 1)) return Singular::sensitive;
    if (inverseGrowth > AssessPolicy::growthLimit) return Singular::growing;
    return Singular::no;
}

void tallyTrueErrors(Report& rep) {
    rep.worstTrueError = largest(rep.trueError);
    bool any = false;
    for (unsigned i = 0; i < rep.trueError.size(); ++i) {
        double e = rep.trueError[i];
        if (!std::isfinite(e)) {
            ++rep.exactNotFinite;
        } else if (!any || e > rep.trueError[rep.worstTrueAt]) {
            rep.worstTrueAt = i;
            any = true;
        }
    }
}

Status statusOf(const Report& rep, bool refining, Refined how, bool estimateAsked) {
    // A failure to print values comes first, then a comparison that could
    // not be made, then what was asked of the estimate and the tolerance.
    if (rep.notFinite > 0) return Status::notFinite;
    if (rep.exactNotFinite > 0 && (!refining || how == Refined::met)) return Status::exactNotFinite;
    if (estimateAsked && !refining && !rep.estimated) return Status::notFinite;
    if (rep.roundingDecides) return Status::toleranceNotMet;
    if (!refining || how == Refined::met) return Status::solved;
    if (how == Refined::fineNotFinite) return Status::notFinite;
    return Status::toleranceNotMet;
}

} // namespace bvp
