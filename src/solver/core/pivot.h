// Gaussian elimination of the three-point rows with row interchanges,
// where the sweep is not safe, and the sensitivity of its solution: the
// part that sees the rows' source, the factors being factors.h's.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "condition.h"
#include "factors.h"
#include "rows.h"

namespace bvp {

// The rows 0 .. M of the system, evaluated once, into the factors' arrays
// (factors.rows() = M + 1) and their right-hand sides into rhs (M + 1
// values): an end that gives a value has the row 1 = value, one that does
// not the row `left` or `right`, and the source gives those between.
template <class Source>
void loadRows(Source& src, uint64_t M, EndCondition leftEnd, const Row& left, EndCondition rightEnd,
              const Row& right, PivotedFactors& factors, double* rhs) {
    double *dl = factors.lower(), *d = factors.diagonal(), *du = factors.upper();
    auto put = [&](uint64_t i, double p, double c, double n, double e) {
        if (i > 0) dl[i - 1] = p;
        d[i] = c;
        du[i] = n;
        rhs[i] = e;
    };
    if (leftEnd.givesValue()) put(0, 0, 1, 0, leftEnd.fixed());
    else put(0, 0, left.c, left.n, left.e);
    for (uint64_t i0 = 1; i0 < M;) {
        unsigned n = src.load(i0, 0);
        for (unsigned k = 0; k < src.steps(); ++k) src.evaluateStep(k, n, 0);
        RowBlock r = src.rows(0);
        for (unsigned j = 0; j < n; ++j) put(i0 + j, r.p[j], r.c[j], r.n[j], r.e[j]);
        i0 += n;
    }
    if (rightEnd.givesValue()) put(M, 0, 1, 0, rightEnd.fixed());
    else put(M, right.p, right.c, 0, right.e);
    du[M] = 0;
}

// How much the solution y of the rows (their factors `factors`) can change
// under relative perturbations of each row's entries, against max |y|: the
// componentwise condition || |A^-1| (|A| |y| + |r|) || / ||y||, in the
// largest value. Unlike the norm of A^-1, it stays small where the solution
// is itself as large as the rows make it, and is huge where a row's
// rounding decides it.
template <class Source>
double sensitivity(Source& src, uint64_t M, EndCondition leftEnd, const Row& left, EndCondition rightEnd,
                   const Row& right, const double* y, const PivotedFactors& factors) {
    const uint64_t N = M + 1;
    std::vector<double> g(N);
    g[0] = leftEnd.givesValue() ? 0 : std::fabs(left.c * y[0]) + std::fabs(left.n * y[1]) + std::fabs(left.e);
    g[M] = rightEnd.givesValue() ? 0 : std::fabs(right.p * y[M - 1]) + std::fabs(right.c * y[M]) + std::fabs(right.e);
    for (uint64_t i0 = 1; i0 < M;) {
        unsigned n = src.load(i0, 0);
        for (unsigned k = 0; k < src.steps(); ++k) src.evaluateStep(k, n, 0);
        RowBlock r = src.rows(0);
        for (unsigned j = 0; j < n; ++j) {
            uint64_t i = i0 + j;
            g[i] = std::fabs(r.p[j] * y[i - 1]) + std::fabs(r.c[j] * y[i]) + std::fabs(r.n[j] * y[i + 1]) +
                   std::fabs(r.e[j]);
        }
        i0 += n;
    }
    // || |A^-1| g ||_inf = || A^-1 G ||_inf = || G A^-T ||_1, G = diag(g).
    double worst = oneNormEstimate(
        N,
        [&](std::vector<double>& v) {
            factors.solveTransposed(v.data());
            for (uint64_t i = 0; i < N; ++i) v[i] *= g[i];
        },
        [&](std::vector<double>& v) {
            for (uint64_t i = 0; i < N; ++i) v[i] *= g[i];
            factors.solve(v.data());
        });
    double largest = 0;
    for (uint64_t i = 0; i < N; ++i) largest = std::fmax(largest, std::fabs(y[i]));
    return largest > 0 ? worst / largest : 0;
}

// The same system by Gaussian elimination with row interchanges (partial
// pivoting, which gives a second superdiagonal), for rows that the sweep
// cannot eliminate in order: a Robin end such as y + y' = 1 at the left
// makes the factors grow, and a pivot can vanish inside although the
// system is regular. The factors take four arrays of M + 1 doubles besides
// y (and M flags); y gets the M + 1 values. It estimates the solution's
// sensitivity unless `estimate` is false, and with unitSensitivity that of
// a solution that is 1 everywhere: a condition of the rows that no scaling
// of a row changes, and that a solution of 0 leaves defined.
template <class Source>
SweepOutcome solvePivoted(Source& src, uint64_t M, EndCondition leftEnd, const Row& left,
                          EndCondition rightEnd, const Row& right, double* y, bool estimate = true,
                          double* unitSensitivity = nullptr) {
    const uint64_t N = M + 1;
    PivotedFactors factors(N);
    loadRows(src, M, leftEnd, left, rightEnd, right, factors, y);
    SweepOutcome out;
    out.pivoted = true;
    const uint64_t negligible = factors.factor(negligiblePivot(M));
    if (negligible < N) {
        out.singular = true;
        out.row = negligible;
    }
    factors.solve(y);
    if (leftEnd.givesValue()) y[0] = leftEnd.fixed();
    if (rightEnd.givesValue()) y[M] = rightEnd.fixed();
    if (!out.singular) {
        if (estimate) out.sensitivity = sensitivity(src, M, leftEnd, left, rightEnd, right, y, factors);
        if (unitSensitivity) {
            std::vector<double> ones(N, 1.0);
            *unitSensitivity = sensitivity(src, M, leftEnd, left, rightEnd, right, ones.data(), factors);
        }
        // Past 1/epsilon no digit is determined. A grid's own sensitivity
        // grows as the square of its points, the scheme's ordinary rounding
        // loss, which is not the problem's fault: the bar rises with it.
        double n = static_cast<double>(N);
        out.illConditioned = out.sensitivity * DBL_EPSILON >= 1 && out.sensitivity >= 1e3 * n * n;
    }
    return out;
}

} // namespace bvp
