// The steps of a continuation in one parameter, for scalar problems and
// systems alike: the caller solves at each value, keeps what it solved
// and starts the next solve from it.
#pragma once

#include <algorithm>
#include <cmath>

#include "accuracy.h"
#include "nextmesh.h"
#include "settings.h"

namespace bvp::detail {

struct Walk {
    double reached = NAN;  // the last value solved; NaN: not even `from`
    bool folded = false;   // the values past it all failed, down to the least step
};

// The Newton iterations of a solve that set the next step: those of its
// first grid, or of the grid where Newton failed (a Report, scalar or
// system).
template <class Rep>
unsigned stepIterations(const Rep& r) {
    if (r.failure == Rep::Failure::newton) return r.failed->newton.iterations;
    return r.grids.empty() ? 0 : r.grids[0].second.iterations;
}

// The first grid of a refinement: at least leastAdaptiveIntervals
// intervals, except on a uniform grid where maxPoints cannot hold that
// grid's halvings for its order and the estimate: there the largest grid
// of the halvings below it whose estimate fits, and at least the points
// given (which check() has let through).
inline unsigned refiningStart(const Settings& s) {
    unsigned first = std::max(s.points, leastAdaptiveIntervals - 1);
    if (!s.adaptive)
        while (first > s.points && halved(first, size_t(s.order / 2)) > s.maxPoints) first = (first - 1) / 2;
    return std::max(first, s.points);
}

// The mesh or grid that resolved a value, where the next solve starts: a
// coarser one may not hold the sharper solution.
// With the automatic choice, whichever of the two the solve chose.
inline void startNextOn(Settings& s, const Values& v) {
    if ((s.adaptive || s.automatic) && v.mesh.given()) s.startMesh = v.mesh.givenNodes();
    else if (!s.adaptive && s.refine() && halved(v.points()) <= s.maxPoints)
        s.points = std::max(s.points, (v.points() - 1) / 2);
}

// From `from` to `to`, in geometric steps when they have one sign and
// differ by more than a factor 10, else in arithmetic ones, starting at an
// eighth of the way; a step doubles after a solve of few Newton iterations
// and halves after a failure, down to a millionth of the way.
// solveAt(value) returns whether it solved there, and with how many Newton
// iterations.
template <class SolveAt>
Walk walkParameter(double from, double to, SolveAt solveAt) {
    Walk w;
    const bool geometric = from != 0 && to != 0 && (from > 0) == (to > 0) &&
                           (std::fabs(to / from) > 10 || std::fabs(to / from) < 0.1);
    const double t0 = geometric ? std::log(std::fabs(from)) : from, t1 = geometric ? std::log(std::fabs(to)) : to;
    auto valueAt = [&](double t) { return t == t1 ? to : t == t0 ? from : geometric ? std::copysign(std::exp(t), from) : t; };
    if (!solveAt(from).first) {
        w.folded = true;
        return w;
    }
    w.reached = from;
    double t = t0, dt = (t1 - t0) / 8;
    const double least = std::fabs(t1 - t0) * 1e-6;
    while (t != t1) {
        double next = (t1 - t) / dt <= 1 ? t1 : t + dt;
        auto [solved, iterations] = solveAt(valueAt(next));
        if (solved) {
            w.reached = valueAt(next);
            t = next;
            // An easy step: the next may be longer.
            if (iterations <= 5) dt *= 2;
            continue;
        }
        dt /= 2;
        if (std::fabs(dt) < least) {
            w.folded = true;
            break;
        }
    }
    return w;
}

} // namespace bvp::detail
