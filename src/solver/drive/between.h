// Values between the nodes held to the tolerance the nodes meet, for
// scalar problems and systems alike: the grid refined on (the method kept)
// until the values at the points asked for meet it too.
#pragma once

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

// The settings of the next, finer solve: the same method (the one a choice
// made, where it made one) on twice the intervals, an adaptive mesh
// starting from the last one halved.
template <class R>
Settings finerThan(const Settings& asked, const R& r) {
    Settings s = asked;
    const Choice& c = r.report.choice;
    if (s.automatic) {
        s.automatic = false;
        s.order = c.order;
        s.adaptive = c.adaptive;
    }
    const auto& sol = r.solution;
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

// With Settings::between and a tolerance, r (a solve that met it at the
// nodes) solved again on twice the intervals until worst(r), the largest
// estimate at the points asked for, meets it too; Report::betweenShort,
// status toleranceNotMet and the last r where solveFiner (nullopt: the
// settings fail check()) cannot give a finer one that meets it at the
// nodes within maxPoints.
template <class R, class Worst, class SolveFiner>
R refineBetween(const Settings& asked, R r, Worst worst, SolveFiner solveFiner) {
    if (!asked.between || !asked.refine() || r.report.status != Status::solved) return r;
    for (;;) {
        Report& rep = r.report;
        const Tolerance t{asked.tol, asked.rtol, asked.maxPoints, nullptr};
        const double target = targetFor(t, r.solution.values);
        rep.betweenEstimate = worst(r);
        if (rep.betweenEstimate <= target) return r;
        Settings s = finerThan(asked, r);
        std::optional<R> finer;
        if (s.points <= s.maxPoints) finer = solveFiner(s);
        // A finer solve that met the tolerance at more nodes is the next
        // candidate; anything else leaves the last one, short between them.
        if (!finer || finer->report.status != Status::solved ||
            finer->solution.values.points() <= r.solution.values.points()) {
            rep.betweenShort = true;
            rep.status = Status::toleranceNotMet;
            return r;
        }
        // What the choice chose and tried stays what it was.
        finer->report.choice = rep.choice;
        r = std::move(*finer);
    }
}

} // namespace bvp::detail
