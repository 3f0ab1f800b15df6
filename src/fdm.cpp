#include "fdm.h"

#include <algorithm>
#include <cstdint>

#include "tape.h"

namespace {

struct Coefficients {
    Func *prev, *curr, *next, *e;
};

Coefficients differenceCoefficients(Func* fa, Func* fb, Func* fc, Func* fd, double step) {
    Func* st = new Const(step);
    return {new Sub(new Mult(2, fa), new Mult(fb, st)),
            new Add(new Mult(-4, fa), new Mult(new Mult(2, fc), new Power(st, 2))),
            new Add(new Mult(2, fa), new Mult(fb, st)),
            new Mult(new Mult(2, fd), new Power(st, 2))};
}

// y[M] = rvalue, then y[i] = a[i]*y[i+1] + b[i] from the right, with the
// latest y carried in a register.
void substituteBack(double* a, const double* b, uint32_t M, double lvalue, double rvalue) {
    double y = rvalue;
    a[M] = rvalue;
    for (uint32_t i = M - 1; i > 0; --i) a[i] = y = a[i] * y + b[i];
    // y[0] is given. Substituting 0*y[1] + lvalue would give the same value
    // for every finite y[1], but NaN where y[1] is not finite.
    a[0] = lvalue;
}

} // namespace

// Central differences (y[i-1] - 2y[i] + y[i+1])/h^2 and (y[i+1] - y[i-1])/(2h),
// multiplied through by 2h^2, give at every interior node
//     prev(x)*y[i-1] + curr(x)*y[i] + next(x)*y[i+1] = e(x).
// The sweep eliminates forward with y[i] = a[i]*y[i+1] + b[i], then
// substitutes back.
//
// On exit from the forward pass a[0..M-1] hold the elimination factors
// (a[0] = 0, since y[0] is fixed) and b[0..M-1] the offsets (b[0] = lvalue);
// a[M] is set to rvalue, and the backward pass overwrites a[i] with y[i] from
// the right, so a ends as the solution with y[0] = lvalue. b is scratch and
// is released.
double* fdm(Func* fa, Func* fb, Func* fc, Func* fd, double lb, double rb, double lvalue,
            double rvalue, unsigned points) {
    // On a few points, translating the graphs costs more than walking them;
    // both give the same bits.
    if (points < 32) return fdmPlain(fa, fb, fc, fd, lb, rb, lvalue, rvalue, points);
    uint32_t M = points + 1;
    double step = (rb - lb) / static_cast<double>(M);
    Coefficients k = differenceCoefficients(fa, fb, fc, fd, step);

    // One tape for all four graphs, so that what they share (a, b, c, d
    // themselves, b*h, h^2) is computed once per point, and what does not
    // depend on x once per call.
    Tape tape;
    int prev = tape.add(k.prev), curr = tape.add(k.curr), next = tape.add(k.next), e = tape.add(k.e);

    double* a = new double[M + 1];
    double* b = new double[M];
    a[0] = 0;
    b[0] = lvalue;
    double aLast = 0, bLast = lvalue;
    // The sweep is a chain of dependent divisions, so it leaves the
    // processor's units mostly idle; the evaluation of the next block's
    // coefficients is independent of it. So the next block is evaluated one
    // operation at a time, into the other buffer, with a slice of this
    // block's sweep between the operations: out-of-order execution then
    // runs the two side by side.
    auto xOf = [&](uint64_t i) { return lb + static_cast<double>(i) * step; };
    auto load = [&](double* xs, uint64_t i0) {
        unsigned n = static_cast<unsigned>(std::min<uint64_t>(Tape::block, M - i0));
        for (unsigned j = 0; j < n; ++j) xs[j] = xOf(i0 + j);
        return n;
    };
    double xs[2][Tape::block];
    int cur = 0;
    if (M > 1) tape.evaluate(xs[cur], load(xs[cur], 1));
    for (uint64_t i0 = 1; i0 < M; i0 += Tape::block) {
        unsigned n = static_cast<unsigned>(std::min<uint64_t>(Tape::block, M - i0));
        uint64_t i1 = i0 + Tape::block;
        unsigned n1 = i1 < M ? load(xs[1 - cur], i1) : 0;
        const double *P = tape.values(prev, cur), *C = tape.values(curr, cur),
                     *N = tape.values(next, cur), *E = tape.values(e, cur);
        double* ai = a + i0;
        double* bi = b + i0;
        unsigned steps = tape.steps(), slice = n1 ? (n + steps - 1) / steps : n, done = 0;
        for (unsigned k = 0; k <= steps; ++k) {
            if (n1 && k < steps) tape.evaluateStep(k, xs[1 - cur], n1, 1 - cur);
            unsigned until = std::min(n, done + slice);
            for (unsigned j = done; j < until; ++j) {
                // den is the value that the scheme computes for a[i] and
                // again for b[i]; computing it once changes no bit.
                double den = C[j] + P[j] * aLast;
                ai[j] = aLast = -N[j] / den;
                bi[j] = bLast = (E[j] - P[j] * bLast) / den;
            }
            done = until;
        }
        cur = 1 - cur;
    }
    substituteBack(a, b, M, lvalue, rvalue);
    delete[] b;
    return a;
}

double* fdmPlain(Func* fa, Func* fb, Func* fc, Func* fd, double lb, double rb, double lvalue,
                 double rvalue, unsigned points) {
    uint32_t M = points + 1;
    double step = (rb - lb) / static_cast<double>(M);
    Coefficients k = differenceCoefficients(fa, fb, fc, fd, step);
    double* a = new double[M + 1];
    double* b = new double[M];
    a[0] = 0;
    b[0] = lvalue;
    for (uint32_t i = 1; i < M; ++i) {
        double x = lb + static_cast<double>(i) * step;
        a[i] = -k.next->calc(x) / (k.curr->calc(x) + k.prev->calc(x) * a[i - 1]);
        b[i] = (k.e->calc(x) - k.prev->calc(x) * b[i - 1]) /
               (k.curr->calc(x) + k.prev->calc(x) * a[i - 1]);
    }
    substituteBack(a, b, M, lvalue, rvalue);
    delete[] b;
    return a;
}
