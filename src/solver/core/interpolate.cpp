// A solution carried from one grid or mesh to another: the halving's
// midpoints and any other mesh's nodes, by local cubics.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "newton.h"

namespace bvp::detail {

namespace {

// The Lagrange cubic through nodes i-1 .. i+2 at the middle of [x[i],
// x[i+1]], as the general loop of interpolateHalved forms it (the same
// factors in the same order), written out so that the twelve independent
// divisions of neighbouring intervals share the vector lanes.
inline double midOfFour(const double* x, const double* c, uint64_t i) {
    const double x0 = x[i - 1], x1 = x[i], x2 = x[i + 1], x3 = x[i + 2], at = (x1 + x2) / 2;
    double l0 = 1, l1 = 1, l2 = 1, l3 = 1;
    l0 *= (at - x1) / (x0 - x1);
    l0 *= (at - x2) / (x0 - x2);
    l0 *= (at - x3) / (x0 - x3);
    l1 *= (at - x0) / (x1 - x0);
    l1 *= (at - x2) / (x1 - x2);
    l1 *= (at - x3) / (x1 - x3);
    l2 *= (at - x0) / (x2 - x0);
    l2 *= (at - x1) / (x2 - x1);
    l2 *= (at - x3) / (x2 - x3);
    l3 *= (at - x0) / (x3 - x0);
    l3 *= (at - x1) / (x3 - x1);
    l3 *= (at - x2) / (x3 - x2);
    double mid = 0;
    mid += l0 * c[i - 1];
    mid += l1 * c[i];
    mid += l2 * c[i + 1];
    mid += l3 * c[i + 2];
    return mid;
}

} // namespace

void interpolateHalved(const double* c, unsigned points, double* fine, const double* x) {
    uint64_t M = uint64_t(points) + 1;  // the coarse grid's intervals
    for (uint64_t i = 0; i <= M; ++i) fine[2 * i] = c[i];
    if (x && M >= 3)
        for (uint64_t i = 1; i + 2 <= M; ++i) fine[2 * i + 1] = midOfFour(x, c, i);
    for (uint64_t i = 0; i < M; ++i) {
        if (x && M >= 3 && i >= 1 && i + 2 <= M) continue;
        double mid;
        if (M == 1) {
            mid = (c[0] + c[1]) / 2;
        } else if (!x) {
            if (i == 0) mid = (3 * c[0] + 6 * c[1] - c[2]) / 8;
            else if (i == M - 1) mid = (-c[i - 1] + 6 * c[i] + 3 * c[i + 1]) / 8;
            else mid = (-c[i - 1] + 9 * c[i] + 9 * c[i + 1] - c[i + 2]) / 16;
        } else {
            // Lagrange through the nodes around the interval, four of them
            // where there are.
            uint64_t from = i == 0 ? 0 : i - 1, to = std::min<uint64_t>(M, i + 2);
            double at = (x[i] + x[i + 1]) / 2;
            mid = 0;
            for (uint64_t k = from; k <= to; ++k) {
                double l = 1;
                for (uint64_t m = from; m <= to; ++m)
                    if (m != k) l *= (at - x[m]) / (x[k] - x[m]);
                mid += l * c[k];
            }
        }
        fine[2 * i + 1] = mid;
    }
}

void interpolateOnto(const double* x, const double* y, uint64_t n, const double* to, uint64_t m, double* out) {
    const double sign = n > 1 && x[n - 1] < x[0] ? -1 : 1;
    uint64_t k = 0;  // the interval [x[k], x[k+1]] that holds the point
    for (uint64_t i = 0; i < m; ++i) {
        const double t = to[i];
        if (n == 1) {
            out[i] = y[0];
            continue;
        }
        while (k + 2 < n && sign * (t - x[k + 1]) > 0) ++k;
        uint64_t last = std::min<uint64_t>(n - 1, (k == 0 ? 0 : k - 1) + 3), from = last >= 3 ? last - 3 : 0;
        double v = 0;
        for (uint64_t a = from; a <= last; ++a) {
            double l = 1;
            for (uint64_t b = from; b <= last; ++b)
                if (b != a) l *= (t - x[b]) / (x[a] - x[b]);
            v += l * y[a];
        }
        out[i] = v;
    }
}

} // namespace bvp::detail
