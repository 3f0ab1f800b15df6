#include "factors.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

#include "condition.h"

namespace bvp::detail {

PivotedFactors::PivotedFactors(uint64_t N)
    : N(N), dl(new double[N - 1]), d(new double[N]), du(new double[N]), du2(new double[N - 1]),
      swaps(new uint64_t[(N - 1 + 63) / 64]()) {}

uint64_t PivotedFactors::factor(double tiny) {
    uint64_t negligible = N;
    // The sizes of rows i - 1, i and i + 1 as they were given: row i + 1 is
    // untouched until step i, so its size is taken as that step begins.
    double before = 0, here = std::fabs(d[0]) + std::fabs(du[0]) + 0.0;
    bool swappedBefore = false;
    for (uint64_t i = 0; i + 1 < N; ++i) {
        const double next = std::fabs(d[i + 1]) + std::fabs(du[i + 1]) + std::fabs(dl[i]);
        // Row i+1 has dl[i] in column i; the larger of the two becomes the pivot.
        const bool swapped = !(std::fabs(d[i]) >= std::fabs(dl[i]));
        if (!swapped) {
            double f = dl[i] / d[i];
            d[i + 1] -= f * du[i];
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
            dl[i] = f;
            swaps[i / 64] |= uint64_t(1) << (i % 64);
        }
        double from = swapped ? next : std::fmax(here, i > 0 && swappedBefore ? before : 0);
        if (!(std::fabs(d[i]) > tiny * from) && negligible == N && !std::isnan(d[i])) negligible = i;
        before = here;
        here = next;
        swappedBefore = swapped;
    }
    const uint64_t M = N - 1;
    if (!(std::fabs(d[M]) > tiny * std::fmax(here, swappedBefore ? before : 0)) && negligible == N &&
        !std::isnan(d[M]))
        negligible = M;
    return negligible;
}

void PivotedFactors::solve(double* v) const {
    for (uint64_t i = 0; i + 1 < N; ++i) {
        if (interchanged(i)) std::swap(v[i], v[i + 1]);
        v[i + 1] -= dl[i] * v[i];
    }
    v[N - 1] /= d[N - 1];
    if (N > 1) v[N - 2] = (v[N - 2] - du[N - 2] * v[N - 1]) / d[N - 2];
    for (uint64_t i = N - 2; i-- > 0;) v[i] = (v[i] - du[i] * v[i + 1] - du2[i] * v[i + 2]) / d[i];
}

void PivotedFactors::solveTransposed(double* v) const {
    for (uint64_t i = 0; i < N; ++i) {
        double s = v[i];
        if (i > 0) s -= du[i - 1] * v[i - 1];
        if (i > 1) s -= du2[i - 2] * v[i - 2];
        v[i] = s / d[i];
    }
    for (uint64_t i = N - 1; i-- > 0;) {
        v[i] -= dl[i] * v[i + 1];
        if (interchanged(i)) std::swap(v[i], v[i + 1]);
    }
}

KeptRows::KeptRows(const PivotedFactors& unfactored, const double* r, double* spare)
    : N(unfactored.rows()), ownLower(spare ? nullptr : new double[N - 1]), p(spare ? spare : ownLower.get()),
      c(new double[N]), n(new double[N - 1]), e(new double[N]) {
    std::copy_n(unfactored.lower(), N - 1, p);
    std::copy_n(unfactored.diagonal(), N, c.get());
    std::copy_n(unfactored.upper(), N - 1, n.get());
    std::copy_n(r, N, e.get());
}

void KeptRows::weigh(const double* y, bool solution, bool unit, bool leftGiven, bool rightGiven) {
    const uint64_t M = N - 1;
    // A row's weights read only that row, and both are made before either
    // is written over it: the solution's over e, the unit's over c.
    auto put = [&](uint64_t i, double g, double u) {
        if (solution) e[i] = g;
        if (unit) c[i] = u;
    };
    // y = 1 makes |p y| |p|, exactly.
    if (leftGiven) put(0, 0, 0);
    else
        put(0, std::fabs(c[0] * y[0]) + std::fabs(n[0] * y[1]) + std::fabs(e[0]),
            std::fabs(c[0]) + std::fabs(n[0]) + std::fabs(e[0]));
    for (uint64_t i = 1; i < M; ++i)
        put(i,
            std::fabs(p[i - 1] * y[i - 1]) + std::fabs(c[i] * y[i]) + std::fabs(n[i] * y[i + 1]) +
                std::fabs(e[i]),
            std::fabs(p[i - 1]) + std::fabs(c[i]) + std::fabs(n[i]) + std::fabs(e[i]));
    if (rightGiven) put(M, 0, 0);
    else
        put(M, std::fabs(p[M - 1] * y[M - 1]) + std::fabs(c[M] * y[M]) + std::fabs(e[M]),
            std::fabs(p[M - 1]) + std::fabs(c[M]) + std::fabs(e[M]));
    ownLower.reset();
    p = nullptr;
    n.reset();
    if (!solution) e.reset();
    if (!unit) c.reset();
}

double sensitivityOf(const PivotedFactors& factors, const double* g, double largest) {
    const uint64_t N = factors.rows();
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
    return largest > 0 ? worst / largest : 0;
}

double largestOf(const double* y, uint64_t N) {
    double largest = 0;
    for (uint64_t i = 0; i < N; ++i) largest = std::fmax(largest, std::fabs(y[i]));
    return largest;
}

SweepOutcome solveLoaded(PivotedFactors& factors, KeptRows* kept, EndCondition leftEnd, EndCondition rightEnd,
                         double* y, bool estimate, double* unitSensitivity) {
    const uint64_t N = factors.rows(), M = N - 1;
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
    if (out.singular) return out;
    if (kept && (estimate || unitSensitivity)) {
        kept->weigh(y, estimate, unitSensitivity, leftEnd.givesValue(), rightEnd.givesValue());
        if (estimate) out.sensitivity = sensitivityOf(factors, kept->solutionWeights(), largestOf(y, N));
        // The largest of a solution that is 1 everywhere is 1.
        if (unitSensitivity) *unitSensitivity = sensitivityOf(factors, kept->unitWeights(), 1);
    }
    // Past 1/epsilon no digit is determined. A grid's own sensitivity
    // grows as the square of its points, the scheme's ordinary rounding
    // loss, which is not the problem's fault: the bar rises with it.
    double n = static_cast<double>(N);
    out.illConditioned = out.sensitivity * DBL_EPSILON >= 1 && out.sensitivity >= 1e3 * n * n;
    return out;
}

} // namespace bvp::detail
