// The running maxima and minima every layer of the solver takes over its
// values, NaN-aware as the verdicts need them.
#pragma once

#include <cmath>

namespace bvp::detail {

// The larger of a running maximum m and |v|, NaN from the first NaN on:
// `!(a <= m)` alone would take a NaN and then drop it for the next
// finite value.
inline double largerMagnitude(double m, double v) {
    double a = std::fabs(v);
    return std::isnan(m) || std::isnan(a) ? NAN : a > m ? a : m;
}

// std::fmax and std::fmin as the hot loops need them: the same value for
// every pair (a NaN gives way to the other value; the sign of a zero
// result aside), without the library call, which makes the compiler spill
// the loop's registers around it.
inline double fmaxInline(double a, double b) { return a > b || b != b ? a : b; }
inline double fminInline(double a, double b) { return a < b || b != b ? a : b; }

} // namespace bvp::detail
