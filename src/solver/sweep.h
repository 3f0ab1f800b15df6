// The one place where a three-point system is solved: every problem kind
// (the linear equation on any mesh, a Newton step of a nonlinear one) hands
// its rows to sweep() with the two end conditions.
//
// The system has a row for every node i = 0 .. M:
//     p[i]*y[i-1] + c[i]*y[i] + n[i]*y[i+1] = e[i].
// Rows 1 .. M-1 come from the equation at the interior nodes. An end that
// gives a value fixes y there and needs no row; an end that gives a slope or
// a Robin condition takes the equation at the end node itself, whose
// neighbour outside the interval (the ghost node, one step beyond the end)
// is eliminated with the central difference of the condition. The ghost
// node keeps the difference formulas symmetric, so the error still expands
// in even powers of the step, as it does inside.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace bvp {

// p*y + q*y' = r at one end, y' being dy/dx. A value is p = 1, q = 0.
// A periodic end joins the two: y and y' equal at lb and rb, the equation
// taken at the seam with its neighbours across it (node M is node 0).
struct EndCondition {
    double p = 1, q = 0, r = 0;
    bool periodic = false;
    // At a singular end (singular.h) the condition is the one the equation
    // implies there, and the end node's row is the equation's limit form
    // A2*y'' + A1*y' + A0*y = E (a nonlinear equation's is
    // (1 + S)*y'' = f with y' = 0, S its own); S is the order of the pole
    // of b/a there.
    bool limit = false;
    double S = 0, A2 = 0, A1 = 0, A0 = 0, E = 0;
    static EndCondition value(double v) { return {1, 0, v}; }
    static EndCondition joined() { return {0, 1, 0, true}; }
    static EndCondition slope(double s) { return {0, 1, s}; }
    static EndCondition robin(double p, double q, double r) { return {p, q, r}; }
    bool givesValue() const { return q == 0; }
    bool givesSlope() const { return p == 0; }
    double fixed() const { return r / p; }  // y at the end, when givesValue()
    // p*y + q*y' = r scaled so that max(|p|, |q|) = 1, which the end rows
    // need to stay finite; a value or a slope comes back as it is.
    EndCondition normalized() const {
        if ((p == 1 && q == 0) || (p == 0 && q == 1)) return *this;
        double scale = std::fmax(std::fabs(p), std::fabs(q));
        EndCondition e = *this;
        e.p = p / scale;
        e.q = q / scale;
        e.r = r / scale;
        return e;
    }
    // What makes a condition unusable: p and q both 0 (it does not involve
    // y), or a number that is not finite, as given or once normalised.
    enum Fault { sound, noY, notFinite };
    Fault fault() const {
        if (!std::isfinite(p) || !std::isfinite(q) || !std::isfinite(r)) return notFinite;
        if (p == 0 && q == 0) return noY;
        return std::isfinite(normalized().r) ? sound : notFinite;
    }
};

// One row: p*y[i-1] + c*y[i] + n*y[i+1] = e.
struct Row {
    double p, c, n, e;
};

// A source gives rows i = 1 .. M-1 a block at a time, two blocks in flight
// (buffers 0 and 1): load(i0, buffer) takes the block of rows from i0 and
// returns its size, evaluateStep(k, n, buffer) for k = 0 .. steps()-1
// computes it, rows(buffer) shows it. sweep() runs slices of the
// elimination of one block between the steps of the next: the elimination
// is a chain of dependent divisions that leaves the processor's units
// mostly idle, and out-of-order execution runs the independent evaluation
// beside it. A source with nothing to overlap has one step.
// A source whose rows can be refined (polish()) gives besides them, where
// it can, k = (n - p)/2 and the row sum s = p + c + n made from the
// coefficients themselves (b h and 2 c h^2 on the uniform grid), not from
// the rounded p, c and n, whose sums lose the small terms to cancellation.
struct RowBlock {
    const double *p, *c, *n, *e;
    const double *k = nullptr, *s = nullptr;
};

// How the elimination went. A pivot is negligible when it is at the level of
// the rounding accumulated over the rows against its row's size: the
// system is singular, or so close to it that its solution means nothing.
struct SweepOutcome {
    bool singular = false;
    uint64_t row = 0;     // the first row with a negligible pivot
    double growth = 0;    // the largest |a[i]|: at most 1 on diagonally dominant rows
    // From a left end that is not a value: how much a rounding error in one
    // factor can grow through the later ones (the factors' recurrence can be
    // unstable although each stays small, and then drifts to the factors of
    // another problem).
    double amplification = 1;
    bool pivoted = false; // solved by elimination with row interchanges instead
    // With interchanges: an estimate of how much more the solution's largest
    // value can change under rounding of the rows than that value itself
    // (0 when not estimated), and whether it leaves no digit determined
    // although no pivot is negligible.
    double sensitivity = 0;
    bool illConditioned = false;
};

// The row at an end node when the condition there is not a value: the
// equation's own row `eq` at that node, with the ghost neighbour y[-1] (or
// y[M+1]) = y[1] - 2h(r - p*y[0])/q (or y[M-1] + 2h(r - p*y[M])/q) put in.
// h is the signed step to the neighbour inside, so y' stays dy/dx whichever
// way the interval runs. Multiplied through by q, so that a tiny q (an end
// that nearly gives a value) makes no infinity.
// A periodic end keeps the equation's row: its p multiplies y[M-1] across
// the seam.
inline Row leftEndRow(const Row& eq, EndCondition end, double h) {
    if (end.periodic) return eq;
    return {0, end.q * eq.c + 2 * h * end.p * eq.p, end.q * (eq.n + eq.p),
            end.q * eq.e + 2 * h * end.r * eq.p};
}
inline Row rightEndRow(const Row& eq, EndCondition end, double h) {
    return {end.q * (eq.p + eq.n), end.q * eq.c - 2 * h * end.p * eq.n, 0,
            end.q * eq.e - 2 * h * end.r * eq.n};
}

// The equation's row at an end node with step h: the limit form's at a
// singular end, in the scale of the uniform rows (times 2h^2), else `eq`.
inline Row endEquation(const Row& eq, EndCondition end, double h) {
    if (!end.limit) return eq;
    return {2 * end.A2 - end.A1 * h, -4 * end.A2 + 2 * end.A0 * (h * h), 2 * end.A2 + end.A1 * h,
            2 * end.E * (h * h)};
}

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

inline double negligiblePivot(uint64_t M) { return 8 * DBL_EPSILON * static_cast<double>(M + 1); }

// What the caller of a solve may do between the elimination and the
// substitution. wanted(outcome), once the rows are eliminated, says
// whether the solution is needed at all (a Newton trial that does not
// reduce the residual is dropped unsolved); solved(i, v) sees each value
// of the solution as the substitution makes it, in any order, so that a
// pass over the solution can ride along with the substitution's.
struct WholeSolution {
    bool wanted(const SweepOutcome&) { return true; }
    void solved(uint64_t, double) {}
};

// The sweep's forward elimination from row to row.
struct Elimination {
    double a, b, growth, amplified, amplification;
    bool singular;
    uint64_t row;  // the first row with a negligible pivot
};

// Rows from .. until-1 of block r, the rows i0 + j of the system, into the
// factors ai and offsets bi. Apart, so that the chain's values stay in
// registers: beside the evaluation's calls that the sweep makes between
// slices, every one of them would go through memory, and each row waits on
// the one before.
template <bool track>
[[gnu::noinline]] Elimination eliminate(Elimination s, const RowBlock& r, double* ai, double* bi, unsigned from,
                                        unsigned until, uint64_t i0, double tiny) {
    double aLast = s.a, bLast = s.b, growth = s.growth, amplified = s.amplified, amplification = s.amplification;
    bool singular = s.singular;
    uint64_t row = s.row;
    for (unsigned j = from; j < until; ++j) {
        const double p = r.p[j], c = r.c[j], n = r.n[j];
        const double den = c + p * aLast;
        // NaN compares false: a row that is not finite is the not-finite
        // diagnostic's business, not a singular system.
        if (std::fabs(den) <= tiny * (std::fabs(p) + std::fabs(c) + std::fabs(n)) && !singular) {
            singular = true;
            row = i0 + j;
        }
        ai[j] = aLast = -n / den;
        growth = fmaxInline(growth, std::fabs(aLast));
        if (track) {
            amplified = fmaxInline(1.0, amplified * std::fabs(aLast * p / den));
            amplification = fmaxInline(amplification, amplified);
        }
        bi[j] = bLast = (r.e[j] - p * bLast) / den;
    }
    return {aLast, bLast, growth, amplified, amplification, singular, row};
}

// Solves the system by the sweep: forward elimination y[i] = a[i]*y[i+1] +
// b[i], then substitution from the right. `a` has M + 1 elements and `b` M.
// On exit from the forward pass a[0..M-1] hold the elimination factors and
// b[0..M-1] the offsets (a[0] = 0 and b[0] = the value when the left end
// gives one); the backward pass overwrites a with the solution, y[0] .. y[M].
// b is scratch. `left` and `right` are the rows at the end nodes, used only
// when that end does not give a value.
// The substitution is as `finish` says (see WholeSolution); when it does
// not want the solution, a and b hold the factors and offsets and nothing
// more.
template <class Source, class Finish = WholeSolution>
SweepOutcome sweep(Source& src, uint64_t M, EndCondition leftEnd, const Row& left,
                   EndCondition rightEnd, const Row& right, double* a, double* b, Finish&& finish = Finish()) {
    SweepOutcome out;
    const double tiny = negligiblePivot(M);
    auto check = [&](double pivot, double p, double c, double n, uint64_t i) {
        // NaN compares false: a row that is not finite is the not-finite
        // diagnostic's business, not a singular system.
        if (std::fabs(pivot) <= tiny * (std::fabs(p) + std::fabs(c) + std::fabs(n)) && !out.singular) {
            out.singular = true;
            out.row = i;
        }
    };
    double aLast, bLast, growth;
    // a[i] = -n/(c + p a[i-1]) carries an error in a[i-1] on multiplied by
    // a[i] p / (c + p a[i-1]); `amplified` is the largest product of those
    // over the rows up to this one.
    const bool track = !leftEnd.givesValue();
    double amplified = 1, amplification = 1;
    if (leftEnd.givesValue()) {
        aLast = 0;
        bLast = leftEnd.fixed();
    } else {
        check(left.c, 0, left.c, left.n, 0);
        aLast = -left.n / left.c;
        bLast = left.e / left.c;
    }
    a[0] = aLast;
    b[0] = bLast;
    growth = std::fabs(aLast);

    Elimination chain{aLast, bLast, growth, amplified, amplification, out.singular, out.row};
    int cur = 0;
    unsigned steps = src.steps();
    unsigned n = M > 1 ? src.load(1, cur) : 0;
    for (unsigned k = 0; n && k < steps; ++k) src.evaluateStep(k, n, cur);
    for (uint64_t i0 = 1; n; ) {
        uint64_t i1 = i0 + n;
        unsigned n1 = i1 < M ? src.load(i1, 1 - cur) : 0;
        RowBlock r = src.rows(cur);
        double* ai = a + i0;
        double* bi = b + i0;
        unsigned slice = n1 ? (n + steps - 1) / steps : n, done = 0;
        for (unsigned k = 0; k <= steps; ++k) {
            if (n1 && k < steps) src.evaluateStep(k, n1, 1 - cur);
            unsigned until = std::min(n, done + slice);
            chain = track ? eliminate<true>(chain, r, ai, bi, done, until, i0, tiny)
                          : eliminate<false>(chain, r, ai, bi, done, until, i0, tiny);
            done = until;
        }
        cur = 1 - cur;
        i0 = i1;
        n = n1;
    }
    aLast = chain.a;
    bLast = chain.b;
    growth = chain.growth;
    amplification = chain.amplification;
    out.singular = chain.singular;
    out.row = chain.row;

    double y;
    if (rightEnd.givesValue()) {
        y = rightEnd.fixed();
    } else {
        double den = right.c + right.p * aLast;
        check(den, right.p, right.c, 0, M);
        y = (right.e - right.p * bLast) / den;
    }
    out.growth = growth;
    out.amplification = amplification;
    if (!finish.wanted(out)) return out;
    a[M] = y;
    finish.solved(M, y);
    for (uint64_t i = M - 1; i > 0; --i) {
        a[i] = y = a[i] * y + b[i];
        finish.solved(i, y);
    }
    // A given y[0] is kept as it is: substituting 0*y[1] + value would give
    // the same for every finite y[1], but NaN where y[1] is not finite.
    a[0] = leftEnd.givesValue() ? leftEnd.fixed() : a[0] * y + b[0];
    finish.solved(0, a[0]);
    return out;
}

// The solution of a solve made whole (by interchanges, or cyclic), offered
// to `finish` as the substitution of sweep() offers it.
template <class Finish>
void offer(Finish& finish, const SweepOutcome& out, const double* y, uint64_t M) {
    if (finish.wanted(out))
        for (uint64_t i = 0; i <= M; ++i) finish.solved(i, y[i]);
}

// The back substitution of the elimination with interchanges: v (N values)
// goes from the eliminated right-hand side to the solution of the upper
// rows d, du, du2.
inline void substitute(uint64_t N, const double* d, const double* du, const double* du2, double* v) {
    v[N - 1] /= d[N - 1];
    if (N > 1) v[N - 2] = (v[N - 2] - du[N - 2] * v[N - 1]) / d[N - 2];
    for (uint64_t i = N - 2; i-- > 0;) v[i] = (v[i] - du[i] * v[i + 1] - du2[i] * v[i + 2]) / d[i];
}

// Hager's estimate, with Higham's refinements, of the 1-norm of an N by N
// matrix B given as products: apply(v) makes v B v, applyTransposed(v)
// makes v B^T v. A lower bound, usually within a factor 3; a few products.
template <class Apply, class ApplyTransposed>
double oneNormEstimate(uint64_t N, Apply apply, ApplyTransposed applyTransposed) {
    auto norm1 = [](const std::vector<double>& v) {
        double s = 0;
        for (double e : v) s += std::fabs(e);
        return s;
    };
    std::vector<double> x(N, 1.0 / static_cast<double>(N)), z(N);
    double estimate = 0;
    uint64_t last = N;
    for (int k = 0; k < 5; ++k) {
        apply(x);
        double e = norm1(x);
        if (!std::isfinite(e)) return e;
        if (k > 0 && !(e > estimate)) break;
        estimate = e;
        for (uint64_t i = 0; i < N; ++i) z[i] = x[i] >= 0 ? 1.0 : -1.0;
        applyTransposed(z);
        uint64_t j = 0;
        for (uint64_t i = 1; i < N; ++i)
            if (std::fabs(z[i]) > std::fabs(z[j])) j = i;
        if (j == last) break;
        last = j;
        std::fill(x.begin(), x.end(), 0.0);
        x[j] = 1;
    }
    // A vector of alternating signs catches matrices that mislead the search.
    for (uint64_t i = 0; i < N; ++i)
        x[i] = (i % 2 ? -1.0 : 1.0) * (1 + static_cast<double>(i) / static_cast<double>(N > 1 ? N - 1 : 1));
    apply(x);
    return std::fmax(estimate, 2 * norm1(x) / (3 * static_cast<double>(N)));
}

// How much the solution y of the rows (factored with interchanges: the
// multipliers f, the interchanges, the upper rows d, du, du2) can change
// under relative perturbations of each row's entries, against max |y|: the
// componentwise condition || |A^-1| (|A| |y| + |r|) || / ||y||, in the
// largest value. Unlike the norm of A^-1, it stays small where the solution
// is itself as large as the rows make it, and is huge where a row's
// rounding decides it.
template <class Source>
double sensitivity(Source& src, uint64_t M, EndCondition leftEnd, const Row& left, EndCondition rightEnd,
                   const Row& right, const double* y, const double* f, const bool* swapped, const double* d,
                   const double* du, const double* du2) {
    const uint64_t N = M + 1;
    std::vector<double> g(N);
    g[0] = leftEnd.givesValue() ? 0 : std::fabs(left.c * y[0]) + std::fabs(left.n * y[1]) + std::fabs(left.e);
    g[M] = rightEnd.givesValue() ? 0 : std::fabs(right.p * y[M - 1]) + std::fabs(right.c * y[M]) + std::fabs(right.e);
    for (uint64_t i0 = 1; i0 < M;) {
        unsigned n = src.load(i0, 0);
        for (unsigned k = 0; k < src.steps(); ++k) src.evaluateStep(k, n, 0);
        RowBlock r = src.rows(0);
        for (unsigned j = 0; j < n; ++j) {
            uint64_t i = i0 + j;
            g[i] = std::fabs(r.p[j] * y[i - 1]) + std::fabs(r.c[j] * y[i]) + std::fabs(r.n[j] * y[i + 1]) +
                   std::fabs(r.e[j]);
        }
        i0 += n;
    }
    auto solve = [&](std::vector<double>& v) {
        for (uint64_t i = 0; i + 1 < N; ++i) {
            if (swapped[i]) std::swap(v[i], v[i + 1]);
            v[i + 1] -= f[i] * v[i];
        }
        substitute(N, d, du, du2, v.data());
    };
    auto solveTransposed = [&](std::vector<double>& v) {
        for (uint64_t i = 0; i < N; ++i) {
            double s = v[i];
            if (i > 0) s -= du[i - 1] * v[i - 1];
            if (i > 1) s -= du2[i - 2] * v[i - 2];
            v[i] = s / d[i];
        }
        for (uint64_t i = N - 1; i-- > 0;) {
            v[i] -= f[i] * v[i + 1];
            if (swapped[i]) std::swap(v[i], v[i + 1]);
        }
    };
    // || |A^-1| g ||_inf = || A^-1 G ||_inf = || G A^-T ||_1, G = diag(g).
    double worst = oneNormEstimate(
        N,
        [&](std::vector<double>& v) {
            solveTransposed(v);
            for (uint64_t i = 0; i < N; ++i) v[i] *= g[i];
        },
        [&](std::vector<double>& v) {
            for (uint64_t i = 0; i < N; ++i) v[i] *= g[i];
            solve(v);
        });
    double largest = 0;
    for (uint64_t i = 0; i < N; ++i) largest = std::fmax(largest, std::fabs(y[i]));
    return largest > 0 ? worst / largest : 0;
}

// The same system by Gaussian elimination with row interchanges (partial
// pivoting, which gives a second superdiagonal), for rows that the sweep
// cannot eliminate in order: a Robin end such as y + y' = 1 at the left
// makes the factors grow, and a pivot can vanish inside although the
// system is regular. Keeps the rows, so it needs five arrays of M + 1
// doubles more than the sweep; y gets the M + 1 values. It estimates the
// solution's sensitivity unless `estimate` is false, and with
// unitSensitivity that of a solution that is 1 everywhere: a condition of
// the rows that no scaling of a row changes, and that a solution of 0
// leaves defined.
template <class Source>
SweepOutcome solvePivoted(Source& src, uint64_t M, EndCondition leftEnd, const Row& left,
                          EndCondition rightEnd, const Row& right, double* y, bool estimate = true,
                          double* unitSensitivity = nullptr) {
    const uint64_t N = M + 1;
    std::unique_ptr<double[]> dl(new double[N]), d(new double[N]), du(new double[N]),
        du2(new double[N]);
    double* rhs = y;
    auto put = [&](uint64_t i, double p, double c, double n, double e) {
        if (i > 0) dl[i - 1] = p;
        d[i] = c;
        du[i] = n;
        rhs[i] = e;
    };
    if (leftEnd.givesValue()) put(0, 0, 1, 0, leftEnd.fixed());
    else put(0, 0, left.c, left.n, left.e);
    for (uint64_t i0 = 1; i0 < M;) {
        unsigned n = src.load(i0, 0);
        for (unsigned k = 0; k < src.steps(); ++k) src.evaluateStep(k, n, 0);
        RowBlock r = src.rows(0);
        for (unsigned j = 0; j < n; ++j) put(i0 + j, r.p[j], r.c[j], r.n[j], r.e[j]);
        i0 += n;
    }
    if (rightEnd.givesValue()) put(M, 0, 1, 0, rightEnd.fixed());
    else put(M, right.p, right.c, 0, right.e);
    du[M] = 0;

    // A pivot is measured against the rows it comes from: row i + 1 when it
    // was interchanged, else row i, which carries row i - 1 after an
    // interchange before it. Not against the largest row: on a graded mesh
    // the rows' sizes differ as the squares of the steps, and a value end's
    // row is 1 whatever the others are.
    std::unique_ptr<double[]> size(new double[N]);
    for (uint64_t i = 0; i < N; ++i)
        size[i] = std::fabs(d[i]) + std::fabs(du[i]) + (i > 0 ? std::fabs(dl[i - 1]) : 0);
    SweepOutcome out;
    out.pivoted = true;
    const double tiny = negligiblePivot(M);
    // dl keeps the multipliers and `swapped` the interchanges, so that the
    // factors can solve more systems for the sensitivity estimate.
    std::unique_ptr<bool[]> swapped(new bool[N]());
    for (uint64_t i = 0; i + 1 < N; ++i) {
        // Row i+1 has dl[i] in column i; the larger of the two becomes the pivot.
        if (std::fabs(d[i]) >= std::fabs(dl[i])) {
            double f = dl[i] / d[i];
            d[i + 1] -= f * du[i];
            rhs[i + 1] -= f * rhs[i];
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
            t = rhs[i];
            rhs[i] = rhs[i + 1];
            rhs[i + 1] = t - f * rhs[i + 1];
            dl[i] = f;
            swapped[i] = true;
        }
        double from = swapped[i] ? size[i + 1] : std::fmax(size[i], i > 0 && swapped[i - 1] ? size[i - 1] : 0);
        if (!(std::fabs(d[i]) > tiny * from) && !out.singular && !std::isnan(d[i])) {
            out.singular = true;
            out.row = i;
        }
    }
    if (!(std::fabs(d[M]) > tiny * std::fmax(size[M], swapped[M - 1] ? size[M - 1] : 0)) && !out.singular &&
        !std::isnan(d[M])) {
        out.singular = true;
        out.row = M;
    }
    substitute(N, d.get(), du.get(), du2.get(), y);  // rhs is y
    if (leftEnd.givesValue()) y[0] = leftEnd.fixed();
    if (rightEnd.givesValue()) y[M] = rightEnd.fixed();
    if (!out.singular) {
        if (estimate)
            out.sensitivity = sensitivity(src, M, leftEnd, left, rightEnd, right, y, dl.get(), swapped.get(),
                                          d.get(), du.get(), du2.get());
        if (unitSensitivity) {
            std::vector<double> ones(N, 1.0);
            *unitSensitivity = sensitivity(src, M, leftEnd, left, rightEnd, right, ones.data(), dl.get(),
                                           swapped.get(), d.get(), du.get(), du2.get());
        }
        // Past 1/epsilon no digit is determined. A grid's own sensitivity
        // grows as the square of its points, the scheme's ordinary rounding
        // loss, which is not the problem's fault: the bar rises with it.
        double n = static_cast<double>(N);
        out.illConditioned = out.sensitivity * DBL_EPSILON >= 1 && out.sensitivity >= 1e3 * n * n;
    }
    return out;
}

// Rows i0 .. last-1 of another source, with their right-hand sides
// replaced by zeros when `homogeneous`: the tridiagonal part of a cyclic
// system, for the two solves of its Sherman-Morrison correction.
template <class Source>
class RowsBefore {
public:
    RowsBefore(Source& src, uint64_t last, bool homogeneous) : src(src), last(last), homogeneous(homogeneous) {}
    unsigned steps() const { return src.steps(); }
    unsigned load(uint64_t i0, int buffer) {
        unsigned n = src.load(i0, buffer);
        if (homogeneous && zeros.size() < n) zeros.assign(n, 0.0);
        return static_cast<unsigned>(std::min<uint64_t>(n, last - i0));
    }
    void evaluateStep(unsigned k, unsigned n, int buffer) { src.evaluateStep(k, n, buffer); }
    RowBlock rows(int buffer) const {
        RowBlock r = src.rows(buffer);
        if (homogeneous) r.e = zeros.data();
        return r;
    }

private:
    Source& src;
    uint64_t last;
    bool homogeneous;
    std::vector<double> zeros;
};

// Factors above this make the sweep's rounding errors large against the
// solution (a factor F loses about log10 F digits), and so does an
// amplification of the factors' own errors above it; a system whose ends do
// not both give values is then solved with row interchanges.
const double sweepGrowthLimit = 1e3;

template <class Source, class Finish = WholeSolution>
SweepOutcome solveOpenRows(Source& src, uint64_t M, EndCondition leftEnd, const Row& left,
                           EndCondition rightEnd, const Row& right, double* a, double* b,
                           Finish&& finish = Finish()) {
    // Whether the sweep's solution stands is known once it has eliminated:
    // one that does not is not substituted.
    struct Gate {
        Finish& finish;
        bool values;
        bool pivot = false;
        bool wanted(const SweepOutcome& o) {
            pivot = !values && (o.singular || o.growth > sweepGrowthLimit || o.amplification > sweepGrowthLimit);
            return !pivot && finish.wanted(o);
        }
        void solved(uint64_t i, double v) { finish.solved(i, v); }
    } gate{finish, leftEnd.givesValue() && rightEnd.givesValue()};
    SweepOutcome out = sweep(src, M, leftEnd, left, rightEnd, right, a, b, gate);
    if (!gate.pivot) return out;
    out = solvePivoted(src, M, leftEnd, left, rightEnd, right, a);
    offer(finish, out, a, M);
    return out;
}

// The cyclic system of a periodic problem: unknowns y[0] .. y[M-1] (y[M]
// is y[0]), row 0 the equation at the seam with its p multiplying y[M-1],
// rows 1 .. M-1 from the source, the last one's n multiplying y[0]. The
// two corners make it A + u v^T with A tridiagonal (Sherman-Morrison):
// with g = -c[0], A's first diagonal is c[0] - g and its last
// c[M-1] - p[0] n[M-1] / g, u = (g, 0, .., n[M-1]), v = (1, 0, .., p[0]/g);
// the sweep solves A x = e and A z = u, and y = x - (v.x / (1 + v.z)) z.
// Needs M >= 3; y gets M + 1 values.
template <class Source>
SweepOutcome solveCyclic(Source& src, uint64_t M, const Row& first, double* y) {
    Row last;
    {
        src.load(M - 1, 0);
        for (unsigned k = 0; k < src.steps(); ++k) src.evaluateStep(k, 1, 0);
        RowBlock r = src.rows(0);
        last = {r.p[0], r.c[0], r.n[0], r.e[0]};
    }
    const double g = first.c != 0 ? -first.c : -1, corner = first.p, below = last.n;
    const EndCondition open = EndCondition::slope(0);
    Row l{0, first.c - g, first.n, first.e}, r{last.p, last.c - corner * below / g, 0, last.e};
    std::vector<double> z(M), scratch(M);
    RowsBefore<Source> rows(src, M - 1, false), zero(src, M - 1, true);
    SweepOutcome out = solveOpenRows(rows, M - 1, open, l, open, r, y, scratch.data());
    SweepOutcome second = solveOpenRows(zero, M - 1, open, {0, l.c, l.n, g}, open, {r.p, r.c, 0, below}, z.data(),
                                        scratch.data());
    double ratio = corner / g, den = 1 + z[0] + ratio * z[M - 1];
    double f = (y[0] + ratio * y[M - 1]) / den;
    for (uint64_t i = 0; i < M; ++i) y[i] -= f * z[i];
    y[M] = y[0];
    if (!out.singular && second.singular) out.singular = true, out.row = second.row;
    // A vanishing 1 + v.z is the cyclic system's own singularity (a
    // constant solves y'' = 0 with periodic ends).
    double size = 1 + std::fabs(z[0]) + std::fabs(ratio * z[M - 1]);
    if (!out.singular && !(std::fabs(den) > negligiblePivot(M) * size)) out.singular = true, out.row = 0;
    out.growth = std::fmax(out.growth, second.growth);
    return out;
}

// The sweep, or elimination with row interchanges where the sweep is not
// safe; rows that both end in values are always swept, as the scheme has
// always solved them. A periodic end makes the system cyclic.
template <class Source, class Finish = WholeSolution>
SweepOutcome solveRows(Source& src, uint64_t M, EndCondition leftEnd, const Row& left,
                       EndCondition rightEnd, const Row& right, double* a, double* b, Finish&& finish = Finish()) {
    if (!leftEnd.periodic) return solveOpenRows(src, M, leftEnd, left, rightEnd, right, a, b, finish);
    SweepOutcome out = solveCyclic(src, M, left, a);
    offer(finish, out, a, M);
    return out;
}

// What the residual of an end row needs beyond the row: its sum (see
// RowBlock), with the condition put in, and at a periodic seam its k.
struct RowParts {
    double k = 0, s = 0;
};

// The residual of y in one row, e - (p y[i-1] + c y[i] + n y[i+1]), in
// difference form: with D+ = y[i+1] - y[i], D- = y[i-1] - y[i] and
// m = (p + n)/2 it is e - (m (D+ + D-) + k (D+ - D-) + s y[i]). Where y is
// smooth the differences are exact (their ends lie within a factor 2),
// and so is D+ + D-, the second difference, whose terms nearly cancel;
// what is left to round is each term's own product, at the size of the
// equation's terms times h^2. The rows as given would lose eps |c| |y|
// instead, which against the h^2 of those terms grows as the square of the
// points. An end row has no neighbour on one side: its D there is 0, and k
// is +-m.
inline double residualOf(double p, double n, double k, double s, double e, double below, double at, double above) {
    double up = above - at, down = below - at;
    return e - (0.5 * (p + n) * (up + down) + k * (up - down) + s * at);
}

// The rows of another source with their right-hand sides replaced by the
// residuals of y (M + 1 values, y[M] = y[0] across a periodic seam) in them.
template <class Source>
class ResidualRows {
public:
    ResidualRows(Source& src, const double* y) : src(src), y(y) {}
    unsigned steps() const { return src.steps(); }
    unsigned load(uint64_t i0, int buffer) {
        from[buffer] = i0;
        unsigned n = src.load(i0, buffer);
        if (r[buffer].size() < n) r[buffer].resize(n);
        return n;
    }
    void evaluateStep(unsigned k, unsigned n, int buffer) {
        src.evaluateStep(k, n, buffer);
        if (k + 1 < src.steps()) return;
        RowBlock b = src.rows(buffer);
        if (r[buffer].size() < n) r[buffer].resize(n);
        double* out = r[buffer].data();
        for (unsigned j = 0; j < n; ++j) {
            const double* at = y + from[buffer] + j;
            double half = b.k ? b.k[j] : 0.5 * (b.n[j] - b.p[j]);
            double sum = b.s ? b.s[j] : b.p[j] + b.c[j] + b.n[j];
            out[j] = residualOf(b.p[j], b.n[j], half, sum, b.e[j], at[-1], at[0], at[1]);
        }
    }
    RowBlock rows(int buffer) const {
        RowBlock b = src.rows(buffer);
        b.e = r[buffer].data();
        return b;
    }

private:
    Source& src;
    const double* y;
    uint64_t from[2] = {0, 0};
    std::vector<double> r[2];
};

// Refines y, the solution of the rows by `how` (what solveRows returned),
// by iterative refinement: the residual in difference form (residualOf),
// the correction from the same elimination, until the corrections stop
// falling. The elimination's rows carry the rounding of p + c + n, which
// changes the problem by eps |c| against the h^2 c it should hold: the
// unrefined solution's rounding error grows as the square of the points.
// The residual does not carry it, so the corrections converge (at the rate
// of that change, eps times the square of the points) to the solution of
// the rows in their exact form, whose rounding error is about eps times
// the problem's own condition, on any grid. Returns the passes made.
template <class Source>
int polish(Source& src, uint64_t M, EndCondition leftEnd, const Row& left, RowParts leftParts,
           EndCondition rightEnd, const Row& right, RowParts rightParts, const SweepOutcome& how, double* y) {
    if (how.singular) return 0;
    double largest = 0;
    for (uint64_t i = 0; i <= M; ++i) largest = largerMagnitude(largest, y[i]);
    if (!std::isfinite(largest) || largest == 0) return 0;
    // A value end's correction is 0.
    const EndCondition l0 = leftEnd.givesValue() ? EndCondition::value(0) : leftEnd,
                       r0 = rightEnd.givesValue() ? EndCondition::value(0) : rightEnd;
    std::vector<double> d(M + 1), scratch(M);
    double last = INFINITY;
    int passes = 0;
    for (; passes < 6; ++passes) {
        Row lr = left, rr = right;
        if (leftEnd.periodic)
            lr.e = residualOf(left.p, left.n, leftParts.k, leftParts.s, left.e, y[M - 1], y[0], y[1]);
        else if (!leftEnd.givesValue())
            lr.e = residualOf(0, left.n, 0.5 * left.n, leftParts.s, left.e, y[0], y[0], y[1]);
        if (!rightEnd.givesValue() && !rightEnd.periodic)
            rr.e = residualOf(right.p, 0, -0.5 * right.p, rightParts.s, right.e, y[M - 1], y[M], y[M]);
        ResidualRows<Source> rows(src, y);
        if (leftEnd.periodic) solveCyclic(rows, M, lr, d.data());
        else if (how.pivoted) solvePivoted(rows, M, l0, lr, r0, rr, d.data(), false);
        else sweep(rows, M, l0, lr, r0, rr, d.data(), scratch.data());
        double size = 0;
        for (uint64_t i = 0; i <= M; ++i) size = largerMagnitude(size, d[i]);
        // A correction that did not fall is rounding (or a divergence, where
        // the grid is so fine that the rows' own change is of order 1), and
        // one within two units in the last place of the largest value
        // changes nothing a tolerance can ask for: the values before it are
        // kept, so a grid that the elimination already solved to rounding
        // keeps its values as they were.
        if (!(size < last) || size <= 2 * DBL_EPSILON * largest) break;
        for (uint64_t i = 0; i <= M; ++i) y[i] += d[i];
        if (leftEnd.givesValue()) y[0] = leftEnd.fixed();
        if (rightEnd.givesValue()) y[M] = rightEnd.fixed();
        if (leftEnd.periodic) y[M] = y[0];
        // The next correction is about this one times the rate, which the
        // first pass sees as its correction against y (the error it
        // removed came from that rate acting on y) and later ones as the
        // fall from the one before; one that would be below the values' own
        // rounding is not worth its pass.
        double rate = passes == 0 ? 16 * size / largest : size / last;
        if (rate * size <= DBL_EPSILON * largest) {
            ++passes;
            break;
        }
        last = size;
    }
    return passes;
}

} // namespace bvp
