#include "fdm.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "tape.h"
#include "tridiag.h"

namespace bvp::detail {

namespace {

// The rows' coefficients, and for a refinement's residual their half
// difference k = b h and their sum s = 2 c h^2 (see RowBlock): parts of the
// rows themselves, which the tape computes once for both.
struct Coefficients {
    Func *prev, *curr, *next, *e, *k, *s;
};

Coefficients differenceCoefficients(Func* fa, Func* fb, Func* fc, Func* fd, double step) {
    Func* st = node<Const>(step);
    Func *bh = node<Mult>(fb, st), *ch2 = node<Mult>(node<Mult>(2, fc), node<Power>(st, 2));
    return {node<Sub>(node<Mult>(2, fa), bh), node<Add>(node<Mult>(-4, fa), ch2), node<Add>(node<Mult>(2, fa), bh),
            node<Mult>(node<Mult>(2, fd), node<Power>(st, 2)), bh, ch2};
}

// The rows of the uniform grid from the four coefficient graphs, through one
// tape for all four, so that what they share (a, b, c, d themselves, b*h,
// h^2) is computed once per point, and what does not depend on x once per
// call.
class TapeRows {
public:
    TapeRows(const Coefficients& k, double lb, double step, uint64_t M) : lb(lb), step(step), M(M) {
        prev = tape.add(k.prev);
        curr = tape.add(k.curr);
        next = tape.add(k.next);
        e = tape.add(k.e);
        half = tape.add(k.k);
        sum = tape.add(k.s);
    }
    unsigned steps() const { return tape.steps(); }
    unsigned load(uint64_t i0, int buffer) {
        unsigned n = static_cast<unsigned>(std::min<uint64_t>(Tape::block, M - i0));
        for (unsigned j = 0; j < n; ++j) xs[buffer][j] = lb + static_cast<double>(i0 + j) * step;
        return n;
    }
    void evaluateStep(unsigned k, unsigned n, int buffer) { tape.evaluateStep(k, xs[buffer], n, buffer); }
    RowBlock rows(int buffer) const {
        return {tape.values(prev, buffer), tape.values(curr, buffer), tape.values(next, buffer),
                tape.values(e, buffer), tape.values(half, buffer), tape.values(sum, buffer)};
    }
    // The equation's row at x, before the sweep starts (it uses buffer 0).
    Row rowAt(double x) {
        tape.evaluate(&x, 1);
        return {tape.values(prev)[0], tape.values(curr)[0], tape.values(next)[0], tape.values(e)[0]};
    }
    RowParts partsAt(double x) {
        tape.evaluate(&x, 1);
        return {tape.values(half)[0], tape.values(sum)[0]};
    }

private:
    Tape tape;
    int prev, curr, next, e, half, sum;
    double lb, step;
    uint64_t M;
    double xs[2][Tape::block];
};

// The same rows with every graph walked by calc: on a few points,
// translating the graphs costs more than walking them. Both give the same
// bits.
class WalkedRows {
public:
    WalkedRows(const Coefficients& k, double lb, double step, uint64_t M) : k(k), lb(lb), step(step), M(M) {}
    unsigned steps() const { return 1; }
    unsigned load(uint64_t i0, int buffer) {
        from[buffer] = i0;
        return static_cast<unsigned>(std::min<uint64_t>(Tape::block, M - i0));
    }
    void evaluateStep(unsigned, unsigned n, int buffer) {
        for (unsigned j = 0; j < n; ++j) {
            double x = lb + static_cast<double>(from[buffer] + j) * step;
            v[buffer][0][j] = k.prev->calc(x);
            v[buffer][1][j] = k.curr->calc(x);
            v[buffer][2][j] = k.next->calc(x);
            v[buffer][3][j] = k.e->calc(x);
            v[buffer][4][j] = k.k->calc(x);
            v[buffer][5][j] = k.s->calc(x);
        }
    }
    RowBlock rows(int buffer) const {
        return {v[buffer][0], v[buffer][1], v[buffer][2], v[buffer][3], v[buffer][4], v[buffer][5]};
    }
    Row rowAt(double x) const { return {k.prev->calc(x), k.curr->calc(x), k.next->calc(x), k.e->calc(x)}; }
    RowParts partsAt(double x) const { return {k.k->calc(x), k.s->calc(x)}; }

private:
    Coefficients k;
    double lb, step;
    uint64_t M;
    uint64_t from[2] = {0, 0};
    double v[2][6][Tape::block];
};

// The rows on a mesh of any nodes x[0..M]: with h- = x[i] - x[i-1] and
// h+ = x[i+1] - x[i],
//     y'' ~ 2/(h- + h+) * ((y[i+1] - y[i])/h+ - (y[i] - y[i-1])/h-),
//     y'  ~ (-h+^2 y[i-1] + (h+^2 - h-^2) y[i] + h-^2 y[i+1]) / (h- h+ (h- + h+)),
// both exact for quadratics, so second order on a mesh that varies
// smoothly; multiplied through by h- h+ (on a uniform mesh: half the
// uniform rows).
class MeshRows {
public:
    MeshRows(Func* fa, Func* fb, Func* fc, Func* fd, const double* x, uint64_t M) : x(x), M(M) {
        a = tape.add(fa);
        b = tape.add(fb);
        c = tape.add(fc);
        d = tape.add(fd);
    }
    unsigned steps() const { return 1; }
    unsigned load(uint64_t i0, int buffer) {
        from[buffer] = i0;
        return static_cast<unsigned>(std::min<uint64_t>(Tape::block, M - i0));
    }
    void evaluateStep(unsigned, unsigned n, int buffer) {
        const double* xs = x + from[buffer];
        tape.evaluate(xs, n);
        const double *A = tape.values(a), *B = tape.values(b), *C = tape.values(c), *D = tape.values(d);
        double* const* row = rowsOf[buffer];
        for (unsigned j = 0; j < n; ++j) {
            const double* at = xs + j;  // at[-1] is the node before the block's first
            double hm = at[0] - at[-1], hp = at[1] - at[0], sum = hm + hp;
            row[0][j] = (2 * A[j] - B[j] * hp) * hp / sum;
            row[1][j] = -2 * A[j] + B[j] * (hp - hm) + C[j] * hm * hp;
            row[2][j] = (2 * A[j] + B[j] * hm) * hm / sum;
            row[3][j] = D[j] * hm * hp;
            // (n - p)/2 and p + c + n with the cancellations done by hand:
            // hm - hp is exact where the steps are close.
            row[4][j] = (A[j] * (hm - hp) + 0.5 * B[j] * (hm * hm + hp * hp)) / sum;
            row[5][j] = C[j] * hm * hp;
        }
    }
    RowBlock rows(int buffer) const {
        return {rowsOf[buffer][0], rowsOf[buffer][1], rowsOf[buffer][2],
                rowsOf[buffer][3], rowsOf[buffer][4], rowsOf[buffer][5]};
    }
    // The uniform row with step h at an end node: the ghost node outside
    // mirrors the first interval.
    Row rowAt(double at, double h) {
        tape.evaluate(&at, 1);
        double A = tape.values(a)[0], B = tape.values(b)[0], C = tape.values(c)[0], D = tape.values(d)[0];
        return {2 * A - B * h, -4 * A + 2 * C * (h * h), 2 * A + B * h, 2 * D * (h * h)};
    }
    RowParts partsAt(double at, double h) {
        tape.evaluate(&at, 1);
        return {tape.values(b)[0] * h, 2 * tape.values(c)[0] * (h * h)};
    }

private:
    Tape tape;
    int a, b, c, d;
    const double* x;
    uint64_t M;
    uint64_t from[2] = {0, 0};
    double v[2][6][Tape::block];
    double* rowsOf[2][6] = {{v[0][0], v[0][1], v[0][2], v[0][3], v[0][4], v[0][5]},
                            {v[1][0], v[1][1], v[1][2], v[1][3], v[1][4], v[1][5]}};
};

// An end row's parts (RowParts), from the equation's row `eq` at the end
// node (the limit form's at a singular end) and its own parts: the ghost
// node adds to the sum what the condition puts on the diagonal.
RowParts endParts(const Row& eq, RowParts own, EndCondition end, double h, bool right) {
    if (end.limit) own = {end.A1 * h, 2 * end.A0 * (h * h)};
    if (end.periodic) return own;
    return {0, right ? end.q * own.s - 2 * h * end.p * eq.n : end.q * own.s + 2 * h * end.p * eq.p};
}

template <class Rows>
LinearSolution solveWith(Rows& rows, uint32_t M, double lb, double rb, double step, EndCondition left,
                         EndCondition right, bool polished) {
    Row leftRow{}, rightRow{};
    RowParts leftParts, rightParts;
    if (!left.givesValue()) {
        Row eq = endEquation(rows.rowAt(lb), left, step);
        leftRow = leftEndRow(eq, left, step);
        leftParts = endParts(eq, rows.partsAt(lb), left, step, false);
    }
    if (!right.givesValue()) {
        Row eq = endEquation(rows.rowAt(rb), right, step);
        rightRow = rightEndRow(eq, right, step);
        rightParts = endParts(eq, rows.partsAt(rb), right, step, true);
    }
    // Held until it is returned: a solve stopped from outside unwinds
    // through the sweep.
    std::unique_ptr<double[]> a(new double[M + 1]);
    std::unique_ptr<double[]> b(new double[M]);
    LinearSolution s{nullptr, {}};
    s.sweep = solveRows(rows, M, left, leftRow, right, rightRow, a.get(), b.get());
    s.polished = polished;
    if (polished) {
        b.reset();
        s.passes = polish(rows, M, left, leftRow, leftParts, right, rightRow, rightParts, s.sweep, a.get());
    }
    s.y = a.release();
    return s;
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
// multiplied through by 2h^2, give at every node
//     prev(x)*y[i-1] + curr(x)*y[i] + next(x)*y[i+1] = e(x),
// the rows that sweep() solves.
LinearSolution solveLinear(Func* fa, Func* fb, Func* fc, Func* fd, double lb, double rb,
                           EndCondition left, EndCondition right, unsigned points, bool polishValues) {
    const bool polished = polishValues || !left.givesValue() || !right.givesValue();
    uint32_t M = points + 1;
    double step = (rb - lb) / static_cast<double>(M);
    Coefficients k = differenceCoefficients(fa, fb, fc, fd, step);
    // On a few points, translating the graphs costs more than walking them
    // (both give the same bits); but a walk recurses once per level, so only
    // shallow graphs are walked, and the program needs little stack for any
    // formula it accepts.
    if (points < 32 && isShallow(k.prev, 64) && isShallow(k.curr, 64) && isShallow(k.next, 64) &&
        isShallow(k.e, 64)) {
        WalkedRows rows(k, lb, step, M);
        return solveWith(rows, M, lb, rb, step, left, right, polished);
    }
    TapeRows rows(k, lb, step, M);
    return solveWith(rows, M, lb, rb, step, left, right, polished);
}

namespace {

// The end rows of a mesh's rows, where the ends do not give values, and
// their parts.
struct MeshEnds {
    Row left{}, right{};
    RowParts leftParts, rightParts;
};
MeshEnds meshEndRows(MeshRows& rows, const std::vector<double>& x, EndCondition left, EndCondition right) {
    const uint64_t M = x.size() - 1;
    MeshEnds ends;
    if (!left.givesValue()) {
        double h = x[1] - x[0];
        Row eq = endEquation(rows.rowAt(x[0], h), left, h);
        ends.left = leftEndRow(eq, left, h);
        ends.leftParts = endParts(eq, rows.partsAt(x[0], h), left, h, false);
    }
    if (!right.givesValue()) {
        double h = x[M] - x[M - 1];
        Row eq = endEquation(rows.rowAt(x[M], h), right, h);
        ends.right = rightEndRow(eq, right, h);
        ends.rightParts = endParts(eq, rows.partsAt(x[M], h), right, h, true);
    }
    return ends;
}

} // namespace

LinearSolution solveLinearOn(Func* fa, Func* fb, Func* fc, Func* fd, const std::vector<double>& x,
                             EndCondition left, EndCondition right) {
    uint64_t M = x.size() - 1;
    MeshRows rows(fa, fb, fc, fd, x.data(), M);
    MeshEnds ends = meshEndRows(rows, x, left, right);
    std::unique_ptr<double[]> a(new double[M + 1]);
    std::unique_ptr<double[]> b(new double[M]);
    LinearSolution s{nullptr, {}};
    s.sweep = solveRows(rows, M, left, ends.left, right, ends.right, a.get(), b.get());
    b.reset();
    s.polished = true;
    s.passes = polish(rows, M, left, ends.left, ends.leftParts, right, ends.right, ends.rightParts, s.sweep, a.get());
    s.y = a.release();
    return s;
}

Conditioning conditioningOf(Func* fa, Func* fb, Func* fc, Func* fd, double lb, double rb, EndCondition left,
                            EndCondition right, unsigned points, const std::vector<double>* mesh, bool unit) {
    SweepOutcome out;
    Conditioning c;
    if (mesh) {
        const std::vector<double>& x = *mesh;
        uint64_t M = x.size() - 1;
        MeshRows rows(fa, fb, fc, fd, x.data(), M);
        MeshEnds ends = meshEndRows(rows, x, left, right);
        std::unique_ptr<double[]> y(new double[M + 1]);
        out = solvePivoted(rows, M, left, ends.left, right, ends.right, y.get(), !unit,
                           unit ? &c.unitSensitivity : nullptr);
    } else {
        uint32_t M = points + 1;
        double step = (rb - lb) / static_cast<double>(M);
        Coefficients k = differenceCoefficients(fa, fb, fc, fd, step);
        TapeRows rows(k, lb, step, M);
        Row leftRow{}, rightRow{};
        if (!left.givesValue()) leftRow = leftEndRow(endEquation(rows.rowAt(lb), left, step), left, step);
        if (!right.givesValue()) rightRow = rightEndRow(endEquation(rows.rowAt(rb), right, step), right, step);
        std::unique_ptr<double[]> y(new double[M + 1]);
        out = solvePivoted(rows, M, left, leftRow, right, rightRow, y.get(), !unit, unit ? &c.unitSensitivity : nullptr);
    }
    c.sensitivity = out.singular ? INFINITY : out.sensitivity;
    c.singular = out.singular;
    return c;
}

std::vector<double> defectOn(Func* fa, Func* fb, Func* fc, Func* fd, const std::vector<double>& x,
                             const double* y) {
    uint64_t M = x.size() - 1;
    MeshRows rows(fa, fb, fc, fd, x.data(), M);
    std::vector<double> out(M + 1, 0);
    for (uint64_t i0 = 1; i0 < M; i0 += Tape::block) {
        unsigned n = rows.load(i0, 0);
        rows.evaluateStep(0, n, 0);
        RowBlock r = rows.rows(0);
        for (unsigned j = 0; j < n; ++j) {
            uint64_t i = i0 + j;
            double scale = (x[i] - x[i - 1]) * (x[i + 1] - x[i]);
            out[i] = (r.p[j] * y[i - 1] + r.c[j] * y[i] + r.n[j] * y[i + 1] - r.e[j]) / scale;
        }
    }
    return out;
}

double* fdm(Func* fa, Func* fb, Func* fc, Func* fd, double lb, double rb, double lvalue,
            double rvalue, unsigned points) {
    return solveLinear(fa, fb, fc, fd, lb, rb, EndCondition::value(lvalue), EndCondition::value(rvalue),
                       points)
        .y;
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

} // namespace bvp::detail
