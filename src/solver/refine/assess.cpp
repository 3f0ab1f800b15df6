#include "assess.h"

#include <cfloat>
#include <cmath>

namespace bvp::detail {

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

bool worthAnotherMethod(const Report& rep) {
    if (rep.failure != Report::Failure::none || rep.status != Status::toleranceNotMet || rep.roundingDecides) return false;
    // Below the rounding of the values themselves no method meets it.
    if (rep.stop == Refined::unreachable && std::isfinite(rep.valuesRounding)) return false;
    return rep.stop == Refined::maxPoints || rep.stop == Refined::stalled || rep.stop == Refined::unsettled ||
           rep.stop == Refined::unreachable;
}

bool preferableRun(const Report& a, const Report& b) {
    // A verdict on the problem itself (no unique solution, none of its
    // digits determined) is the truth whatever else was tried.
    auto verdict = [](const Report& r) { return r.failure == Report::Failure::singular; };
    if (a.status == Status::solved || verdict(a)) return true;
    if (verdict(b) || a.failure != Report::Failure::none) return false;
    if (b.failure != Report::Failure::none) return true;
    return a.estimated && (!b.estimated || a.worstEstimate < b.worstEstimate);
}

void recordStop(Report& rep, const Refinement& r) {
    rep.stop = r.how;
    rep.finePoints = r.finePoints;
    rep.lastEstimate = r.lastEstimate;
    rep.previousEstimate = r.previousEstimate;
    rep.lastPoints = r.lastPoints;
    rep.previousPoints = r.previousPoints;
    rep.neededPoints = r.neededPoints;
    rep.roundingThere = r.roundingThere;
    rep.valuesRounding = r.valuesRounding;
    rep.rate = r.rate;
    rep.floorAt = r.floorAt;
    rep.meshes = r.meshes;
}

} // namespace bvp::detail
