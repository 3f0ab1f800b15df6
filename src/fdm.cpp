#include "fdm.h"

#include <cstdint>

// Central differences (y[i-1] - 2y[i] + y[i+1])/h^2 and (y[i+1] - y[i-1])/(2h),
// multiplied through by 2h^2, give at every interior node
//     prev(x)*y[i-1] + curr(x)*y[i] + next(x)*y[i+1] = e(x).
// The sweep eliminates forward with y[i] = a[i]*y[i+1] + b[i], then
// substitutes back.
//
// On exit from the forward pass a[0..M-1] hold the elimination factors
// (a[0] = 0, since y[0] is fixed) and b[0..M-1] the offsets (b[0] = lvalue);
// a[M] is set to rvalue, and the backward pass overwrites a[i] with y[i] from
// the right, so a ends as the solution with y[0] = lvalue. b is scratch and is released.
double* fdm(Func* fa, Func* fb, Func* fc, Func* fd, double lb, double rb, double lvalue,
            double rvalue, unsigned points) {
    uint32_t M = points + 1;
    double step = (rb - lb) / static_cast<double>(M);

    Func* st = new Const(step);
    Func* prev = new Sub(new Mult(2, fa), new Mult(fb, st));
    Func* curr = new Add(new Mult(-4, fa), new Mult(new Mult(2, fc), new Power(st, 2)));
    Func* next = new Add(new Mult(2, fa), new Mult(fb, st));
    Func* e = new Mult(new Mult(2, fd), new Power(st, 2));

    double* a = new double[M + 1];
    double* b = new double[M];
    a[0] = 0;
    b[0] = lvalue;
    for (uint32_t i = 1; i < M; ++i) {
        double x = lb + static_cast<double>(i) * step;
        a[i] = -next->calc(x) / (curr->calc(x) + prev->calc(x) * a[i - 1]);
        b[i] = (e->calc(x) - prev->calc(x) * b[i - 1]) / (curr->calc(x) + prev->calc(x) * a[i - 1]);
    }
    a[M] = rvalue;
    for (uint32_t i = M - 1; i > 0; --i) a[i] = a[i] * a[i + 1] + b[i];
    // y[0] is given. Substituting 0*y[1] + lvalue would give the same value
    // for every finite y[1], but NaN where y[1] is not finite.
    a[0] = lvalue;
    delete[] b;
    return a;
}
