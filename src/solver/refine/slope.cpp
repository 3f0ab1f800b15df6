#include "slope.h"

#include <algorithm>
#include <cmath>

namespace bvp::detail {

namespace {

// The weights of the values at nodes z[0..n-1] in the m-th derivative at t
// of the polynomial through them, for m = 0 .. 2 (w[m][k]).
void derivativeWeights(double t, const double* z, int n, double w[3][11]) {
    // The recurrence of the finite-difference weights on arbitrary nodes.
    double c1 = 1, c4 = z[0] - t;
    for (int m = 0; m < 3; ++m)
        for (int k = 0; k < n; ++k) w[m][k] = 0;
    w[0][0] = 1;
    for (int i = 1; i < n; ++i) {
        int mn = std::min(i, 2);
        double c2 = 1, c5 = c4;
        c4 = z[i] - t;
        for (int j = 0; j < i; ++j) {
            double c3 = z[i] - z[j];
            c2 *= c3;
            if (j == i - 1) {
                for (int k = mn; k >= 1; --k) w[k][i] = c1 * (k * w[k - 1][i - 1] - c5 * w[k][i - 1]) / c2;
                w[0][i] = -c1 * c5 * w[0][i - 1] / c2;
            }
            for (int k = mn; k >= 1; --k) w[k][j] = (c4 * w[k][j] - k * w[k - 1][j]) / c3;
            w[0][j] = c4 * w[0][j] / c3;
        }
        c1 = c2;
    }
}

} // namespace

// Order K values carry an error that is a smooth function times h^K, so
// their derivatives come out to order K as well, and the two extra nodes
// keep the stencil's own error (order K + 2) below it.
std::vector<double> differentiate(const std::vector<double>& x, const std::vector<double>& y, int order, int m) {
    const size_t N = x.size();
    const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(order) + 3, N));
    std::vector<double> d(N, NAN);
    if (n < m + 1) {
        if (m == 2) std::fill(d.begin(), d.end(), 0.0);
        return d;
    }
    double w[3][11];
    for (size_t i = 0; i < N; ++i) {
        size_t from = i >= static_cast<size_t>(n / 2) ? i - n / 2 : 0;
        from = std::min(from, N - n);
        derivativeWeights(x[i], &x[from], n, w);
        double s = 0;
        for (int k = 0; k < n; ++k) s += w[m][k] * y[from + k];
        d[i] = s;
    }
    return d;
}

std::vector<double> slopesOf(const Problem& p, const Values& v, int order) {
    const unsigned N = v.nodes();
    std::vector<double> x(N), y(v.y(), v.y() + N);
    for (unsigned i = 0; i < N; ++i) x[i] = v.x(i);
    std::vector<double> yp = differentiate(x, y, order, 1);
    auto fromEnd = [](const EndCondition& e, double y) {
        return e.givesValue() || e.periodic ? NAN : (e.r - e.p * y) / e.q;
    };
    if (double d = fromEnd(p.left, y[0]); std::isfinite(d)) yp[0] = d;
    if (double d = fromEnd(p.right, y[N - 1]); std::isfinite(d)) yp[N - 1] = d;
    return yp;
}

std::vector<double> slopeEstimate(const Problem& p, const Values& v, const Values& finer, int order) {
    std::vector<double> coarse = slopesOf(p, v, order), fine = slopesOf(p, finer, order);
    double f = std::ldexp(1.0, order), factor = f / (f - 1);
    std::vector<double> e(coarse.size());
    for (size_t i = 0; i < e.size(); ++i) e[i] = factor * std::fabs(coarse[i] - fine[2 * i]);
    return e;
}

double slopeScale(const Tolerance& t, const Values& v, const std::vector<double>& slopes) {
    // y' meets tol, and rtol against its own size: scaled to y's target,
    // its estimate meets that exactly when it meets its own.
    double most = 0;
    for (double d : slopes) most = largerMagnitude(most, d);
    double target = targetFor(t, v), own = t.tol > 0 ? t.tol : INFINITY;
    if (t.rtol > 0) own = std::fmin(own, t.rtol * most);
    return own > 0 && std::isfinite(target / own) ? target / own : 1;
}

std::vector<double> estimateOf(const Tolerance& t, const Values& v, const Values& finer, int order) {
    std::vector<double> e = richardson(v, finer, order);
    if (!t.slopes) return e;
    const Problem& p = *t.slopes;
    double scale = slopeScale(t, v, slopesOf(p, v, order));
    for (double d : slopeEstimate(p, v, finer, order)) e.push_back(d * scale);
    return e;
}

} // namespace bvp::detail
