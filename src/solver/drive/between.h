// Values between the nodes held to the tolerance the nodes meet, for
// scalar problems and systems alike: the grid refined on (the method kept)
// until the values at the points asked for meet it too.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "accuracy.h"
#include "settings.h"
#include "solver_report.h"

namespace bvp::detail {

// Where the values will be asked for: the settings' points, else the
// midpoint of every interval between the nodes x.
inline std::vector<double> askedPoints(const Settings& s, const std::vector<double>& x) {
    if (!s.at.empty()) return s.at;
    std::vector<double> mid;
    for (size_t i = 0; i + 1 < x.size(); ++i) mid.push_back(x[i] + (x[i + 1] - x[i]) / 2);
    return mid;
}

// The settings of the next, finer solve: the method a choice made, where
// it made one (at most mostOrder), else the one asked for, on 2^halvings
// times the intervals, an adaptive mesh starting from the last one halved
// as often.
template <class R>
Settings finerThan(const Settings& asked, const R& r, unsigned halvings = 1, int mostOrder = 8) {
    Settings s = asked;
    const Choice& c = r.report.choice;
    if (s.automatic) {
        s.automatic = false;
        s.order = std::min(c.order, mostOrder);
        s.adaptive = c.adaptive;
    }
    const auto& sol = r.solution;
    uint64_t points = sol.values.points();
    for (unsigned k = 0; k < halvings && points <= mostPoints; ++k) points = 2 * points + 1;
    s.points = points > mostPoints ? mostPoints + 1 : static_cast<unsigned>(points);
    if (s.adaptive && s.points <= s.maxPoints) {
        auto nodes = std::make_shared<std::vector<double>>(sol.x);
        for (unsigned k = 0; k < halvings; ++k) {
            std::vector<double> finer;
            finer.reserve(2 * nodes->size());
            for (size_t i = 0; i + 1 < nodes->size(); ++i) {
                finer.push_back((*nodes)[i]);
                finer.push_back((*nodes)[i] + ((*nodes)[i + 1] - (*nodes)[i]) / 2);
            }
            if (!nodes->empty()) finer.push_back(nodes->back());
            *nodes = std::move(finer);
        }
        s.startMesh = std::move(nodes);
        // r met the tolerance on its mesh, confirmed on that mesh's halving.
        s.startMeshConfirmed = true;
    }
    return s;
}

// How many halvings the interpolant's error needs to fall from `estimate`
// to `target`: it falls as the power `interpolantOrder` of the step, so
// once a solve falls short, the next one goes straight to about enough
// nodes, never below one halving.
inline unsigned halvingsFor(double estimate, double target, int interpolantOrder) {
    if (!(estimate > target) || !(target > 0) || !std::isfinite(estimate)) return 1;
    // Aimed at half the target, as the estimate's constant comes from the
    // coarser nodes and may still grow.
    const double k = std::ceil(std::log2(2 * estimate / target) / interpolantOrder);
    return static_cast<unsigned>(std::max(1.0, std::min(k, 16.0)));
}

// With Settings::between and a tolerance, r (a solve that met it at the
// nodes) solved again on twice the intervals until worst(r), the largest
// estimate at the points asked for, meets it too; Report::betweenShort,
// status toleranceNotMet and the last r where solveFiner(s, r) (nullopt: the
// settings fail check()) cannot give a finer one that meets it at the
// nodes within maxPoints.
// interpolantOrder is the power of the step that the interpolant's own
// error falls as (6 for a quintic Hermite), and mostOrder the highest order
// of the finer solves a choice made: where the interpolant meets the
// tolerance on the nodes a lower order needs, that order meets it at the
// nodes as well, on fewer halvings than a higher one (and if not, its
// refinement goes on until it does).
template <class R, class Worst, class SolveFiner>
R refineBetween(const Settings& asked, R r, Worst worst, SolveFiner solveFiner, int interpolantOrder,
                int mostOrder, const std::vector<unsigned>* relativeTo = nullptr) {
    if (!asked.between || !asked.refine() || r.report.status != Status::solved) return r;
    for (;;) {
        Report& rep = r.report;
        const Tolerance t{asked.tol, asked.rtol, asked.maxPoints, nullptr, relativeTo};
        const double target = targetFor(t, r.solution.values);
        rep.betweenEstimate = worst(r);
        if (rep.betweenEstimate <= target) return r;
        Settings s = finerThan(asked, r, halvingsFor(rep.betweenEstimate, target, interpolantOrder), mostOrder);
        std::optional<R> finer;
        if (s.points <= s.maxPoints) finer = solveFiner(s, r);
        // A finer solve that met the tolerance at more nodes is the next
        // candidate; anything else leaves the last one, short between them.
        if (!finer || finer->report.status != Status::solved ||
            finer->solution.values.points() <= r.solution.values.points()) {
            rep.betweenShort = true;
            rep.status = Status::toleranceNotMet;
            return r;
        }
        // What the choice chose and tried stays what it was, but for the
        // order the finer solve took.
        finer->report.choice = rep.choice;
        if (finer->report.choice.why != Choice::none) finer->report.choice.order = s.order;
        r = std::move(*finer);
    }
}

} // namespace bvp::detail
