// The rows of a three-point system and its ends: every problem kind (the
// linear equation on any mesh, a Newton step of a nonlinear one) hands its
// rows to solveRows() (tridiag.h) with the two end conditions.
//
// The system has a row for every node i = 0 .. M:
//     p[i]*y[i-1] + c[i]*y[i] + n[i]*y[i+1] = e[i].
// Rows 1 .. M-1 come from the equation at the interior nodes. An end that
// gives a value fixes y there and needs no row; an end that gives a slope or
// a Robin condition takes the equation at the end node itself, whose
// neighbour outside the interval (the ghost node, one step beyond the end)
// is eliminated with the central difference of the condition. The ghost
// node keeps the difference formulas symmetric, so the error still expands
// in even powers of the step, as it does inside.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "grid.h"
#include "numbers.h"
#include "problem.h"

namespace bvp::detail {

// One row: p*y[i-1] + c*y[i] + n*y[i+1] = e.
struct Row {
    double p, c, n, e;
};

// A source gives rows i = 1 .. M-1 a block at a time, two blocks in flight
// (buffers 0 and 1): load(i0, buffer) takes the block of rows from i0 and
// returns its size, evaluateStep(k, n, buffer) for k = 0 .. steps()-1
// computes it, rows(buffer) shows it. sweep() runs slices of the
// elimination of one block between the steps of the next: the elimination
// is a chain of dependent divisions that leaves the processor's units
// mostly idle, and out-of-order execution runs the independent evaluation
// beside it. A source with nothing to overlap has one step.
// A source whose rows can be refined (polish()) gives besides them, where
// it can, k = (n - p)/2 and the row sum s = p + c + n made from the
// coefficients themselves (b h and 2 c h^2 on the uniform grid), not from
// the rounded p, c and n, whose sums lose the small terms to cancellation.
struct RowBlock {
    const double *p, *c, *n, *e;
    const double *k = nullptr, *s = nullptr;
};


// The row at an end node when the condition there is not a value: the
// equation's own row `eq` at that node, with the ghost neighbour y[-1] (or
// y[M+1]) = y[1] - 2h(r - p*y[0])/q (or y[M-1] + 2h(r - p*y[M])/q) put in.
// h is the signed step to the neighbour inside, so y' stays dy/dx whichever
// way the interval runs. Multiplied through by q, so that a tiny q (an end
// that nearly gives a value) makes no infinity.
// A periodic end keeps the equation's row: its p multiplies y[M-1] across
// the seam.
inline Row leftEndRow(const Row& eq, EndCondition end, double h) {
    if (end.periodic) return eq;
    return {0, end.q * eq.c + 2 * h * end.p * eq.p, end.q * (eq.n + eq.p),
            end.q * eq.e + 2 * h * end.r * eq.p};
}
inline Row rightEndRow(const Row& eq, EndCondition end, double h) {
    return {end.q * (eq.p + eq.n), end.q * eq.c - 2 * h * end.p * eq.n, 0,
            end.q * eq.e - 2 * h * end.r * eq.n};
}

// The equation's row at an end node with step h: the limit form's at a
// singular end, in the scale of the uniform rows (times 2h^2), else `eq`.
inline Row endEquation(const Row& eq, EndCondition end, double h) {
    if (!end.limit) return eq;
    return {2 * end.A2 - end.A1 * h, -4 * end.A2 + 2 * end.A0 * (h * h), 2 * end.A2 + end.A1 * h,
            2 * end.E * (h * h)};
}

inline double negligiblePivot(uint64_t M) { return 8 * DBL_EPSILON * static_cast<double>(M + 1); }

// What the caller of a solve may do between the elimination and the
// substitution. wanted(outcome), once the rows are eliminated, says
// whether the solution is needed at all (a Newton trial that does not
// reduce the residual is dropped unsolved); solved(i, v) sees each value
// of the solution as the substitution makes it, in any order, so that a
// pass over the solution can ride along with the substitution's.
struct WholeSolution {
    bool wanted(const SweepOutcome&) { return true; }
    void solved(uint64_t, double) {}
};


// The solution of a solve made whole (by interchanges, or cyclic), offered
// to `finish` as the substitution of sweep() offers it.
template <class Finish>
void offer(Finish& finish, const SweepOutcome& out, const double* y, uint64_t M) {
    if (finish.wanted(out))
        for (uint64_t i = 0; i <= M; ++i) finish.solved(i, y[i]);
}

} // namespace bvp::detail
