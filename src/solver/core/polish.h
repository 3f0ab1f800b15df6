// Iterative refinement of a solution of the rows, its residual taken in
// difference form.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "cyclic.h"

namespace bvp::detail {

// What the residual of an end row needs beyond the row: its sum (see
// RowBlock), with the condition put in, and at a periodic seam its k.
struct RowParts {
    double k = 0, s = 0;
};

// The residual of y in one row, e - (p y[i-1] + c y[i] + n y[i+1]), in
// difference form: with D+ = y[i+1] - y[i], D- = y[i-1] - y[i] and
// m = (p + n)/2 it is e - (m (D+ + D-) + k (D+ - D-) + s y[i]). Where y is
// smooth the differences are exact (their ends lie within a factor 2),
// and so is D+ + D-, the second difference, whose terms nearly cancel;
// what is left to round is each term's own product, at the size of the
// equation's terms times h^2. The rows as given would lose eps |c| |y|
// instead, which against the h^2 of those terms grows as the square of the
// points. An end row has no neighbour on one side: its D there is 0, and k
// is +-m.
inline double residualOf(double p, double n, double k, double s, double e, double below, double at, double above) {
    double up = above - at, down = below - at;
    return e - (0.5 * (p + n) * (up + down) + k * (up - down) + s * at);
}

// The rows of another source with their right-hand sides replaced by the
// residuals of y (M + 1 values, y[M] = y[0] across a periodic seam) in them.
template <class Source>
class ResidualRows {
public:
    ResidualRows(Source& src, const double* y) : src(src), y(y) {}
    unsigned steps() const { return src.steps(); }
    unsigned load(uint64_t i0, int buffer) {
        from[buffer] = i0;
        unsigned n = src.load(i0, buffer);
        if (r[buffer].size() < n) r[buffer].resize(n);
        return n;
    }
    void evaluateStep(unsigned k, unsigned n, int buffer) {
        src.evaluateStep(k, n, buffer);
        if (k + 1 < src.steps()) return;
        RowBlock b = src.rows(buffer);
        if (r[buffer].size() < n) r[buffer].resize(n);
        double* out = r[buffer].data();
        for (unsigned j = 0; j < n; ++j) {
            const double* at = y + from[buffer] + j;
            double half = b.k ? b.k[j] : 0.5 * (b.n[j] - b.p[j]);
            double sum = b.s ? b.s[j] : b.p[j] + b.c[j] + b.n[j];
            out[j] = residualOf(b.p[j], b.n[j], half, sum, b.e[j], at[-1], at[0], at[1]);
        }
    }
    RowBlock rows(int buffer) const {
        RowBlock b = src.rows(buffer);
        b.e = r[buffer].data();
        return b;
    }

private:
    Source& src;
    const double* y;
    uint64_t from[2] = {0, 0};
    std::vector<double> r[2];
};

// Refines y, the solution of the rows by `how` (what solveRows returned),
// by iterative refinement: the residual in difference form (residualOf),
// the correction from the same elimination, until the corrections stop
// falling. The elimination's rows carry the rounding of p + c + n, which
// changes the problem by eps |c| against the h^2 c it should hold: the
// unrefined solution's rounding error grows as the square of the points.
// The residual does not carry it, so the corrections converge (at the rate
// of that change, eps times the square of the points) to the solution of
// the rows in their exact form, whose rounding error is about eps times
// the problem's own condition, on any grid. Returns the passes made.
template <class Source>
int polish(Source& src, uint64_t M, EndCondition leftEnd, const Row& left, RowParts leftParts,
           EndCondition rightEnd, const Row& right, RowParts rightParts, const SweepOutcome& how, double* y) {
    if (how.singular) return 0;
    double largest = 0;
    for (uint64_t i = 0; i <= M; ++i) largest = largerMagnitude(largest, y[i]);
    if (!std::isfinite(largest) || largest == 0) return 0;
    // A value end's correction is 0.
    const EndCondition l0 = leftEnd.givesValue() ? EndCondition::value(0) : leftEnd,
                       r0 = rightEnd.givesValue() ? EndCondition::value(0) : rightEnd;
    std::vector<double> d(M + 1), scratch(M);
    double last = INFINITY;
    int passes = 0;
    for (; passes < 6; ++passes) {
        Row lr = left, rr = right;
        if (leftEnd.periodic)
            lr.e = residualOf(left.p, left.n, leftParts.k, leftParts.s, left.e, y[M - 1], y[0], y[1]);
        else if (!leftEnd.givesValue())
            lr.e = residualOf(0, left.n, 0.5 * left.n, leftParts.s, left.e, y[0], y[0], y[1]);
        if (!rightEnd.givesValue() && !rightEnd.periodic)
            rr.e = residualOf(right.p, 0, -0.5 * right.p, rightParts.s, right.e, y[M - 1], y[M], y[M]);
        ResidualRows<Source> rows(src, y);
        if (leftEnd.periodic) solveCyclic(rows, M, lr, d.data());
        else if (how.pivoted) solvePivoted(rows, M, l0, lr, r0, rr, d.data(), false);
        else sweep(rows, M, l0, lr, r0, rr, d.data(), scratch.data());
        double size = 0;
        for (uint64_t i = 0; i <= M; ++i) size = largerMagnitude(size, d[i]);
        // A correction that did not fall is rounding (or a divergence, where
        // the grid is so fine that the rows' own change is of order 1), and
        // one within two units in the last place of the largest value
        // changes nothing a tolerance can ask for: the values before it are
        // kept, so a grid that the elimination already solved to rounding
        // keeps its values as they were.
        if (!(size < last) || size <= 2 * DBL_EPSILON * largest) break;
        for (uint64_t i = 0; i <= M; ++i) y[i] += d[i];
        if (leftEnd.givesValue()) y[0] = leftEnd.fixed();
        if (rightEnd.givesValue()) y[M] = rightEnd.fixed();
        if (leftEnd.periodic) y[M] = y[0];
        // The next correction is about this one times the rate, which the
        // first pass sees as its correction against y (the error it
        // removed came from that rate acting on y) and later ones as the
        // fall from the one before; one that would be below the values' own
        // rounding is not worth its pass.
        double rate = passes == 0 ? 16 * size / largest : size / last;
        if (rate * size <= DBL_EPSILON * largest) {
            ++passes;
            break;
        }
        last = size;
    }
    return passes;
}

} // namespace bvp::detail
