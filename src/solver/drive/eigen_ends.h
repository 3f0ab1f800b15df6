// The singular ends of -(p y')' + q y = lambda w y, classified the
// standard way from the equation's leading behaviour there. With t the
// distance to the end, p ~ t^a, w ~ t^c and t^2 q/p -> gamma, the
// solutions behave like t^r with r^2 + (a - 1) r - gamma = 0 (or, where q
// is weaker than t^(a-2), like 1 and t^(1-a)): the principal solution
// has the larger exponent r1. The end is limit-circle where both
// solutions are square-integrable with w, 2 r2 + c > -1, else limit-point;
// complex exponents make it oscillatory. A non-oscillatory end takes the
// principal solution: at a limit-circle end that is the Friedrichs
// condition, at a limit-point one the only square-integrable solution.
//
// The leading powers are read from samples of the coefficients approaching
// the end, which the formulas give whatever their form; they are taken as
// fractions of small denominators, as the classical problems' are.
#pragma once

#include "eigen.h"

namespace bvp::detail {

struct EndBehaviour {
    EigenEnd::Class cls = EigenEnd::regular;
    double a = 0, c = 0, gamma = 0;
    double r1 = 0, r2 = 0;   // real parts, r1 >= r2
    double imaginary = 0;    // of the exponents, where complex
    int denominator = 1;     // of the powers a, c and 2 r1 together
    const char* refused = nullptr;  // why the end cannot be treated
};

// The end `end` of an interval of length `length` reaching from it in the
// direction `towards` (+1 from lb, -1 from rb).
EndBehaviour behaviourAt(Func* p, Func* q, Func* w, double end, double towards, double length);

// The leading power of samples f[k] of a function at t = t0 2^-k: NaN
// where they show none (a sign change, zeros, a power that does not
// settle). Samples at rounding's level are the caller's to leave out.
double leadingPower(const double* f, int n);

// x as a fraction of denominator at most 4 where it is one to 1e-6 (its
// denominator in `denominator`), else x itself with denominator 0.
double asFraction(double x, int& denominator);

} // namespace bvp::detail
