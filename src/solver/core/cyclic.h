// The cyclic system of periodic ends, by the Sherman-Morrison correction
// of two open solves.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "fallback.h"

namespace bvp::detail {

// Rows i0 .. last-1 of another source, with their right-hand sides
// replaced by zeros when `homogeneous`: the tridiagonal part of a cyclic
// system, for the two solves of its Sherman-Morrison correction.
template <class Source>
class RowsBefore {
public:
    RowsBefore(Source& src, uint64_t last, bool homogeneous) : src(src), last(last), homogeneous(homogeneous) {}
    unsigned steps() const { return src.steps(); }
    unsigned load(uint64_t i0, int buffer) {
        unsigned n = src.load(i0, buffer);
        if (homogeneous && zeros.size() < n) zeros.assign(n, 0.0);
        return static_cast<unsigned>(std::min<uint64_t>(n, last - i0));
    }
    void evaluateStep(unsigned k, unsigned n, int buffer) { src.evaluateStep(k, n, buffer); }
    RowBlock rows(int buffer) const {
        RowBlock r = src.rows(buffer);
        if (homogeneous) r.e = zeros.data();
        return r;
    }

private:
    Source& src;
    uint64_t last;
    bool homogeneous;
    std::vector<double> zeros;
};


// The cyclic system of a periodic problem: unknowns y[0] .. y[M-1] (y[M]
// is y[0]), row 0 the equation at the seam with its p multiplying y[M-1],
// rows 1 .. M-1 from the source, the last one's n multiplying y[0]. The
// two corners make it A + u v^T with A tridiagonal (Sherman-Morrison):
// with g = -c[0], A's first diagonal is c[0] - g and its last
// c[M-1] - p[0] n[M-1] / g, u = (g, 0, .., n[M-1]), v = (1, 0, .., p[0]/g);
// the sweep solves A x = e and A z = u, and y = x - (v.x / (1 + v.z)) z.
// Needs M >= 3; y gets M + 1 values.
template <class Source>
SweepOutcome solveCyclic(Source& src, uint64_t M, const Row& first, double* y) {
    Row last;
    {
        src.load(M - 1, 0);
        for (unsigned k = 0; k < src.steps(); ++k) src.evaluateStep(k, 1, 0);
        RowBlock r = src.rows(0);
        last = {r.p[0], r.c[0], r.n[0], r.e[0]};
    }
    const double g = first.c != 0 ? -first.c : -1, corner = first.p, below = last.n;
    const EndCondition open = EndCondition::slope(0);
    Row l{0, first.c - g, first.n, first.e}, r{last.p, last.c - corner * below / g, 0, last.e};
    std::vector<double> z(M), scratch(M);
    RowsBefore<Source> rows(src, M - 1, false), zero(src, M - 1, true);
    SweepOutcome out = solveOpenRows(rows, M - 1, open, l, open, r, y, scratch.data());
    SweepOutcome second = solveOpenRows(zero, M - 1, open, {0, l.c, l.n, g}, open, {r.p, r.c, 0, below}, z.data(),
                                        scratch.data());
    double ratio = corner / g, den = 1 + z[0] + ratio * z[M - 1];
    double f = (y[0] + ratio * y[M - 1]) / den;
    for (uint64_t i = 0; i < M; ++i) y[i] -= f * z[i];
    y[M] = y[0];
    if (!out.singular && second.singular) out.singular = true, out.row = second.row;
    // A vanishing 1 + v.z is the cyclic system's own singularity (a
    // constant solves y'' = 0 with periodic ends).
    double size = 1 + std::fabs(z[0]) + std::fabs(ratio * z[M - 1]);
    if (!out.singular && !(std::fabs(den) > negligiblePivot(M) * size)) out.singular = true, out.row = 0;
    out.growth = std::fmax(out.growth, second.growth);
    return out;
}

} // namespace bvp::detail
