// Values between the nodes held to the tolerance that the nodes meet: the
// interpolant's own error and what the error of y' at the nodes adds
// through it can be far above the nodes' estimate on a coarse grid that
// extrapolation let meet the tolerance, so the grid is refined on until
// they meet it as well.
#include <cmath>

#include "accuracy.h"
#include "scalar_drive.h"
#include "slope.h"

namespace bvp::detail {

namespace {

// Where the values will be asked for: the settings' points, else the
// midpoint of every interval.
std::vector<double> askedPoints(const Settings& s, const Solution& sol) {
    if (!s.at.empty()) return s.at;
    std::vector<double> mid;
    for (size_t i = 0; i + 1 < sol.x.size(); ++i) mid.push_back(sol.x[i] + (sol.x[i + 1] - sol.x[i]) / 2);
    return mid;
}

// The largest estimate at those points against y's target (y' scaled to
// it with Settings::derivative): NaN where a point inside the interval has
// none, which no tolerance is met by. Points outside it have no value to
// meet anything.
double worstBetween(const Problem& p, const Settings& s, const Result& r) {
    const Solution& sol = r.solution;
    const std::vector<double> at = askedPoints(s, sol);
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

// The settings of the next, finer solve: the same method (the one a choice
// made, where it made one) on twice the intervals, an adaptive mesh
// starting from the last one halved.
Settings finerThan(const Settings& asked, const Result& r) {
    Settings s = asked;
    const Choice& c = r.report.choice;
    if (s.automatic) {
        s.automatic = false;
        s.order = c.order;
        s.adaptive = c.adaptive;
    }
    const Solution& sol = r.solution;
    const uint64_t points = 2 * uint64_t(sol.values.points()) + 1;
    s.points = points > mostPoints ? mostPoints + 1 : static_cast<unsigned>(points);
    if (s.adaptive) {
        auto nodes = std::make_shared<std::vector<double>>();
        for (size_t i = 0; i + 1 < sol.x.size(); ++i) {
            nodes->push_back(sol.x[i]);
            nodes->push_back(sol.x[i] + (sol.x[i + 1] - sol.x[i]) / 2);
        }
        if (!sol.x.empty()) nodes->push_back(sol.x.back());
        s.startMesh = std::move(nodes);
    }
    return s;
}

} // namespace

Result meetBetween(const Problem& p, const Settings& asked, Result r) {
    if (!asked.between || !asked.refine() || r.report.status != Status::solved || r.solution.y.empty()) return r;
    for (;;) {
        Report& rep = r.report;
        const Tolerance t{asked.tol, asked.rtol, asked.maxPoints, nullptr};
        const double target = targetFor(t, r.solution.values);
        rep.betweenEstimate = worstBetween(p, asked, r);
        if (rep.betweenEstimate <= target) return r;
        Settings s = finerThan(asked, r);
        Result finer;
        if (s.points <= s.maxPoints && check(p, s)) finer = solveAsked(p, s);
        // A finer solve that met the tolerance at more nodes is the next
        // candidate; anything else leaves the last one, short between them.
        if (!(s.points <= s.maxPoints) || finer.report.status != Status::solved ||
            finer.solution.values.points() <= r.solution.values.points()) {
            rep.betweenShort = true;
            rep.status = Status::toleranceNotMet;
            return r;
        }
        // What the choice chose and tried stays what it was.
        finer.report.choice = rep.choice;
        r = std::move(finer);
    }
}

} // namespace bvp::detail
