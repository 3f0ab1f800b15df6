#include "eigen_ends.h"

#include <cmath>

#include "tape.h"

namespace bvp::detail {

namespace {

// Samples from t = length/2^6 to length/2^18: far enough in that the
// next term of each expansion is a part in 10^2 to 10^6, and the
// extrapolations below remove it.
const int firstSample = 6, samples = 13;

// The limit as t -> 0 of samples at t0 2^-k whose expansion is in powers
// of t: three levels of Richardson's extrapolation.
double limitOf(const double* g, int n) {
    double t[samples];
    for (int k = 0; k < n; ++k) t[k] = g[k];
    for (int level = 1; level <= 3 && level < n; ++level) {
        const double f = std::ldexp(1.0, level);
        for (int k = 0; k + level < n; ++k) t[k] = (f * t[k + 1] - t[k]) / (f - 1);
        n -= 1;
    }
    return t[n - 1];
}

} // namespace

double leadingPower(const double* f, int n) {
    double e[samples];
    int m = 0;
    for (int k = 0; k + 1 < n; ++k) {
        if (!(f[k] != 0) || !(f[k + 1] != 0) || (f[k] < 0) != (f[k + 1] < 0) || !std::isfinite(f[k]) ||
            !std::isfinite(f[k + 1]))
            return NAN;
        e[m++] = std::log2(f[k] / f[k + 1]);
    }
    if (m < 4) return NAN;
    // The ratios' error falls as t: two levels of extrapolation.
    double r1[samples], r2[samples];
    for (int k = 0; k + 1 < m; ++k) r1[k] = 2 * e[k + 1] - e[k];
    for (int k = 0; k + 2 < m; ++k) r2[k] = (4 * r1[k + 1] - r1[k]) / 3;
    const double last = r2[m - 3], before = r2[m - 4];
    if (!(std::fabs(last - before) <= 1e-4 * (1 + std::fabs(last))) ||
        !(std::fabs(last - e[m - 1]) <= 1e-2 * (1 + std::fabs(last))))
        return NAN;
    return last;
}

double asFraction(double x, int& denominator) {
    for (int d = 1; d <= 4; ++d) {
        const double k = std::round(x * d);
        if (std::fabs(x - k / d) <= 1e-6 * (1 + std::fabs(x))) {
            denominator = d;
            return k / d;
        }
    }
    denominator = 0;
    return x;
}

namespace {

EndBehaviour behaviourFrom(Func* p, Func* q, Func* w, double end, double towards, double length) {
    EndBehaviour b;
    double ps[samples], qs[samples], ws[samples], g[samples], t[samples];
    bool qZero = true;
    for (int k = 0; k < samples; ++k) {
        t[k] = std::ldexp(length, -(firstSample + k));
        const double x = end + towards * t[k];
        ps[k] = valueAt(p, x);
        qs[k] = valueAt(q, x);
        ws[k] = valueAt(w, x);
        if (qs[k] != 0) qZero = false;
        g[k] = t[k] * t[k] * qs[k] / ps[k];
    }
    auto refuse = [&](EigenEnd::Class cls, const char* why) {
        b.cls = cls;
        b.refused = why;
        return b;
    };
    for (int k = 0; k < samples; ++k)
        if (!(ps[k] > 0) || !std::isfinite(ps[k]))
            return refuse(EigenEnd::irregular, "p is not positive and finite approaching it");
    int dp = 1, dc = 1;
    const double a = leadingPower(ps, samples), c = leadingPower(ws, samples);
    if (std::isnan(a)) return refuse(EigenEnd::irregular, "p does not behave like a power of the distance to it");
    if (std::isnan(c)) return refuse(EigenEnd::irregular, "w does not behave like a power of the distance to it");
    b.a = asFraction(a, dp);
    b.c = asFraction(c, dc);
    // w/p against 1/t^2: at that strength lambda enters the exponents.
    if (!(b.c - b.a + 2 > 1e-9))
        return refuse(EigenEnd::irregular, "w/p grows like the inverse square of the distance to it or faster, so that lambda enters how the solutions behave there");
    if (!qZero) {
        const double power = leadingPower(g, samples);
        if (std::isnan(power)) return refuse(EigenEnd::irregular, "q/p does not behave like a power of the distance to it");
        if (power < -1e-6) return refuse(EigenEnd::irregular, "q/p grows faster than the inverse square of the distance to it (an irregular singular point)");
        b.gamma = power > 1e-6 ? 0 : limitOf(g, samples);
    }
    const double disc = (b.a - 1) * (b.a - 1) + 4 * b.gamma;
    if (disc < -1e-12) {
        b.r1 = b.r2 = (1 - b.a) / 2;
        b.imaginary = std::sqrt(-disc) / 2;
        // Both solutions t^((1-a)/2) cos and sin(... log t) are square-integrable:
        // c - a + 2 > 0 has been checked.
        return refuse(EigenEnd::limitCircleOscillatory,
                      "its solutions oscillate infinitely often approaching it, and no condition there singles out "
                      "one of them");
    }
    const double root = std::sqrt(std::fmax(disc, 0.0));
    int d1 = 1, d2 = 1;
    b.r1 = asFraction((1 - b.a + root) / 2, d1);
    b.r2 = asFraction((1 - b.a - root) / 2, d2);
    int d2r = 1;
    asFraction(2 * b.r1, d2r);
    b.cls = 2 * b.r2 + b.c > -1 + 1e-9 ? EigenEnd::limitCircle : EigenEnd::limitPoint;
    // The grading must make t^a, t^c and t^(2 r1) smooth in its variable.
    auto lcm = [](int x, int y) {
        if (x == 0 || y == 0) return 0;
        int a = x, c = y;
        while (c) {
            int r = a % c;
            a = c;
            c = r;
        }
        return x / a * y;
    };
    b.denominator = lcm(lcm(dp, dc), d2r);
    return b;
}

} // namespace

EndBehaviour behaviourAt(Func* p, Func* q, Func* w, double end, double towards, double length) {
    // The samples start at a part of the interval, or of 1 on a long one
    // (a cut-off's), and where the next terms are still too large there to
    // show the leading power, nearer.
    const double base = std::fmin(length, 1.0);
    EndBehaviour b;
    for (int shift = 0; shift <= 16; shift += 8) {
        b = behaviourFrom(p, q, w, end, towards, std::ldexp(base, -shift));
        if (b.cls != EigenEnd::irregular) return b;
    }
    return b;
}

} // namespace bvp::detail
