// Gaussian elimination of the three-point rows with row interchanges,
// where the sweep is not safe, and the sensitivity of its solution.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "condition.h"
#include "rows.h"

namespace bvp::detail {

// The back substitution of the elimination with interchanges: v (N values)
// goes from the eliminated right-hand side to the solution of the upper
// rows d, du, du2.
void substitute(uint64_t N, const double* d, const double* du, const double* du2, double* v);


// How much the solution y of the rows (factored with interchanges: the
// multipliers f, the interchanges, the upper rows d, du, du2) can change
// under relative perturbations of each row's entries, against max |y|: the
// componentwise condition || |A^-1| (|A| |y| + |r|) || / ||y||, in the
// largest value. Unlike the norm of A^-1, it stays small where the solution
// is itself as large as the rows make it, and is huge where a row's
// rounding decides it.
template <class Source>
double sensitivity(Source& src, uint64_t M, EndCondition leftEnd, const Row& left, EndCondition rightEnd,
                   const Row& right, const double* y, const double* f, const bool* swapped, const double* d,
                   const double* du, const double* du2) {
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
    auto solve = [&](std::vector<double>& v) {
        for (uint64_t i = 0; i + 1 < N; ++i) {
            if (swapped[i]) std::swap(v[i], v[i + 1]);
            v[i + 1] -= f[i] * v[i];
        }
        substitute(N, d, du, du2, v.data());
    };
    auto solveTransposed = [&](std::vector<double>& v) {
        for (uint64_t i = 0; i < N; ++i) {
            double s = v[i];
            if (i > 0) s -= du[i - 1] * v[i - 1];
            if (i > 1) s -= du2[i - 2] * v[i - 2];
            v[i] = s / d[i];
        }
        for (uint64_t i = N - 1; i-- > 0;) {
            v[i] -= f[i] * v[i + 1];
            if (swapped[i]) std::swap(v[i], v[i + 1]);
        }
    };
    // || |A^-1| g ||_inf = || A^-1 G ||_inf = || G A^-T ||_1, G = diag(g).
    double worst = oneNormEstimate(
        N,
        [&](std::vector<double>& v) {
            solveTransposed(v);
            for (uint64_t i = 0; i < N; ++i) v[i] *= g[i];
        },
        [&](std::vector<double>& v) {
            for (uint64_t i = 0; i < N; ++i) v[i] *= g[i];
            solve(v);
        });
    double largest = 0;
    for (uint64_t i = 0; i < N; ++i) largest = std::fmax(largest, std::fabs(y[i]));
    return largest > 0 ? worst / largest : 0;
}

// The same system by Gaussian elimination with row interchanges (partial
// pivoting, which gives a second superdiagonal), for rows that the sweep
// cannot eliminate in order: a Robin end such as y + y' = 1 at the left
// makes the factors grow, and a pivot can vanish inside although the
// system is regular. Keeps the rows, so it needs five arrays of M + 1
// doubles more than the sweep; y gets the M + 1 values. It estimates the
// solution's sensitivity unless `estimate` is false, and with
// unitSensitivity that of a solution that is 1 everywhere: a condition of
// the rows that no scaling of a row changes, and that a solution of 0
// leaves defined.
template <class Source>
SweepOutcome solvePivoted(Source& src, uint64_t M, EndCondition leftEnd, const Row& left,
                          EndCondition rightEnd, const Row& right, double* y, bool estimate = true,
                          double* unitSensitivity = nullptr) {
    const uint64_t N = M + 1;
    std::unique_ptr<double[]> dl(new double[N]), d(new double[N]), du(new double[N]),
        du2(new double[N]);
    double* rhs = y;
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

    // A pivot is measured against the rows it comes from: row i + 1 when it
    // was interchanged, else row i, which carries row i - 1 after an
    // interchange before it. Not against the largest row: on a graded mesh
    // the rows' sizes differ as the squares of the steps, and a value end's
    // row is 1 whatever the others are.
    std::unique_ptr<double[]> size(new double[N]);
    for (uint64_t i = 0; i < N; ++i)
        size[i] = std::fabs(d[i]) + std::fabs(du[i]) + (i > 0 ? std::fabs(dl[i - 1]) : 0);
    SweepOutcome out;
    out.pivoted = true;
    const double tiny = negligiblePivot(M);
    // dl keeps the multipliers and `swapped` the interchanges, so that the
    // factors can solve more systems for the sensitivity estimate.
    std::unique_ptr<bool[]> swapped(new bool[N]());
    for (uint64_t i = 0; i + 1 < N; ++i) {
        // Row i+1 has dl[i] in column i; the larger of the two becomes the pivot.
        if (std::fabs(d[i]) >= std::fabs(dl[i])) {
            double f = dl[i] / d[i];
            d[i + 1] -= f * du[i];
            rhs[i + 1] -= f * rhs[i];
            du2[i] = 0;
            dl[i] = f;
        } else {
            double f = d[i] / dl[i];
            d[i] = dl[i];
            double t = d[i + 1];
            d[i + 1] = du[i] - f * t;
            du2[i] = du[i + 1];
            du[i + 1] = -f * du[i + 1];
            du[i] = t;
            t = rhs[i];
            rhs[i] = rhs[i + 1];
            rhs[i + 1] = t - f * rhs[i + 1];
            dl[i] = f;
            swapped[i] = true;
        }
        double from = swapped[i] ? size[i + 1] : std::fmax(size[i], i > 0 && swapped[i - 1] ? size[i - 1] : 0);
        if (!(std::fabs(d[i]) > tiny * from) && !out.singular && !std::isnan(d[i])) {
            out.singular = true;
            out.row = i;
        }
    }
    if (!(std::fabs(d[M]) > tiny * std::fmax(size[M], swapped[M - 1] ? size[M - 1] : 0)) && !out.singular &&
        !std::isnan(d[M])) {
        out.singular = true;
        out.row = M;
    }
    substitute(N, d.get(), du.get(), du2.get(), y);  // rhs is y
    if (leftEnd.givesValue()) y[0] = leftEnd.fixed();
    if (rightEnd.givesValue()) y[M] = rightEnd.fixed();
    if (!out.singular) {
        if (estimate)
            out.sensitivity = sensitivity(src, M, leftEnd, left, rightEnd, right, y, dl.get(), swapped.get(),
                                          d.get(), du.get(), du2.get());
        if (unitSensitivity) {
            std::vector<double> ones(N, 1.0);
            *unitSensitivity = sensitivity(src, M, leftEnd, left, rightEnd, right, ones.data(), dl.get(),
                                           swapped.get(), d.get(), du.get(), du2.get());
        }
        // Past 1/epsilon no digit is determined. A grid's own sensitivity
        // grows as the square of its points, the scheme's ordinary rounding
        // loss, which is not the problem's fault: the bar rises with it.
        double n = static_cast<double>(N);
        out.illConditioned = out.sensitivity * DBL_EPSILON >= 1 && out.sensitivity >= 1e3 * n * n;
    }
    return out;
}

} // namespace bvp::detail
