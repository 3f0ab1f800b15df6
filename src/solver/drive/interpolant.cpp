// A solution between its nodes: the quintic Hermite interpolant of y, y'
// and y'', its own error, and values with their estimates anywhere.
#include <algorithm>
#include <cmath>

#include "rows.h"
#include "solve.h"
#include "eigen.h"
#include "system.h"

namespace bvp {

using namespace detail;

namespace {

// The interval [x[i], x[i+1]] that holds t, or N - 1 when none does (t
// outside the nodes, or NaN).
size_t intervalOf(const std::vector<double>& x, double t) {
    const size_t N = x.size();
    if (N < 2 || std::isnan(t)) return N == 0 ? 0 : N - 1;
    bool increasing = x.back() > x.front();
    double lo = increasing ? x.front() : x.back(), hi = increasing ? x.back() : x.front();
    if (t < lo || t > hi) return N - 1;
    size_t i;
    if (increasing)
        i = static_cast<size_t>(std::upper_bound(x.begin(), x.end(), t) - x.begin());
    else
        i = static_cast<size_t>(std::upper_bound(x.begin(), x.end(), t, std::greater<double>()) - x.begin());
    return i == 0 ? 0 : std::min(i - 1, N - 2);
}

// The quintic Hermite through y, y' and y'' at nodes a and b, at t (nu = 0)
// or its derivative there (nu = 1).
double hermite(const Solution& s, size_t a, size_t b, double t, int nu) {
    double h = s.x[b] - s.x[a], u = (t - s.x[a]) / h;
    double u2 = u * u, u3 = u2 * u, u4 = u3 * u, u5 = u4 * u;
    if (nu == 0) {
        double h0 = 1 - 10 * u3 + 15 * u4 - 6 * u5, h1 = u - 6 * u3 + 8 * u4 - 3 * u5,
               h2 = 0.5 * u2 - 1.5 * u3 + 1.5 * u4 - 0.5 * u5, h3 = 10 * u3 - 15 * u4 + 6 * u5,
               h4 = -4 * u3 + 7 * u4 - 3 * u5, h5 = 0.5 * u3 - u4 + 0.5 * u5;
        return h0 * s.y[a] + h * (h1 * s.yp[a] + h4 * s.yp[b]) + h * h * (h2 * s.ypp[a] + h5 * s.ypp[b]) +
               h3 * s.y[b];
    }
    double d0 = -30 * u2 + 60 * u3 - 30 * u4, d1 = 1 - 18 * u2 + 32 * u3 - 15 * u4,
           d2 = u - 4.5 * u2 + 6 * u3 - 2.5 * u4, d4 = -12 * u2 + 28 * u3 - 15 * u4, d5 = 1.5 * u2 - 4 * u3 + 2.5 * u4;
    return d0 * (s.y[a] - s.y[b]) / h + d1 * s.yp[a] + d4 * s.yp[b] + h * (d2 * s.ypp[a] + d5 * s.ypp[b]);
}

// Where t lies among the nodes x, for values v there: true with its
// interval i, or false with what there is to say instead (the value at a
// single node t is at, else NaN: outside the nodes, or t NaN).
bool locate(const std::vector<double>& x, const std::vector<double>& v, double t, size_t& i, double& value) {
    const size_t N = x.size();
    value = NAN;
    if (N == 0 || std::isnan(t)) return false;
    if (N == 1) {
        if (t == x[0]) value = v[0];
        return false;
    }
    i = intervalOf(x, t);
    return i != N - 1;
}

// The cubic through the four nodes nearest t (as many as there are), t in
// interval i, by Lagrange's form.
double nearestCubic(const std::vector<double>& x, const std::vector<double>& v, size_t i, double t) {
    const size_t N = x.size(), m = std::min<size_t>(4, N), from = std::min(i > 0 ? i - 1 : 0, N - m);
    double sum = 0;
    for (size_t a = from; a < from + m; ++a) {
        double w = 1;
        for (size_t b = from; b < from + m; ++b)
            if (b != a) w *= (t - x[b]) / (x[a] - x[b]);
        sum += w * v[a];
    }
    return sum;
}

} // namespace

double Solution::operator()(double t) const {
    const size_t N = x.size();
    if (N == 0 || std::isnan(t)) return NAN;
    if (N == 1) return t == x[0] ? y[0] : NAN;
    size_t i = intervalOf(x, t);
    if (i == N - 1) return NAN;
    double u = (t - x[i]) / (x[i + 1] - x[i]);
    if (u == 0) return y[i];
    if (u == 1) return y[i + 1];
    return hermite(*this, i, i + 1, t, 0);
}

double Solution::slope(double t) const {
    const size_t N = x.size();
    if (N == 0 || std::isnan(t)) return NAN;
    if (N == 1) return t == x[0] ? yp[0] : NAN;
    size_t i = intervalOf(x, t);
    if (i == N - 1) return NAN;
    if (t == x[i]) return yp[i];
    if (t == x[i + 1]) return yp[i + 1];
    return hermite(*this, i, i + 1, t, 1);
}

double Solution::interpolationError(double t, int nu) const {
    const size_t N = x.size();
    if (N < 3 || std::isnan(t)) return NAN;
    size_t i = intervalOf(x, t);
    if (i == N - 1) return NAN;
    // The error of the quintic Hermite on [a, b] is y^(6)/720 (t-a)^3 (t-b)^3
    // at some point between; over two intervals it is some 30 times that
    // of one at the midpoint of the one, so their difference there gives the
    // constant. Where the nodes' values are in error, so is the difference,
    // which only makes the estimate larger.
    double m = x[i] + (x[i + 1] - x[i]) / 2, C = 0;
    auto weight = [&](size_t a, size_t b, double at) { return std::pow((at - x[a]) * (at - x[b]), 3); };
    for (int side = 0; side < 2; ++side) {
        size_t a = side == 0 ? i - 1 : i, b = side == 0 ? i + 1 : i + 2;
        if ((side == 0 && i == 0) || (side == 1 && i + 2 >= N)) continue;
        double difference = hermite(*this, a, b, m, 0) - hermite(*this, i, i + 1, m, 0);
        double c = std::fabs(difference / (weight(a, b, m) - weight(i, i + 1, m)));
        C = std::isnan(c) ? c : std::fmax(C, c);
        if (std::isnan(C)) return NAN;
    }
    // C is y^(6)/720 over the two intervals it is taken from, not this
    // one's: twice it, so that a sixth derivative that grows towards this
    // interval is not understated.
    C *= 2;
    double l = t - x[i], r = t - x[i + 1];
    if (nu == 0) return C * std::fabs(l * l * l * r * r * r);
    return C * std::fabs(3 * l * l * r * r * (l + r));
}

Sampled sample(const Result& r, const std::vector<double>& t) {
    const Solution& s = r.solution;
    const Report& rep = r.report;
    Sampled out;
    const bool estimated = rep.estimated && rep.estimate.size() == s.x.size();
    const bool slopes = estimated && rep.slopeEstimate.size() == s.x.size();
    for (double at : t) {
        out.y.push_back(s(at));
        out.yp.push_back(s.slope(at));
        if (!estimated) continue;
        size_t i = intervalOf(s.x, at);
        if (s.x.size() < 2 || i == s.x.size() - 1) {
            out.estimate.push_back(NAN);
            if (slopes) out.slopeEstimate.push_back(NAN);
            continue;
        }
        // At a node its own estimate; between two, the larger of theirs.
        auto near = [&](const std::vector<double>& e) {
            return at == s.x[i] ? e[i] : at == s.x[i + 1] ? e[i + 1] : largerMagnitude(e[i], e[i + 1]);
        };
        bool node = at == s.x[i] || at == s.x[i + 1];
        // Between the nodes the error of y' there enters y through its
        // Hermite weights, h (u - 6u^3 + 8u^4 - 3u^5) and h (-4u^3 + 7u^4 - 3u^5).
        double fromSlopes = 0;
        if (slopes && !node) {
            double h = s.x[i + 1] - s.x[i], u = (at - s.x[i]) / h, u3 = u * u * u;
            fromSlopes = std::fabs(h) * (std::fabs(u - 6 * u3 + 8 * u3 * u - 3 * u3 * u * u) * rep.slopeEstimate[i] +
                                         std::fabs(-4 * u3 + 7 * u3 * u - 3 * u3 * u * u) * rep.slopeEstimate[i + 1]);
        }
        out.estimate.push_back(near(rep.estimate) + (node ? 0 : fromSlopes + s.interpolationError(at, 0)));
        if (slopes) out.slopeEstimate.push_back(near(rep.slopeEstimate) + (node ? 0 : s.interpolationError(at, 1)));
    }
    return out;
}

const std::vector<double>* SystemSolution::slopeOf(size_t c) const {
    if (c >= derivative.size()) return nullptr;
    if (derivative[c] >= 0) return &y[size_t(derivative[c])];
    // An unknown's highest component (the k-th such): what its equation gives.
    const size_t k = size_t(std::count(derivative.begin(), derivative.begin() + std::ptrdiff_t(c), -1));
    return k < highest.size() ? &highest[k] : nullptr;
}

namespace {

// The cubic Hermite through v and its derivative d at nodes a and b, at t.
double cubicHermite(const std::vector<double>& x, const std::vector<double>& v, const std::vector<double>& d, size_t a,
                    size_t b, double t) {
    const double h = x[b] - x[a], u = (t - x[a]) / h, u2 = u * u, u3 = u2 * u;
    return (2 * u3 - 3 * u2 + 1) * v[a] + (u3 - 2 * u2 + u) * h * d[a] + (-2 * u3 + 3 * u2) * v[b] +
           (u3 - u2) * h * d[b];
}

// The quintic Hermite through v, its derivative d and its second
// derivative dd at nodes a and b, at t: the scalar solution's, on a
// component's arrays.
double quinticHermite(const std::vector<double>& x, const std::vector<double>& v, const std::vector<double>& d,
                      const std::vector<double>& dd, size_t a, size_t b, double t) {
    const double h = x[b] - x[a], u = (t - x[a]) / h;
    const double u2 = u * u, u3 = u2 * u, u4 = u3 * u, u5 = u4 * u;
    const double h0 = 1 - 10 * u3 + 15 * u4 - 6 * u5, h1 = u - 6 * u3 + 8 * u4 - 3 * u5,
                 h2 = 0.5 * u2 - 1.5 * u3 + 1.5 * u4 - 0.5 * u5, h3 = 10 * u3 - 15 * u4 + 6 * u5,
                 h4 = -4 * u3 + 7 * u4 - 3 * u5, h5 = 0.5 * u3 - u4 + 0.5 * u5;
    return h0 * v[a] + h * (h1 * d[a] + h4 * d[b]) + h * h * (h2 * dd[a] + h5 * dd[b]) + h3 * v[b];
}

} // namespace

double SystemSolution::at(size_t c, double t) const {
    size_t i = 0;
    double value;
    if (c >= y.size() || !locate(x, y[c], t, i, value)) return c >= y.size() ? NAN : value;
    const std::vector<double>& v = y[c];
    const double u = (t - x[i]) / (x[i + 1] - x[i]);
    if (u == 0) return v[i];
    if (u == 1) return v[i + 1];
    const std::vector<double>* d = slopeOf(c);
    const std::vector<double>* dd = secondOf(c);
    if (d && dd) return quinticHermite(x, v, *d, *dd, i, i + 1, t);
    if (d) return cubicHermite(x, v, *d, i, i + 1, t);
    return nearestCubic(x, v, i, t);
}

const std::vector<double>* SystemSolution::secondOf(size_t c) const {
    if (c >= derivative.size()) return nullptr;
    if (derivative[c] >= 0) return slopeOf(size_t(derivative[c]));
    const size_t k = size_t(std::count(derivative.begin(), derivative.begin() + std::ptrdiff_t(c), -1));
    return k < highestSlope.size() && highestSlope[k].size() == x.size() ? &highestSlope[k] : nullptr;
}

double estimateAt(const SystemResult& r, size_t c, double t) {
    const SystemSolution& s = r.solution;
    const std::vector<double>& e = r.report.estimate;
    const size_t N = s.x.size();
    if (!r.report.estimated || e.size() != N || c >= s.y.size() || N < 3) return NAN;
    size_t i = intervalOf(s.x, t);
    if (i == N - 1) return NAN;
    if (t == s.x[i]) return e[i];
    if (t == s.x[i + 1]) return e[i + 1];
    const std::vector<double>* d = s.slopeOf(c);
    if (!d) return NAN;
    const std::vector<double>* dd = s.secondOf(c);
    const std::vector<double>& v = s.y[c];
    const std::vector<double>& x = s.x;
    // The Hermite interpolant's error is v^(2k)/(2k)! |(t - a)(t - b)|^k at
    // some point between (k = 3 for the quintic, 2 for the cubic): the
    // interpolant over two intervals against this one at the midpoint gives
    // the constant, as for the scalar quintic.
    const int k = dd ? 3 : 2;
    auto interpolant = [&](size_t a, size_t b, double at) {
        return dd ? quinticHermite(x, v, *d, *dd, a, b, at) : cubicHermite(x, v, *d, a, b, at);
    };
    const double m = x[i] + (x[i + 1] - x[i]) / 2;
    auto weight = [&](size_t a, size_t b) { return std::pow(std::fabs((m - x[a]) * (m - x[b])), k); };
    double C = 0;
    for (int side = 0; side < 2; ++side) {
        if ((side == 0 && i == 0) || (side == 1 && i + 2 >= N)) continue;
        const size_t a = side == 0 ? i - 1 : i, b = side == 0 ? i + 1 : i + 2;
        const double difference = interpolant(a, b, m) - interpolant(i, i + 1, m);
        C = std::fmax(C, std::fabs(difference / (weight(a, b) - weight(i, i + 1))));
    }
    const double h = x[i + 1] - x[i], u = (t - x[i]) / h, u2 = u * u, u3 = u2 * u, u4 = u3 * u, u5 = u4 * u;
    const double node = largerMagnitude(e[i], e[i + 1]);
    // The nodes' errors in the derivatives enter through their weights.
    const double fromSlopes =
        dd ? std::fabs(h) * (std::fabs(u - 6 * u3 + 8 * u4 - 3 * u5) + std::fabs(-4 * u3 + 7 * u4 - 3 * u5)) * node +
                 h * h * (std::fabs(0.5 * u2 - 1.5 * u3 + 1.5 * u4 - 0.5 * u5) + std::fabs(0.5 * u3 - u4 + 0.5 * u5)) * node
           : std::fabs(h) * (std::fabs(u3 - 2 * u2 + u) + std::fabs(u3 - u2)) * node;
    const double l = std::fabs((t - x[i]) * (t - x[i + 1]));
    return node + fromSlopes + 2 * C * std::pow(l, k);
}

double SystemSolution::highestAt(size_t k, double t) const {
    size_t i = 0;
    double value;
    if (k >= highest.size() || !locate(x, highest[k], t, i, value)) return k >= highest.size() ? NAN : value;
    return nearestCubic(x, highest[k], i, t);
}

double EigenResult::at(size_t k, double t) const {
    size_t i = 0;
    double value;
    if (k >= functions.size() || !locate(x, functions[k], t, i, value)) return k >= functions.size() ? NAN : value;
    return nearestCubic(x, functions[k], i, t);
}

} // namespace bvp
