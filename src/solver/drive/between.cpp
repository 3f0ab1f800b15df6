// Values between the nodes held to the tolerance that the nodes meet: the
// interpolant's own error and what the error of y' at the nodes adds
// through it can be far above the nodes' estimate on a coarse grid that
// extrapolation let meet the tolerance, so the grid is refined on until
// they meet it as well.
#include <cmath>

#include "accuracy.h"
#include "between.h"
#include "scalar_drive.h"
#include "slope.h"

namespace bvp::detail {

namespace {

// The largest estimate at those points against y's target (y' scaled to
// it with Settings::derivative): NaN where a point inside the interval has
// none, which no tolerance is met by. Points outside it have no value to
// meet anything.
double worstBetween(const Problem& p, const Settings& s, const Result& r) {
    const Solution& sol = r.solution;
    const std::vector<double> at = askedPoints(s, sol.x);
    Sampled v = sample(r, at);
    if (v.estimate.size() != at.size()) return NAN;
    double scale = 1;
    if (s.derivative) scale = slopeScale({s.tol, s.rtol, s.maxPoints, nullptr}, sol.values, sol.yp);
    const double lo = std::fmin(p.lb, p.rb), hi = std::fmax(p.lb, p.rb);
    double worst = 0;
    for (size_t k = 0; k < at.size(); ++k) {
        if (!(at[k] >= lo && at[k] <= hi)) continue;
        double e = v.estimate[k];
        if (s.derivative && k < v.slopeEstimate.size()) e = largerMagnitude(e, v.slopeEstimate[k] * scale);
        if (std::isnan(e)) return NAN;
        worst = std::fmax(worst, e);
    }
    return worst;
}

} // namespace

Result meetBetween(const Problem& p, const Settings& asked, Result r) {
    if (r.solution.y.empty()) return r;
    return refineBetween(
        asked, std::move(r), [&](const Result& q) { return worstBetween(p, asked, q); },
        [&](const Settings& s, const Result&) {
            return check(p, s) ? std::optional<Result>(solveAsked(p, s)) : std::nullopt;
        },
        6, 8);
}

} // namespace bvp::detail
