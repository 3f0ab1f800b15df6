#include "factors.h"

#include <cmath>
#include <utility>

namespace bvp {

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

} // namespace bvp
