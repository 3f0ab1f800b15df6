#include "eigen.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <cfloat>
#include <cmath>

#include "accuracy.h"
#include "cancel.h"
#include "derive.h"
#include "eigen_ends.h"
#include "stop_rules.h"
#include "tape.h"
#include "tridiag.h"

namespace bvp {

using namespace detail;

namespace {

// One end as the scheme uses it: a condition y' = -sigma*y there (sigma
// = P/Q), with p and p' at the end for the ghost node's row.
struct EndData {
    EigenEnd how;
    double sigma = 0, p = 0, dp = 0;
    EndBehaviour behaviour;  // principal
};

// The pencil on M intervals of step h: p at the half nodes, q and w at the
// nodes 0 .. M.
struct Pencil {
    uint64_t M = 0;
    double h = 0, lb = 0;
    std::vector<double> ph, q, w;
    std::vector<double> hOverP;  // h / ph, which the counts multiply by
    double largestQ = 0;  // max |q/w| over the nodes used
};

// p, q and w (and p' for a graded grid), compiled once for every pencil
// of a solve.
struct PencilFormulas {
    explicit PencilFormulas(const EigenProblem& pr) : p(pr.p), q(pr.q), w(pr.w) {}
    struct One {
        explicit One(Func* f) : slot(tape.add(f)) {}
        Tape tape;
        int slot;
    } p, q, w;
    std::unique_ptr<One> dp;
};

void evaluate(PencilFormulas::One& f, uint64_t n, double lb, double h, double offset, double last,
              std::vector<double>& out) {
    Tape& tape = f.tape;
    const int slot = f.slot;
    out.resize(n);
    overPoints(
        tape, 0, n,
        [&](uint64_t i) { return i + 1 == n && offset == 0 ? last : lb + (static_cast<double>(i) + offset) * h; },
        [&](uint64_t i0, unsigned k) {
            std::copy_n(tape.values(slot), k, &out[i0]);
            return true;
        });
}

void evaluateAt(PencilFormulas::One& f, const std::vector<double>& xs, std::vector<double>& out) {
    out.resize(xs.size());
    overPoints(
        f.tape, 0, xs.size(), [&](uint64_t i) { return xs[i]; },
        [&](uint64_t i0, unsigned k) {
            std::copy_n(f.tape.values(f.slot), k, &out[i0]);
            return true;
        });
}

bool fail(EigenReport& rep, EigenReport::Fault f, const char* which, double x, Status status = Status::notTreated) {
    rep.fault = f;
    rep.coefficient = which;
    rep.faultX = x;
    rep.status = status;
    return false;
}

// How an end is treated. Where p vanishes, the equation divided by p,
// -y'' - (p'/p) y' + (q/p) y = lambda (w/p) y with p'/p ~ S/(x - end), has
// the limit -(1 + S) y''(end) + Lq y = lambda Lw y, y' = 0 implied: the
// order S of p's zero and the limits Lq, Lw come from the derivatives of
// p, q and w there (l'Hopital). An end where that does not apply, or where
// q or w is not finite, is classified (eigen_ends.h) and, where it can be,
// taken with its principal solution: `principal` is set, and the caller
// grades the grid (Grading).
bool analyse(const EigenProblem& pr, bool right, EndData& e, EigenReport& rep, bool& principal) {
    principal = false;
    if (pr.periodic) {
        e.how.kind = EigenEnd::periodic;
        return true;
    }
    const double x = right ? pr.rb : pr.lb;
    const EndCondition c = right ? pr.right : pr.left;
    double pv = valueAt(pr.p, x);
    if (pv < 0) return fail(rep, EigenReport::Fault::pNotPositive, "p", x);
    auto classify = [&] {
        EndBehaviour b = behaviourAt(pr.p, pr.q, pr.w, x, right ? -1 : 1, pr.rb - pr.lb);
        EigenEnd& said = right ? rep.right : rep.left;
        said.kind = EigenEnd::principal;
        said.cls = b.cls;
        said.exponent = b.r1;
        said.other = b.r2;
        if (b.refused) {
            rep.refused = b.refused;
            return fail(rep, EigenReport::Fault::singularEnd, "", x);
        }
        e.how = said;
        e.behaviour = b;
        principal = true;
        return true;
    };
    if (pv == 0) {
        const int most = 4;
        Func *dp = pr.p, *dq = pr.q, *dw = pr.w;
        for (int k = 1; k <= most; ++k) {
            double qk = valueAt(dq, x), wk = valueAt(dw, x);
            // q/p or w/p has no finite limit: p vanishes faster.
            if (!std::isfinite(qk) || !std::isfinite(wk) || qk != 0 || wk != 0) return classify();
            dp = derivative(dp, nullptr);
            dq = derivative(dq, nullptr);
            dw = derivative(dw, nullptr);
            double pk = valueAt(dp, x);
            if (!std::isfinite(pk)) return classify();
            if (pk == 0) continue;
            double lw = valueAt(dw, x) / pk, lq = valueAt(dq, x) / pk;
            if (!std::isfinite(lw) || !std::isfinite(lq) || !(lw > 0)) return classify();
            // The solutions there behave like 1 and |x - end|^(1 - k): both
            // square-integrable with w ~ |x - end|^k while k < 3.
            e.how = {EigenEnd::singular, k < 3 ? EigenEnd::limitCircle : EigenEnd::limitPoint, k, lw, lq, 0,
                     1.0 - k};
            return true;
        }
        return classify();
    }
    if (!std::isfinite(pv) || !std::isfinite(valueAt(pr.q, x)) || !std::isfinite(valueAt(pr.w, x))) return classify();
    if (c.givesValue()) {
        e.how.kind = EigenEnd::value;
        return true;
    }
    e.how.kind = EigenEnd::condition;
    e.sigma = c.p / c.q;
    e.p = pv;
    e.dp = e.sigma != 0 ? valueAt(derivative(pr.p, nullptr), x) : 0;
    if (!std::isfinite(e.dp) || !std::isfinite(e.sigma)) return fail(rep, EigenReport::Fault::notFinite, "p", x);
    return true;
}

// The grid graded towards principal ends, and the solution's factor there:
// x = lb + L g(u) on u in [0, 1] with g ~ u^mL at 0 and 1 - g ~ (1 - u)^mR
// at 1 (the incomplete beta function of the two integer powers), and y =
// phi v with phi = (s (2 - s))^rL ((1 - s)(1 + s))^rR, s = (x - lb)/L, whose
// logarithmic derivative vanishes at the other end. In u and v the problem
// is -(P v')' + Q v = lambda W v with P = p phi^2/x', W = w phi^2 x' and Q =
// phi^2 x' (q - p' phi'/phi - p phi''/phi), where the leading terms of q
// and of the factor's cancel; mL and mR are chosen so that P vanishes at a
// principal end faster than Q and W, whose limit form there is then y'' =
// 0 at the end, with the principal solution the only smooth one.
struct Grading {
    bool active = false;
    double lb = 0, rb = 0, L = 1;
    int mL = 1, mR = 1;
    double rL = 0, rR = 0;
    double beta = 1;  // the integral of u^(mL-1) (1-u)^(mR-1) over [0, 1]

    static double integral(double u, int m, int n) {  // of s^(m-1) (1-s)^(n-1) over [0, u]
        double sum = 0, binomial = 1;
        for (int j = 0; j < n; ++j) {
            sum += binomial * (j % 2 ? -1 : 1) * std::pow(u, m + j) / (m + j);
            binomial = binomial * (n - 1 - j) / (j + 1);
        }
        return sum;
    }
    void setUp(double from, double to) {
        lb = from, rb = to, L = to - from;
        beta = integral(1, mL, mR);
    }
    struct At {
        double x, s, sc, dx, ddx;  // s = (x - lb)/L, sc = 1 - s, dx/du, d2x/du2
    };
    // At u = (i + offset)/M, with 1 - u as (M - i - offset)/M so that both
    // ends are exact.
    At at(uint64_t i, uint64_t M, double offset) const {
        const double u = (static_cast<double>(i) + offset) / static_cast<double>(M);
        const double uc = (static_cast<double>(M - i) - offset) / static_cast<double>(M);
        At a;
        if (u <= 0.5) {
            a.s = integral(u, mL, mR) / beta;
            a.sc = 1 - a.s;
        } else {
            a.sc = integral(uc, mR, mL) / beta;
            a.s = 1 - a.sc;
        }
        a.x = a.s <= 0.5 ? lb + L * a.s : rb - L * a.sc;
        const double pu = std::pow(u, mL - 1), puc = std::pow(uc, mR - 1);
        a.dx = L * pu * puc / beta;
        a.ddx = L * ((mL > 1 ? (mL - 1) * std::pow(u, mL - 2) * puc : 0) -
                     (mR > 1 ? (mR - 1) * pu * std::pow(uc, mR - 2) : 0)) / beta;
        return a;
    }
    // log(phi)' in s and its derivative.
    void logSlope(double s, double sc, double& l, double& ls) const {
        l = ls = 0;
        if (rL != 0) l += rL * (1 / s - 1 / (2 - s)), ls += rL * (-1 / (s * s) - 1 / ((2 - s) * (2 - s)));
        if (rR != 0) l -= rR * (1 / sc - 1 / (1 + s)), ls -= rR * (1 / (sc * sc) + 1 / ((1 + s) * (1 + s)));
    }
    double phi(double s, double sc) const {
        double f = 1;
        if (rL != 0) f *= std::pow(s * (2 - s), rL);
        if (rR != 0) f *= std::pow(sc * (1 + s), rR);
        return f;
    }
};

bool build(const EigenProblem& pr, PencilFormulas& f, const EndData& L, const EndData& R, uint64_t M, Pencil& g,
           EigenReport& rep) {
    g.M = M;
    g.lb = pr.lb;
    g.h = (pr.rb - pr.lb) / static_cast<double>(M);
    evaluate(f.p, M, pr.lb, g.h, 0.5, pr.rb, g.ph);
    evaluate(f.q, M + 1, pr.lb, g.h, 0, pr.rb, g.q);
    evaluate(f.w, M + 1, pr.lb, g.h, 0, pr.rb, g.w);
    for (uint64_t i = 0; i < M; ++i) {
        double x = pr.lb + (static_cast<double>(i) + 0.5) * g.h;
        if (!std::isfinite(g.ph[i])) return fail(rep, EigenReport::Fault::notFinite, "p", x, Status::notFinite);
        if (!(g.ph[i] > 0)) return fail(rep, EigenReport::Fault::pNotPositive, "p", x);
    }
    g.hOverP.resize(M);
    for (uint64_t i = 0; i < M; ++i) g.hOverP[i] = g.h / g.ph[i];
    uint64_t from = L.how.kind == EigenEnd::value ? 1 : 0;
    uint64_t to = R.how.kind == EigenEnd::value || R.how.kind == EigenEnd::periodic ? M - 1 : M;
    g.largestQ = 0;
    for (uint64_t i = from; i <= to; ++i) {
        if ((i == 0 && L.how.kind == EigenEnd::singular) || (i == M && R.how.kind == EigenEnd::singular)) continue;
        double x = i == M ? pr.rb : pr.lb + static_cast<double>(i) * g.h;
        if (!std::isfinite(g.q[i])) return fail(rep, EigenReport::Fault::notFinite, "q", x, Status::notFinite);
        if (!std::isfinite(g.w[i])) return fail(rep, EigenReport::Fault::notFinite, "w", x, Status::notFinite);
        if (!(g.w[i] > 0)) return fail(rep, EigenReport::Fault::wNotPositive, "w", x);
        g.largestQ = std::fmax(g.largestQ, std::fabs(g.q[i] / g.w[i]));
    }
    return true;
}

// The pencil of the problem in u and v (Grading) on M intervals of u.
bool buildGraded(PencilFormulas& f, const Grading& gr, const EndData& L, const EndData& R, uint64_t M, Pencil& g,
                 EigenReport& rep) {
    g.M = M;
    g.lb = 0;
    g.h = 1 / static_cast<double>(M);
    std::vector<Grading::At> half(M), node(M + 1);
    std::vector<double> xs(M), values, pv, dpv;
    for (uint64_t i = 0; i < M; ++i) half[i] = gr.at(i, M, 0.5), xs[i] = half[i].x;
    evaluateAt(f.p, xs, values);
    g.ph.resize(M);
    for (uint64_t i = 0; i < M; ++i) {
        const Grading::At& a = half[i];
        const double phi = gr.phi(a.s, a.sc);
        g.ph[i] = values[i] * phi * phi / a.dx;
        if (!std::isfinite(g.ph[i])) return fail(rep, EigenReport::Fault::notFinite, "p", a.x, Status::notFinite);
        if (!(g.ph[i] > 0)) return fail(rep, EigenReport::Fault::pNotPositive, "p", a.x);
    }
    xs.resize(M + 1);
    for (uint64_t i = 0; i <= M; ++i) node[i] = gr.at(i, M, 0), xs[i] = node[i].x;
    evaluateAt(f.p, xs, pv);
    evaluateAt(*f.dp, xs, dpv);
    evaluateAt(f.q, xs, g.q);
    evaluateAt(f.w, xs, g.w);
    for (uint64_t i = 0; i <= M; ++i) {
        const Grading::At& a = node[i];
        if ((i == 0 && L.how.kind == EigenEnd::singular) || (i == M && R.how.kind == EigenEnd::singular)) {
            g.q[i] = g.w[i] = 0;
            continue;
        }
        double l, ls;
        gr.logSlope(a.s, a.sc, l, ls);
        const double phi = gr.phi(a.s, a.sc), f2 = phi * phi * a.dx;
        g.q[i] = f2 * (g.q[i] - dpv[i] * l / gr.L - pv[i] * (l * l + ls) / (gr.L * gr.L));
        g.w[i] = f2 * g.w[i];
    }
    g.hOverP.resize(M);
    for (uint64_t i = 0; i < M; ++i) g.hOverP[i] = g.h / g.ph[i];
    uint64_t from = L.how.kind == EigenEnd::value ? 1 : 0;
    uint64_t to = R.how.kind == EigenEnd::value ? M - 1 : M;
    // Rounding perturbs q - lambda w node by node, and the eigenfunctions
    // weigh the perturbations: near a principal end, where q/w grows, v is
    // flat, so the level is that of q against w over the interval.
    double sumQ = 0, sumW = 0;
    for (uint64_t i = from; i <= to; ++i) {
        if ((i == 0 && L.how.kind == EigenEnd::singular) || (i == M && R.how.kind == EigenEnd::singular)) continue;
        const double x = node[i].x;
        if (!std::isfinite(g.q[i])) return fail(rep, EigenReport::Fault::notFinite, "q", x, Status::notFinite);
        if (!std::isfinite(g.w[i])) return fail(rep, EigenReport::Fault::notFinite, "w", x, Status::notFinite);
        if (!(g.w[i] > 0)) return fail(rep, EigenReport::Fault::wNotPositive, "w", x);
        sumQ += std::fabs(g.q[i]);
        sumW += g.w[i];
    }
    g.largestQ = sumW > 0 ? sumQ / sumW : 0;
    return true;
}

// Where both ends are not regular, or one is principal: every end that is
// not regular is taken with its principal solution, the factor phi made
// of their exponents, and the grading's powers chosen for each so that Q
// and W vanish there faster than P: P ~ t^(a + 2 r1) against W ~ t^(c +
// 2 r1) and Q ~ t^(a + 2 r1 - 2 + delta) in x, where delta is the power
// by which the bracket of Q falls below t^(a-2). In u, t ~ u^m, P/x' and
// W x' differ by u^(m (c - a + 2) - 2), which must vanish, and so must
// u^(m delta - 2).
bool setUpGrading(const EigenProblem& pr, PencilFormulas& f, EndData& L, EndData& R, Grading& gr,
                  EigenReport& rep) {
    gr.active = true;
    for (EndData* e : {&L, &R}) {
        const bool right = e == &R;
        const double x = right ? pr.rb : pr.lb;
        if (e->how.kind != EigenEnd::singular && e->how.kind != EigenEnd::principal) continue;
        if (e->how.kind == EigenEnd::singular) {
            EndBehaviour b = behaviourAt(pr.p, pr.q, pr.w, x, right ? -1 : 1, pr.rb - pr.lb);
            if (b.refused) {
                rep.refused = b.refused;
                (right ? rep.right : rep.left).cls = b.cls;
                return fail(rep, EigenReport::Fault::singularEnd, "", x);
            }
            e->behaviour = b;
        }
        e->how.kind = EigenEnd::principal;
        (right ? gr.rR : gr.rL) = e->behaviour.r1;
    }
    gr.setUp(pr.lb, pr.rb);
    Func* dpf = derivative(pr.p, nullptr);
    f.dp = std::make_unique<PencilFormulas::One>(dpf);
    for (EndData* e : {&L, &R}) {
        if (e->how.kind != EigenEnd::principal) continue;
        const bool right = e == &R;
        const EndBehaviour& b = e->behaviour;
        const double end = right ? pr.rb : pr.lb, dir = right ? -1 : 1;
        // The bracket of Q where the cancellation leaves it above rounding.
        const int n = 9;
        double B[n];
        bool zero = true;
        for (int k = 0; k < n; ++k) {
            const double t = std::ldexp(gr.L, -(6 + k)), x = end + dir * t;
            const double s = right ? 1 - t / gr.L : t / gr.L, sc = right ? t / gr.L : 1 - t / gr.L;
            double l, ls;
            gr.logSlope(s, sc, l, ls);
            const double q = valueAt(pr.q, x), pp = valueAt(pr.p, x), dpx = valueAt(dpf, x);
            const double t1 = dpx * l / gr.L, t2 = pp * (l * l + ls) / (gr.L * gr.L);
            B[k] = q - t1 - t2;
            if (std::fabs(B[k]) > 1e-11 * (std::fabs(q) + std::fabs(t1) + std::fabs(t2))) zero = false;
        }
        double delta = INFINITY;
        if (!zero) {
            const double power = leadingPower(B, n);
            delta = std::isnan(power) ? 0.5 : power - (b.a - 2);
        }
        const double strength = std::fmin(b.c - b.a + 2, delta);
        const int d = b.denominator > 0 ? b.denominator : 1;
        int m = d;
        while (m * strength <= 2 + 1e-9 && m < 16) m += d;
        (right ? gr.mR : gr.mL) = m;
        const double S = m * (b.r1 - b.r2) + 1;
        EigenEnd& said = right ? rep.right : rep.left;
        said.kind = EigenEnd::principal;
        said.cls = b.cls;
        said.exponent = b.r1;
        said.other = b.r2;
        said.grading = m;
        // The scheme's view: the limit form y'' = 0 of the order S.
        e->how = {EigenEnd::singular, b.cls, static_cast<int>(std::lround(S)), 0, 0};
    }
    gr.setUp(pr.lb, pr.rb);
    for (EndData* e : {&L, &R}) {
        if (e->how.kind != EigenEnd::condition) continue;
        const bool right = e == &R;
        const Grading::At a = gr.at(right ? 1 : 0, 1, 0);
        const double x = right ? pr.rb : pr.lb;
        const double pv = valueAt(pr.p, x), dpv = valueAt(dpf, x);
        e->sigma *= a.dx;
        e->p = pv / a.dx;
        e->dp = dpv - pv * a.ddx / (a.dx * a.dx);
    }
    return true;
}

// The discrete equation as a recurrence in y and the flux z = p (y[i+1] -
// y[i])/h: z[i] = z[i-1] + h (q - lambda w) y[i], y[i+1] = y[i] + h z[i]/p.
// Every quantity is of the size of y and y', so rounding perturbs p and
// q - lambda w relatively, where the pivots of T - lambda W (of size 1/h^2)
// would lose |lambda| h^2 of their digits. The pivot of row i has the sign
// of y[i+1]/y[i]: the number of sign changes is the number of eigenvalues
// below lambda. With `ys`, the values y[0 .. M] are kept (scaled as one).
unsigned shoot(const Pencil& g, const EndData& L, const EndData& R, double lambda, std::vector<double>* ys = nullptr) {
    const uint64_t M = g.M;
    const double h = g.h;
    double y0, y, z;
    switch (L.how.kind) {
    case EigenEnd::value:
        y0 = 0;
        z = 1;
        y = h / g.ph[0];
        break;
    case EigenEnd::singular: {
        double zrow = 0.5 * h * (L.how.limitQ - lambda * L.how.limitW), s1 = 1 + L.how.order;
        y0 = 1;
        y = 1 + h * zrow / s1;
        z = g.ph[0] * zrow / s1;
        break;
    }
    default: {
        double zrow = -L.p * L.sigma + 0.5 * h * (g.q[0] + L.dp * L.sigma - lambda * g.w[0]);
        y0 = 1;
        y = 1 + h * zrow / L.p;
        z = g.ph[0] * zrow / L.p;
        break;
    }
    }
    unsigned changes = 0;
    double sign = 1;
    auto track = [&](double v) {
        if (v != 0 && (v < 0) != (sign < 0)) {
            ++changes;
            sign = -sign;
        }
    };
    if (ys) {
        ys->assign(M + 1, 0);
        (*ys)[0] = y0;
        (*ys)[1] = y;
    }
    if (y0 != 0) track(y);
    for (uint64_t i = 1; i < M; ++i) {
        z += h * (g.q[i] - lambda * g.w[i]) * y;
        y += h * z / g.ph[i];
        track(y);
        if (ys) (*ys)[i + 1] = y;
        if (std::fabs(y) > 1e150 || std::fabs(z) > 1e150) {
            y *= 1e-150;
            z *= 1e-150;
            if (ys)
                for (uint64_t j = 0; j <= i + 1; ++j) (*ys)[j] *= 1e-150;
        }
    }
    // An end that is not a value has a row of its own: its pivot has the
    // sign of its residual with y[M+1] eliminated, over y[M].
    double rest = 0;
    if (R.how.kind == EigenEnd::condition)
        rest = R.p / g.ph[M - 1] * z + R.p * R.sigma * y + 0.5 * h * (R.dp * R.sigma + g.q[M] - lambda * g.w[M]) * y;
    else if (R.how.kind == EigenEnd::singular)
        rest = (1 + R.how.order) / g.ph[M - 1] * z + 0.5 * h * (R.how.limitQ - lambda * R.how.limitW) * y;
    if (R.how.kind == EigenEnd::condition || R.how.kind == EigenEnd::singular)
        if (rest != 0 && (rest < 0) != ((y != 0 ? y : sign) < 0)) ++changes;
    return changes;
}

// shoot's count at up to `lanes` values of lambda at once, and with it a
// residual, continuous in lambda, of one sign between two eigenvalues and
// 0 at them, for a secant step to aim with: the right end's condition (y[M]
// for a value, else the end row's) over |y| + |z| span there. The solution
// from one end alone grows like exp(int sqrt((q - lambda w)/p)) into a
// region where it decays, and there its residual at the other end,
// dominated by that growth, is nearly a sign: the secant steps do no
// better than halving. With `matching` (a search whose steps have not
// halved its bracket) the residual is the mismatch at the middle node of
// the solutions from either end, y_l z_r - y_r z_l, each pair over its
// |y| + |z| span, for the price of a second pass over half the nodes. The
// recurrences are
// independent, so one pass over the nodes keeps the processor busy where a
// single one waits on its own divisions.
const unsigned lanes = 8;

// A count the recurrence could not make: one of its steps overflowed (a
// coefficient or lambda beyond what doubles hold at this step).
const unsigned overflowed = ~0u;

// shootMany for N lanes, n of them asked for: as many run as N, the
// unused ones on the last value, so that the loop over them has a length
// the compiler knows.
template <unsigned N>
void shootLanes(const Pencil& g, const EndData& L, const EndData& R, const double* lambda, unsigned n,
                unsigned* counts, double* residual, bool matching) {
    const uint64_t M = g.M;
    const double h = g.h;
    double lam[N], y[N], z[N];
    unsigned neg[N], changes[N];  // the sign in bits, so that a change costs no branch
    for (unsigned l = 0; l < N; ++l) {
        lam[l] = lambda[l < n ? l : n - 1];
        double y0;
        switch (L.how.kind) {
        case EigenEnd::value:
            y0 = 0;
            z[l] = 1;
            y[l] = h / g.ph[0];
            break;
        case EigenEnd::singular: {
            double zrow = 0.5 * h * (L.how.limitQ - lam[l] * L.how.limitW), s1 = 1 + L.how.order;
            y0 = 1;
            y[l] = 1 + h * zrow / s1;
            z[l] = g.ph[0] * zrow / s1;
            break;
        }
        default: {
            double zrow = -L.p * L.sigma + 0.5 * h * (g.q[0] + L.dp * L.sigma - lam[l] * g.w[0]);
            y0 = 1;
            y[l] = 1 + h * zrow / L.p;
            z[l] = g.ph[0] * zrow / L.p;
            break;
        }
        }
        changes[l] = y0 != 0 && y[l] < 0;
        neg[l] = changes[l];
    }
    // The pair (y[m+1], z[m]) of the middle node m.
    const uint64_t m = M / 2;
    double ym[N], zm[N];
    for (unsigned l = 0; l < N; ++l) ym[l] = y[l], zm[l] = z[l];
    for (uint64_t i = 1; i < M; ++i) {
        const double q = g.q[i], w = g.w[i], hp = g.hOverP[i];
        double large = 0;
        for (unsigned l = 0; l < N; ++l) {
            const double zl = z[l] + h * (q - lam[l] * w) * y[l];
            const double yl = y[l] + zl * hp;
            z[l] = zl;
            y[l] = yl;
            // A sign change of y, a 0 keeping the sign before it.
            const unsigned flip = unsigned(yl != 0) & (unsigned(std::signbit(yl)) ^ neg[l]);
            changes[l] += flip;
            neg[l] ^= flip;
            const double a = std::fabs(yl) + std::fabs(zl);
            large = a > large ? a : large;
        }
        if (large > 1e150)
            for (unsigned l = 0; l < N; ++l)
                if (std::fabs(y[l]) > 1e150 || std::fabs(z[l]) > 1e150) {
                    y[l] *= 1e-150;
                    z[l] *= 1e-150;
                }
        if (i == m)
            for (unsigned l = 0; l < N; ++l) ym[l] = y[l], zm[l] = z[l];
    }
    const double span = static_cast<double>(M) * h;
    // From the right end back to the middle: y[i] = y[i+1] - h z[i]/p,
    // z[i-1] = z[i] - h (q - lambda w) y[i], started from the end's row.
    double yr[N], zr[N];
    for (unsigned l = 0; l < N; ++l) {
        switch (R.how.kind) {
        case EigenEnd::condition:
            yr[l] = 1;
            zr[l] = -g.ph[M - 1] / R.p * (R.p * R.sigma + 0.5 * h * (R.dp * R.sigma + g.q[M] - lam[l] * g.w[M]));
            break;
        case EigenEnd::singular:
            yr[l] = 1;
            zr[l] = -g.ph[M - 1] * 0.5 * h * (R.how.limitQ - lam[l] * R.how.limitW) / (1 + R.how.order);
            break;
        default:
            yr[l] = 0;
            zr[l] = 1;
            break;
        }
    }
    for (uint64_t i = M - 1; matching && i > m; --i) {
        const double q = g.q[i], w = g.w[i], hp = g.hOverP[i];
        double large = 0;
        for (unsigned l = 0; l < N; ++l) {
            const double yl = yr[l] - zr[l] * hp;
            const double zl = zr[l] - h * (q - lam[l] * w) * yl;
            yr[l] = yl;
            zr[l] = zl;
            const double a = std::fabs(yl) + std::fabs(zl);
            large = a > large ? a : large;
        }
        if (large > 1e150)
            for (unsigned l = 0; l < N; ++l) yr[l] *= 1e-150, zr[l] *= 1e-150;
    }
    // Now (yr, zr) is (y[m+1], z[m]) of the right solution, as (ym, zm) is
    // of the left one.
    for (unsigned l = 0; l < n; ++l) {
        double rest = y[l];
        if (R.how.kind == EigenEnd::condition)
            rest = R.p / g.ph[M - 1] * z[l] + R.p * R.sigma * y[l] +
                   0.5 * h * (R.dp * R.sigma + g.q[M] - lam[l] * g.w[M]) * y[l];
        else if (R.how.kind == EigenEnd::singular)
            rest = (1 + R.how.order) / g.ph[M - 1] * z[l] + 0.5 * h * (R.how.limitQ - lam[l] * R.how.limitW) * y[l];
        if (R.how.kind == EigenEnd::condition || R.how.kind == EigenEnd::singular)
            if (rest != 0 && (rest < 0) != (y[l] != 0 ? y[l] < 0 : neg[l] != 0)) ++changes[l];
        counts[l] = changes[l];
        residual[l] = rest / (std::fabs(y[l]) + std::fabs(z[l]) * span);
        if (matching) {
            const double left = std::fabs(ym[l]) + std::fabs(zm[l]) * span,
                         right = std::fabs(yr[l]) + std::fabs(zr[l]) * span;
            const double mismatch = (ym[l] * zr[l] - yr[l] * zm[l]) / (left * right);
            if (std::isfinite(mismatch)) residual[l] = mismatch;
        }
        // A step that overflowed leaves no count to trust.
        if (!std::isfinite(y[l]) || !std::isfinite(z[l])) counts[l] = overflowed, residual[l] = NAN;
    }
}

void shootMany(const Pencil& g, const EndData& L, const EndData& R, const double* lambda, unsigned n,
               unsigned* counts, double* residual, bool matching) {
    if (n > 4) shootLanes<8>(g, L, R, lambda, n, counts, residual, matching);
    else if (n > 2) shootLanes<4>(g, L, R, lambda, n, counts, residual, matching);
    else if (n > 1) shootLanes<2>(g, L, R, lambda, n, counts, residual, matching);
    else shootLanes<1>(g, L, R, lambda, n, counts, residual, matching);
}

// Periodic ends: node M is node 0. Without node 0 the pencil is the one
// with values at both ends, whose count is v's sign changes (v from v[0] =
// 0 with unit flux); the Schur complement of node 0 (Haynsworth's
// inertia) adds one more eigenvalue below lambda where the equation at the
// seam is negative for the solution y = u + c v with y[0] = y[M] = 1 (u from
// u[0] = 1 with zero flux): h times it is z[M-1] - z[0] + h (q - lambda w)
// at node 0.
unsigned periodicCount(const Pencil& g, double lambda) {
    const uint64_t M = g.M;
    const double h = g.h;
    double u = 1, zu = 0, v = h / g.ph[0], zv = 1, sign = 1;
    unsigned changes = 0;
    bool scaled = false;
    for (uint64_t i = 1; i < M; ++i) {
        double f = h * (g.q[i] - lambda * g.w[i]);
        zu += f * u;
        zv += f * v;
        u += h * zu / g.ph[i];
        v += h * zv / g.ph[i];
        if (v != 0 && (v < 0) != (sign < 0)) {
            ++changes;
            sign = -sign;
        }
        if (std::fmax(std::fmax(std::fabs(u), std::fabs(zu)), std::fmax(std::fabs(v), std::fabs(zv))) > 1e150) {
            u *= 1e-150, zu *= 1e-150, v *= 1e-150, zv *= 1e-150;
            scaled = true;
        }
    }
    // Past the scaling the values at node 0 are negligible against u and v.
    double c = scaled ? -u / v : (1 - u) / v;
    double seam = zu + c * zv;
    if (!scaled) seam += -c + h * (g.q[0] - lambda * g.w[0]);
    if (!std::isfinite(u) || !std::isfinite(v) || !std::isfinite(zu) || !std::isfinite(zv)) return overflowed;
    return changes + (seam < 0);
}

// The k-th eigenvalue (from 0) by the count of those below, from a
// bracket about `guess` that grows until it holds it, each grown end that
// does not overshoot keeping the bracket's other side. Once the bracket
// holds that one eigenvalue alone, the trial points are the Illinois
// method's on the residual (shootMany's), else midpoints; a bracket that
// has not halved in four trials is halved. The count decides every side,
// so the bracket always holds the k-th eigenvalue: the residual only
// aims. A machine fed one trial at a time, so that many run side by side
// (bisectAll).
struct Search {
    unsigned k = 0;
    double lo = 0, hi = 0, d = 0, width = 0;
    enum { growLow, growHigh, narrow, done } phase = growLow;
    Search(unsigned k, double guess, double width)
        : k(k), lo(guess - width), hi(guess + width), d(width), width(width) {}
    // A bracket already known: the counts and residuals at its ends.
    struct End {
        double at;
        unsigned count;
        double residual;
    };
    Search(unsigned k, End low, End high) : k(k), lo(low.at), hi(high.at) {
        setLow(low.count, low.residual);
        setHigh(high.count, high.residual);
        enterNarrow();
    }
    void start() {
        if (phase == growLow) trial = lo;
    }
    double at() const { return trial; }
    void take(unsigned count, double residual) {
        // A bracket grown past the doubles, or a count not made, ends it.
        if (count == overflowed || !std::isfinite(trial)) {
            failed = true;
            phase = done;
            return;
        }
        // At or below the trial lie at most k eigenvalues: it is a low side.
        const bool below = count <= k;
        switch (phase) {
        case growLow:
            if (!below) {
                hi = lo;
                setHigh(count, residual);
                highKnown = true;
                lo -= d;
                d *= 2;
                trial = lo;
                return;
            }
            setLow(count, residual);
            if (highKnown) return enterNarrow();
            phase = growHigh;
            d = width;
            trial = hi;
            return;
        case growHigh:
            if (below) {
                lo = hi;
                setLow(count, residual);
                hi += d;
                d *= 2;
                trial = hi;
                return;
            }
            setHigh(count, residual);
            return enterNarrow();
        case narrow:
            if (below) {
                lo = trial;
                setLow(count, residual);
                if (++lowRun >= 2) fhi *= 0.5;
                highRun = 0;
            } else {
                hi = trial;
                setHigh(count, residual);
                if (++highRun >= 2) flo *= 0.5;
                lowRun = 0;
            }
            return aim();
        case done: return;
        }
    }
    double result() const { return failed ? NAN : 0.5 * (lo + hi); }
    bool failed = false;
    bool matching = false;  // its counts are to give the two-sided residual (shootLanes)

private:
    bool highKnown = false;
    unsigned lowCount = 0, highCount = 0, steps = 0, lowRun = 0, highRun = 0;
    double trial = 0, flo = 0, fhi = 0, reference = 0;

    void setLow(unsigned count, double residual) { lowCount = count, flo = residual; }
    void setHigh(unsigned count, double residual) { highCount = count, fhi = residual; }
    void enterNarrow() {
        phase = narrow;
        reference = hi - lo;
        aim();
    }
    void aim() {
        const double mid = 0.5 * (lo + hi);
        if (!(mid > lo && mid < hi)) {
            phase = done;
            return;
        }
        trial = mid;
        // Every fourth trial the bracket must have halved since the last
        // such check, else this one is a midpoint.
        if (++steps % 4 == 0) {
            const bool halved = hi - lo <= 0.5 * reference;
            reference = hi - lo;
            if (!halved) return;
        }
        if (highCount != lowCount + 1 || !((flo < 0) != (fhi < 0)) || flo == 0 || fhi == 0) return;
        // Equal and opposite at both sides of a bracket about one
        // eigenvalue: a residual that is a sign, which does not aim. The
        // mismatch at the middle from now on.
        // (While the bracket is wide: near rounding any residual is noise.)
        if (!matching && std::fabs(flo + fhi) <= 1e-3 * (std::fabs(flo) + std::fabs(fhi)) &&
            hi - lo > 1e-8 * (std::fabs(lo) + std::fabs(hi)))
            matching = true;
        const double secant = lo - flo * (hi - lo) / (fhi - flo);
        // A secant within rounding of an end has found it: the next double
        // beyond it closes the bracket there.
        if (secant > lo && secant < hi) trial = secant;
        else if (secant <= lo) trial = std::nextafter(lo, hi);
        else if (secant >= hi) trial = std::nextafter(hi, lo);
    }
};

// The counts at n values of lambda, with shootMany's residuals (periodic
// ends have none to aim with: NaN, and the searches bisect).
void countAt(const EigenProblem& pr, const Pencil& g, const EndData& L, const EndData& R, const double* lambda,
             unsigned n, unsigned* counts, double* residual, bool matching = false) {
    if (!pr.periodic) return shootMany(g, L, R, lambda, n, counts, residual, matching);
    for (unsigned l = 0; l < n; ++l) {
        counts[l] = periodicCount(g, lambda[l]);
        residual[l] = NAN;
    }
}

// The first grid's searches, for the indices first .. last: a bracket
// [a, b] that holds them all, grown from [-1, 1], then a table of twice as
// many values over it as there are indices, spaced as the squares (as the
// eigenvalues of a regular problem grow), which gives each index a
// bracket of its own, or of a few.
template <class CountMany>
std::vector<Search> firstSearches(CountMany countMany, unsigned first, unsigned last) {
    auto at = [&](double x) {
        Search::End e{x, 0, 0};
        countMany(&x, 1, &e.count, &e.residual);
        return e;
    };
    Search::End a = at(-1), b = at(1);
    auto bad = [](const Search::End& e) { return e.count == overflowed || !std::isfinite(e.at); };
    for (double d = 1; !bad(a) && a.count > first; d *= 2) a = at(a.at - d);
    for (double d = 1; !bad(a) && !bad(b) && b.count <= last; d *= 2) {
        if (b.count <= first) a = b;
        b = at(b.at + d);
    }
    if (bad(a) || bad(b)) {
        std::vector<Search> failed(1, Search(first, a, a));
        failed[0].failed = true;
        failed[0].phase = Search::done;
        return failed;
    }
    const size_t T = 2 * (size_t(last) - first + 1) + 2;
    std::vector<Search::End> table(T + 1);
    table[0] = a;
    table[T] = b;
    double x[lanes], residual[lanes];
    unsigned counts[lanes];
    for (size_t t0 = 1; t0 < T; t0 += lanes) {
        const unsigned n = static_cast<unsigned>(std::min<size_t>(lanes, T - t0));
        for (unsigned l = 0; l < n; ++l) {
            const double u = static_cast<double>(t0 + l) / static_cast<double>(T);
            x[l] = a.at + (b.at - a.at) * u * u;
        }
        countMany(x, n, counts, residual);
        for (unsigned l = 0; l < n; ++l) table[t0 + l] = {x[l], counts[l], residual[l]};
    }
    std::vector<Search> searches;
    size_t t = 0;
    for (unsigned k = first; k <= last; ++k) {
        while (t + 1 < T && table[t + 1].count <= k) ++t;
        // Rounding could make the counts fall somewhere: the wide bracket.
        if (table[t].count > k || table[t + 1].count <= k) searches.emplace_back(k, a, b);
        else searches.emplace_back(k, table[t], table[t + 1]);
    }
    return searches;
}

// Runs the searches searches[from .. to) to their ends, their trials
// counted `lanes` at a time; polls for cancellation where `polls` (the
// caller's thread), and stops where `stop` is set.
template <class CountMany>
void runSearches(std::vector<Search>& searches, size_t from, size_t to, CountMany& countMany, bool polls,
                 const std::atomic<bool>& stop) {
    std::vector<size_t> active;
    double at[lanes], residual[lanes];
    unsigned counts[lanes];
    for (;;) {
        active.clear();
        for (size_t i = from; i < to; ++i)
            if (searches[i].phase != Search::done) active.push_back(i);
        if (active.empty() || stop) return;
        for (size_t b = 0; b < active.size(); b += lanes) {
            if (polls) pollCancelNow();
            const unsigned n = static_cast<unsigned>(std::min<size_t>(lanes, active.size() - b));
            bool matching = false;
            for (unsigned l = 0; l < n; ++l) at[l] = searches[active[b + l]].at(), matching |= searches[active[b + l]].matching;
            countMany(at, n, counts, residual, matching);
            for (unsigned l = 0; l < n; ++l) searches[active[b + l]].take(counts[l], residual[l]);
        }
    }
}

// Runs the searches to their ends. Each is independent of the others, so
// where there are many on a long grid (`nodes`) they are shared out among
// threads, each taking the same steps as alone; the caller's thread takes
// a share too and is the one that polls for cancellation.
template <class CountMany>
void bisectAll(std::vector<Search>& searches, CountMany countMany, uint64_t nodes) {
    for (Search& s : searches) s.start();
    std::atomic<bool> stop{false};
    const size_t S = searches.size();
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // A search takes some ten counts: below some 10^6 lane-steps of work a
    // thread costs more than it saves, and each takes a full set of lanes.
    const size_t threads =
        double(S) * double(nodes) < 1e6 ? 1 : std::min<size_t>({cores, 8, (S + lanes - 1) / lanes});
    std::vector<std::thread> workers;
    auto share = [&](size_t t) { return S * t / threads; };
    for (size_t t = 1; t < threads; ++t)
        workers.emplace_back([&, t] { runSearches(searches, share(t), share(t + 1), countMany, false, stop); });
    try {
        runSearches(searches, 0, share(1), countMany, true, stop);
    } catch (...) {
        stop = true;
        for (std::thread& w : workers) w.join();
        throw;
    }
    for (std::thread& w : workers) w.join();
}

// Rows of T - mu W for the cyclic solve, from arrays.
struct ArrayRows {
    const double *p, *c, *n, *e;
    uint64_t M;
    uint64_t from[2] = {0, 0};
    unsigned steps() const { return 1; }
    unsigned load(uint64_t i0, int buffer) {
        from[buffer] = i0;
        return static_cast<unsigned>(std::min<uint64_t>(256, M - i0));
    }
    void evaluateStep(unsigned, unsigned, int) {}
    RowBlock rows(int buffer) const {
        uint64_t f = from[buffer];
        return {p + f, c + f, n + f, e + f};
    }
};

double weightedNorm(const Pencil& g, const std::vector<double>& y, const EndData& L, const EndData& R) {
    // The trapezoid rule; a singular end's w may be 0 there, as it is.
    double s = 0;
    for (uint64_t i = 0; i <= g.M; ++i) {
        double wi = g.w[i];
        if ((i == 0 && L.how.kind == EigenEnd::singular) || (i == g.M && R.how.kind == EigenEnd::singular))
            wi = std::isfinite(wi) ? wi : 0;
        double f = (i == 0 || i == g.M) ? 0.5 : 1;
        if (std::isfinite(wi) && y[i] != 0) s += f * wi * y[i] * y[i];
    }
    return std::sqrt(s * g.h);
}

// The eigenfunction of a discrete eigenvalue: the recurrence from each end
// is accurate where the solution grows away from that end, so the two are
// joined where both are large.
std::vector<double> openFunction(const Pencil& g, const EndData& L, const EndData& R, double lambda) {
    std::vector<double> yl, yr;
    shoot(g, L, R, lambda, &yl);
    Pencil back = g;
    std::reverse(back.ph.begin(), back.ph.end());
    std::reverse(back.q.begin(), back.q.end());
    std::reverse(back.w.begin(), back.w.end());
    EndData bl = R, br = L;
    bl.sigma = -bl.sigma;
    bl.dp = -bl.dp;
    br.sigma = -br.sigma;
    br.dp = -br.dp;
    shoot(back, bl, br, lambda, &yr);
    std::reverse(yr.begin(), yr.end());
    auto scale = [](std::vector<double>& v) {
        double m = 0;
        for (double e : v) m = std::fmax(m, std::fabs(e));
        if (m > 0)
            for (double& e : v) e /= m;
    };
    scale(yl);
    scale(yr);
    uint64_t t = 0;
    double best = -1;
    for (uint64_t i = 0; i <= g.M; ++i) {
        double b = std::fmin(std::fabs(yl[i]), std::fabs(yr[i]));
        if (b > best) best = b, t = i;
    }
    double f = yr[t] != 0 ? yl[t] / yr[t] : 0;
    for (uint64_t i = t + 1; i <= g.M; ++i) yl[i] = f * yr[i];
    return yl;
}

// Periodic: inverse iteration with the cyclic solve, each vector kept
// W-orthogonal to the ones before it in its cluster (a double eigenvalue
// has a plane of eigenfunctions).
std::vector<double> cyclicFunction(const Pencil& g, double lambda, const std::vector<std::vector<double>>& cluster) {
    const uint64_t M = g.M;
    const double hh = g.h * g.h, mu = lambda + 1e-10 * (std::fabs(lambda) + 1);
    std::vector<double> P(M), C(M), N(M), E(M), y(M + 1);
    for (uint64_t i = 0; i < M; ++i) {
        P[i] = -g.ph[i == 0 ? M - 1 : i - 1] / hh;
        N[i] = -g.ph[i] / hh;
        C[i] = -P[i] - N[i] + g.q[i] - mu * g.w[i];
        y[i] = 1 + 0.5 * std::sin(1.7 * static_cast<double>(i) + 0.3);
    }
    auto orthogonalise = [&] {
        for (const auto& v : cluster) {
            double dot = 0, vv = 0;
            for (uint64_t i = 0; i < M; ++i) dot += g.w[i] * y[i] * v[i], vv += g.w[i] * v[i] * v[i];
            for (uint64_t i = 0; i < M; ++i) y[i] -= dot / vv * v[i];
        }
    };
    for (int it = 0; it < 4; ++it) {
        orthogonalise();
        double m = 0;
        for (uint64_t i = 0; i < M; ++i) m = std::fmax(m, std::fabs(y[i]));
        for (uint64_t i = 0; i < M; ++i) E[i] = g.w[i] * y[i] / m;
        ArrayRows rows{P.data(), C.data(), N.data(), E.data(), M};
        solveCyclic(rows, M, Row{P[0], C[0], N[0], E[0]}, y.data());
    }
    orthogonalise();
    y[M] = y[0];
    return y;
}

} // namespace

namespace {

// The eigenfunctions of the finest pencil g at its eigenvalues `discrete`,
// on the first grid's M0 + 1 nodes, normalised to int w y^2 = 1 and
// positive at the first node right of lb where they are not 0.
void eigenfunctions(const EigenProblem& pr, const Pencil& g, const EndData& L, const EndData& R, uint64_t M0,
                    const std::vector<double>& discrete, EigenResult& result) {
    const uint64_t stride = g.M / M0;
    result.x.resize(M0 + 1);
    for (uint64_t i = 0; i <= M0; ++i) result.x[i] = i == M0 ? pr.rb : pr.lb + static_cast<double>(i) * (g.h * static_cast<double>(stride));
    std::vector<std::vector<double>> cluster;
    for (size_t k = 0; k < discrete.size(); ++k) {
        std::vector<double> y;
        if (pr.periodic) {
            if (k == 0 || std::fabs(discrete[k] - discrete[k - 1]) > 1e-6 * (1 + std::fabs(discrete[k])))
                cluster.clear();
            y = cyclicFunction(g, discrete[k], cluster);
            cluster.push_back(y);
        } else {
            y = openFunction(g, L, R, discrete[k]);
        }
        double norm = weightedNorm(g, y, L, R), largest = 0;
        for (double e : y) largest = std::fmax(largest, std::fabs(e));
        double sign = 1;
        for (uint64_t i = 1; i <= g.M; ++i)
            if (std::fabs(y[i]) > 1e-3 * largest) {
                sign = y[i] < 0 ? -1 : 1;
                break;
            }
        std::vector<double> out(M0 + 1);
        for (uint64_t i = 0; i <= M0; ++i) out[i] = sign * y[i * stride] / norm;
        result.functions.push_back(std::move(out));
    }
}

} // namespace

namespace {

EigenResult eigenvaluesOf(const EigenProblem& pr, const EigenSettings& s);
EigenResult finiteEigenvalues(const EigenProblem& pr, const EigenSettings& s);

} // namespace

const char* className(EigenEnd::Class c) {
    switch (c) {
    case EigenEnd::regular: return "regular";
    case EigenEnd::limitCircle: return "limit circle";
    case EigenEnd::limitPoint: return "limit point";
    case EigenEnd::limitCircleOscillatory: return "limit circle, oscillatory";
    case EigenEnd::irregular: break;
    }
    return "irregular";
}

const char* kindName(EigenEnd::Kind k) {
    switch (k) {
    case EigenEnd::value: return "value";
    case EigenEnd::condition: return "condition";
    case EigenEnd::periodic: return "periodic";
    case EigenEnd::singular: return "limit form";
    case EigenEnd::principal: return "principal";
    case EigenEnd::infinite: break;
    }
    return "cut off";
}

EigenResult eigenvalues(const EigenProblem& pr, const EigenSettings& s) {
    return cancellable<EigenResult>(
        s.cancel, [&] { return eigenvaluesOf(pr, s); }, [](EigenResult& r) { r.report.status = Status::cancelled; });
}

namespace {

// The tolerance a value must meet. Neither given: the default, absolute
// up to |lambda| = 1 and relative beyond, since rounding alone leaves a
// few ulps of lambda.
double valueTarget(const EigenSettings& s, double lambda) {
    if (!(s.tol > 0 || s.rtol > 0)) return EigenSettings::defaultTol * std::fmax(1, std::fabs(lambda));
    return toleranceFor(s.tol, s.rtol, std::fabs(lambda));
}

// Which of this grid's values have another eigenvalue of the grid within
// crowdFactor times their change since the grid before (and beyond the
// rounding, where a double eigenvalue's two lie). Until the grids resolve
// a cluster's spacing, its members' values are not the smooth functions of
// h^2 extrapolation assumes: at every halving they trade parts of their
// errors, and an extrapolated difference can be far below the error.
const double crowdFactor = 4;

template <class Rounding>
std::vector<bool> crowdedValues(const std::vector<Search>& searches, size_t asked,
                                const std::map<unsigned, double>& now, const std::map<unsigned, double>& before,
                                Rounding roundingOf, bool periodic) {
    std::vector<bool> crowded(asked, false);
    auto change = [&](unsigned index, double& d) {
        auto a = now.find(index), b = before.find(index);
        if (a == now.end() || b == before.end()) return false;
        d = a->second - b->second;
        return true;
    };
    for (size_t i = 0; i < asked; ++i) {
        const unsigned k = searches[i].k;
        double mine;
        if (!change(k, mine)) continue;
        const double lambda = now.at(k), rho = roundingOf(lambda);
        for (unsigned n : {k - 1, k + 1}) {
            double theirs;
            if ((n == k - 1 && k == 0) || !change(n, theirs)) continue;
            const double gap = std::fabs(now.at(n) - lambda);
            // Separated ends make every eigenvalue simple: two within
            // rounding of each other are a cluster not resolved yet. Periodic
            // ends have double eigenvalues, whose two grid values agree.
            if (gap <= rho) {
                if (!periodic) crowded[i] = true;
                continue;
            }
            if (crowdFactor * std::fabs(mine - theirs) > gap) crowded[i] = true;
        }
    }
    return crowded;
}

// Whether the values of index n and n + 1, both on this grid and the one
// before, are crowded, as crowdedValues has it.
template <class Rounding>
bool crowdedPair(unsigned n, const std::map<unsigned, double>& now, const std::map<unsigned, double>& before,
                 Rounding roundingOf, bool periodic) {
    auto a = now.find(n), b = now.find(n + 1), c = before.find(n), d = before.find(n + 1);
    if (a == now.end() || b == now.end() || c == before.end() || d == before.end()) return false;
    const double gap = std::fabs(b->second - a->second);
    if (gap <= roundingOf(a->second)) return !periodic;
    return crowdFactor * std::fabs((a->second - c->second) - (b->second - d->second)) > gap;
}

// A cluster's values extrapolated together. Each one alone is no smooth
// function of h^2 while the grids trade their errors, but the matrix the
// grids give the cluster on its invariant subspace is, and so are the
// coefficients of its characteristic polynomial, and the cluster's mean
// and its central power sums sum (lambda_i - mean)^m, m = 2 .. n, which
// hold its spread apart from the errors the members share. Those are
// extrapolated as a value is, and the cluster's values are the mean plus
// the roots of the polynomial the extrapolated sums make (Newton's
// identities).
const size_t mostInCluster = 6;

struct Cluster {
    unsigned from = 0, to = 0;  // its indices
    std::vector<std::vector<std::vector<double>>> rows;  // [0]: the mean, [m - 1]: sum m; [grid][column]
    unsigned grid = 0;          // the last grid it was extended on
};

// The roots of x^n - e1 x^(n-1) + e2 x^(n-2) - ... from power sums S[0 ..
// n-1] (of m = 1 .. n), by the Weierstrass iteration from `start` (the
// grid's own values, near them): false where it does not settle on real
// roots.
bool rootsOfSums(const std::vector<double>& S, std::vector<double> x, std::vector<double>& roots) {
    const size_t n = S.size();
    std::vector<double> e(n + 1, 0);
    e[0] = 1;
    for (size_t k = 1; k <= n; ++k) {
        double sum = 0;
        for (size_t i = 1; i <= k; ++i) sum += (i % 2 ? 1 : -1) * e[k - i] * S[i - 1];
        e[k] = sum / static_cast<double>(k);
    }
    auto P = [&](double t) {
        double v = 1;
        for (size_t k = 1; k <= n; ++k) v = v * t + (k % 2 ? -1 : 1) * e[k];
        return v;
    };
    double scale = 0;
    for (double v : x) scale = std::fmax(scale, std::fabs(v));
    if (!(scale > 0)) return false;
    for (int it = 0; it < 200; ++it) {
        double largest = 0;
        for (size_t i = 0; i < n; ++i) {
            double d = 1;
            for (size_t j = 0; j < n; ++j)
                if (j != i) d *= x[i] - x[j];
            if (d == 0) d = 1e-300;
            const double step = P(x[i]) / d;
            x[i] -= step;
            largest = std::fmax(largest, std::fabs(step));
        }
        if (!std::isfinite(largest)) return false;
        if (largest <= 4 * DBL_EPSILON * scale) {
            std::sort(x.begin(), x.end());
            roots = x;
            return true;
        }
    }
    return false;
}

// The values at column c of a cluster's tables (c clamped to each row),
// the roots started from `start`, the grid's own.
bool clusterValues(const Cluster& cl, size_t column, const std::vector<double>& start, std::vector<double>& values) {
    auto at = [&](size_t m) { return cl.rows[m].back()[std::min(column, cl.rows[m].back().size() - 1)]; };
    std::vector<double> S{0};
    for (size_t m = 1; m < cl.rows.size(); ++m) S.push_back(at(m));
    double mean = 0;
    for (double v : start) mean += v;
    mean /= static_cast<double>(start.size());
    std::vector<double> x;
    for (double v : start) x.push_back(v - mean);
    if (!rootsOfSums(S, x, values)) return false;
    for (double& v : values) v += at(0);
    return true;
}

// An infinite end: the interval cut off 8 from the finite end (or from 0
// on both sides), with y = 0 at the cut-off, and the cut-off grown by half
// until each value changes by at most half its tolerance. Each cut-off's
// values are solved to the other half; the change, the truncation's share
// of the error as far as the next cut-off shows it, is added to each
// estimate. The eigenfunctions decay like exp(-int sqrt((q - lambda w)/p))
// past their turning points, so that a cut-off a half beyond a settled one
// shows little more than the grids' noise: a doubling would solve that
// much more for nothing.
const double firstCutoff = 8, cutoffGrowth = 1.5;
const unsigned mostCutoffs = 20;

// The problem with its infinite ends cut off `cut` from the finite one
// (or from 0 on both sides), y = 0 at the cut-off.
EigenProblem cutOff(const EigenProblem& pr, double cut) {
    const bool infiniteL = std::isinf(pr.lb), infiniteR = std::isinf(pr.rb);
    EigenProblem finite = pr;
    if (infiniteL && infiniteR) finite.lb = -cut, finite.rb = cut;
    else if (infiniteR) finite.rb = pr.lb + cut;
    else finite.lb = pr.rb - cut;
    if (infiniteL) finite.left = EndCondition::value(0);
    if (infiniteR) finite.right = EndCondition::value(0);
    return finite;
}

// Where to cut off first: from rough solves on cut-offs doubled from the
// first, the largest eigenvalue asked for, and past its turning point the
// distance over which exp(-int sqrt((q - lambda w)/p)) falls to the square
// root of a part in 10^2 of the tolerance, relative to lambda: the
// eigenfunctions decay like that. Where a cut-off is too short to hold the
// eigenvalue (hydrogen's 10th state is some 400 long), its value lies
// where nothing decays, and the next one is tried. Where no decay shows by
// 8 * 2^10 (w y^2 falling through w alone, as Laguerre's polynomials do,
// or a spectrum that is continuous there), 0, and the cut-offs grow from
// the first.
double decayedBy(const EigenProblem& pr, const EigenSettings& s, bool infiniteL, bool infiniteR) {
    PencilFormulas f(pr);
    // Steps of a sixteenth, growing by 2% of the distance once that is
    // larger, to 10^6.
    std::vector<double> distances;
    for (double d = 1.0 / 16; d < 1e6; d += std::fmax(1.0 / 16, 0.02 * d)) distances.push_back(d);
    std::vector<double> xs[2], p[2], q[2], w[2];
    for (int side = 0; side < 2; ++side) {
        if (!(side ? infiniteR : infiniteL)) continue;
        const double from = infiniteL && infiniteR ? 0 : side ? pr.lb : pr.rb, dir = side ? 1 : -1;
        xs[side].resize(distances.size());
        for (size_t i = 0; i < distances.size(); ++i) xs[side][i] = from + dir * distances[i];
        evaluateAt(f.p, xs[side], p[side]);
        evaluateAt(f.q, xs[side], q[side]);
        evaluateAt(f.w, xs[side], w[side]);
    }
    double last = NAN;
    for (double cut = firstCutoff; cut <= firstCutoff * 1024; cut *= 2) {
        const EigenProblem rough = cutOff(pr, cut);
        EigenSettings loose = s;
        loose.tol = 1e-3;
        loose.rtol = 0;
        loose.share = 1;
        loose.functions = false;
        const EigenResult r = finiteEigenvalues(rough, loose);
        if (r.report.fault != EigenReport::Fault::none || r.values.empty()) return 0;
        double lambda = -INFINITY;
        for (const Eigenvalue& v : r.values) lambda = std::fmax(lambda, v.value);
        const double target = s.share * valueTarget(s, lambda) / std::fmax(1, std::fabs(lambda));
        const double wanted = std::fmax(4.0, 0.5 * std::log(1e2 / target));
        double needed = 0;
        bool decays = true;
        for (int side = 0; side < 2 && decays; ++side) {
            if (!(side ? infiniteR : infiniteL)) continue;
            double decay = 0, reached = 0;
            for (size_t i = 0; i + 1 < distances.size(); ++i) {
                const double k2 = (q[side][i] - lambda * w[side][i]) / p[side][i];
                if (!std::isfinite(k2)) break;
                if (k2 <= 0) {
                    decay = 0;
                    continue;
                }
                decay += std::sqrt(k2) * (distances[i + 1] - distances[i]);
                if (decay >= wanted) {
                    reached = distances[i + 1];
                    break;
                }
            }
            if (reached > 0) needed = std::fmax(needed, reached);
            else decays = false;
        }
        // Past the cut-off that was too short for it.
        if (decays && needed > cut) return needed;
        if (decays) return cut;
        // Settled to the rough tolerance without a decay to show.
        if (std::fabs(lambda - last) <= 1e-3 * std::fmax(1, std::fabs(lambda))) return 0;
        last = lambda;
    }
    return 0;
}

EigenResult eigenvaluesOf(const EigenProblem& pr, const EigenSettings& s) {
    const bool infiniteL = std::isinf(pr.lb), infiniteR = std::isinf(pr.rb);
    if (!infiniteL && !infiniteR) return finiteEigenvalues(pr, s);
    EigenResult before;
    if (!(pr.lb < pr.rb) || (infiniteL && pr.lb > 0) || (infiniteR && pr.rb < 0) || std::isnan(pr.lb) ||
        std::isnan(pr.rb)) {
        fail(before.report, EigenReport::Fault::badSettings, "", 0);
        return before;
    }
    if (pr.periodic) {
        fail(before.report, EigenReport::Fault::infiniteEnd, "", 0);
        return before;
    }
    EigenSettings each = s;
    each.share = s.share / 2;
    double cut = std::fmax(firstCutoff, decayedBy(pr, s, infiniteL, infiniteR));
    for (unsigned c = 0; c < mostCutoffs; ++c, cut *= cutoffGrowth) {
        const EigenProblem finite = cutOff(pr, cut);
        EigenResult r = finiteEigenvalues(finite, each);
        EigenReport& rep = r.report;
        auto mark = [&](EigenResult& res, double at) {
            for (int side = 0; side < 2; ++side) {
                if (!(side ? infiniteR : infiniteL)) continue;
                EigenEnd& e = side ? res.report.right : res.report.left;
                e = EigenEnd{};
                e.kind = EigenEnd::infinite;
                e.cls = EigenEnd::limitPoint;
                e.cutoff = side ? at : -at;
            }
        };
        // A cut-off the coefficients do not reach (exp(-x) gone to 0):
        // the last one solved, unsettled.
        if (rep.fault != EigenReport::Fault::none || rep.status == Status::cancelled) {
            if (c == 0 || rep.status == Status::cancelled || rep.fault == EigenReport::Fault::singularEnd ||
                rep.fault == EigenReport::Fault::badSettings || rep.fault == EigenReport::Fault::tooFewPoints) {
                mark(r, infiniteR ? finite.rb : -finite.lb);
                r.report.cutoffs = c + 1;
                return r;
            }
            before.report.cutoffSettled = false;
            before.report.status = Status::toleranceNotMet;
            for (Eigenvalue& v : before.values) v.met = false;
            return before;
        }
        mark(r, infiniteR ? finite.rb : -finite.lb);
        rep.cutoffs = c + 1;
        bool settled = c > 0 && rep.status == Status::solved;
        if (c > 0)
            for (size_t k = 0; k < r.values.size(); ++k) {
                Eigenvalue& v = r.values[k];
                const double change = std::fabs(v.value - before.values[k].value);
                v.estimate += change;
                rep.truncation = k == 0 ? change : std::fmax(rep.truncation, change);
                if (!(change <= 0.5 * s.share * valueTarget(s, v.value))) settled = false;
            }
        rep.target = s.share * (s.tol > 0 || s.rtol > 0 ? s.tol : EigenSettings::defaultTol);
        if (settled || c + 1 == mostCutoffs) {
            rep.cutoffSettled = settled;
            if (!settled) {
                rep.status = Status::toleranceNotMet;
                for (Eigenvalue& v : r.values) v.met = false;
            }
            return r;
        }
        before = std::move(r);
    }
    return before;
}

EigenResult finiteEigenvalues(const EigenProblem& pr, const EigenSettings& s) {
    EigenResult result;
    EigenReport& rep = result.report;
    auto settingsFault = [&] {
        fail(rep, EigenReport::Fault::badSettings, "", 0);
        return result;
    };
    if (s.first > s.last || !(s.tol >= 0) || !(s.rtol >= 0) || !std::isfinite(s.tol) || !std::isfinite(s.rtol) ||
        !(pr.lb < pr.rb) || !std::isfinite(pr.rb - pr.lb))
        return settingsFault();
    Formulas scratch;
    Formulas::Scope scope(scratch);
    EndData L, R;
    bool principalL = false, principalR = false;
    if (!analyse(pr, false, L, rep, principalL) || !analyse(pr, true, R, rep, principalR)) return result;
    if (!principalL) rep.left = L.how;
    if (!principalR) rep.right = R.how;
    PencilFormulas formulas(pr);
    Grading grading;
    if ((principalL || principalR) && !setUpGrading(pr, formulas, L, R, grading, rep)) return result;
    // Neither tolerance given: the default, absolute up to |lambda| = 1 and
    // relative beyond, since rounding alone leaves a few ulps of lambda.
    const bool defaulted = !(s.tol > 0 || s.rtol > 0);
    const double tol = defaulted ? EigenSettings::defaultTol : s.tol;

    // Enough intervals that the highest index has a few nodes per half wave.
    uint64_t M0 = s.points ? uint64_t(s.points) + 1 : std::max<uint64_t>(16, 4 * (uint64_t(s.last) + 2));
    uint64_t unknowns = M0 + 1 - (L.how.kind == EigenEnd::value) - (R.how.kind == EigenEnd::value) -
                        (pr.periodic ? 1 : 0);
    if (unknowns <= s.last || (pr.periodic && M0 < 3) || M0 - 1 > s.maxPoints) {
        fail(rep, EigenReport::Fault::tooFewPoints, "", 0);
        return result;
    }

    const unsigned K = s.last - s.first + 1;
    const EigenPolicy policy;
    std::vector<std::vector<std::vector<double>>> table(K);  // [k][level][column]
    std::vector<ValueStops> stops(K, ValueStops(policy));
    result.values.resize(K);
    for (unsigned k = 0; k < K; ++k) {
        result.values[k].index = s.first + k;
        result.values[k].estimate = INFINITY;
        result.values[k].value = NAN;
    }
    Pencil g;
    std::vector<double> discrete(K);
    std::vector<unsigned> solvedOn(K, 0);  // the grid discrete[k] is of
    std::vector<double> lastChange(K, 0);  // of discrete[k] since the grid before
    // The grids' values of every index searched, and their last changes.
    std::map<unsigned, double> rawBefore, rawChange;
    // Clusters, and the indices beside them to search on every grid.
    std::vector<Cluster> clusters;
    std::set<unsigned> besideClusters, matchedIndices;
    unsigned finest = 0;
    for (unsigned j = 0;; ++j) {
        uint64_t M = M0 << j;
        if (M - 1 > s.maxPoints || j > unsigned(policy.mostHalvings)) break;
        Pencil next;
        if (!(grading.active ? buildGraded(formulas, grading, L, R, M, next, rep)
                             : build(pr, formulas, L, R, M, next, rep))) {
            result.values.clear();
            return result;
        }
        g = std::move(next);
        finest = j;
        rep.grids.push_back(static_cast<unsigned>(M - 1));
        auto countMany = [&](const double* lambda, unsigned n, unsigned* counts, double* residual,
                             bool matching = false) { countAt(pr, g, L, R, lambda, n, counts, residual, matching); };
        // What rounding leaves in an eigenvalue of the recurrences: a few
        // ulps of lambda and q/w, not of the pivots' 1/h^2.
        const double span = pr.rb - pr.lb;
        auto roundingOf = [&](double lambda) {
            return 64 * DBL_EPSILON * (std::fabs(lambda) + g.largestQ + 1 / (span * span));
        };
        bool allMet = true, progress = false;
        // Every value not met yet, searched for side by side: on the first
        // grid from a table of counts, then from the grid before's value.
        std::vector<Search> searches;
        std::vector<unsigned> searched;
        std::vector<unsigned> neighbours;  // of the values searched, beside them, searched after them
        if (j == 0) {
            const unsigned low = s.first - (s.first > 0), high = s.last + (s.last + 1 < unknowns);
            std::vector<Search> all = firstSearches(countMany, low, high);
            if (all.size() == 1 && all[0].failed) searches = all;
            else {
                for (unsigned k = 0; k < K; ++k) searches.push_back(all[s.first - low + k]), searched.push_back(k);
                if (low < s.first) searches.push_back(all.front()), neighbours.push_back(low);
                if (high > s.last) searches.push_back(all.back()), neighbours.push_back(high);
            }
        }
        for (unsigned k = 0; k < K && j > 0; ++k) {
            if (result.values[k].met) continue;
            const auto& rows = table[k];
            double guess = j == 0 ? 0 : rows.back().back();
            // The second grid's value moves by a part of the first's error,
            // which no extrapolation has measured yet.
            double width = j == 1            ? 1e-3 * (1 + std::fabs(guess))
                           : rows.size() == 1 ? lastChange[k] + 1e-12 * (1 + std::fabs(guess))
                                              : std::fabs(rows.back().back() - rows.back()[0]) + 1e-12 * (1 + std::fabs(guess));
            searches.emplace_back(s.first + k, guess, width);
            searched.push_back(k);
        }
        for (unsigned k : searched) {
            const unsigned index = s.first + k;
            for (unsigned n : {index - 1, index + 1}) {
                if ((n == index - 1 && index == 0) || j == 0) continue;
                if (n >= s.first && n <= s.last && !result.values[n - s.first].met) continue;
                if (std::find(neighbours.begin(), neighbours.end(), n) != neighbours.end()) continue;
                auto b = rawBefore.find(n);
                if (b == rawBefore.end()) continue;
                const auto c = rawChange.find(n);
                const double width = c != rawChange.end() && j > 1
                                         ? std::fabs(c->second) + 1e-12 * (1 + std::fabs(b->second))
                                         : 1e-3 * (1 + std::fabs(b->second));
                searches.emplace_back(n, b->second, width);
                neighbours.push_back(n);
            }
        }
        for (unsigned n : besideClusters) {
            const uint64_t here = M + 1 - (L.how.kind == EigenEnd::value) - (R.how.kind == EigenEnd::value) -
                                  (pr.periodic ? 1 : 0);
            if (j == 0 || n >= here) continue;
            bool searching = false;
            for (const Search& f : searches) searching = searching || f.k == n;
            if (searching) continue;
            // From the nearest value the grid before has.
            auto near = rawBefore.lower_bound(n);
            if (near == rawBefore.end()) --near;
            const double g = near->second;
            searches.emplace_back(n, g, 1e-3 * (1 + std::fabs(g)));
            neighbours.push_back(n);
        }
        // An index whose residual did not aim on the grid before aims with
        // the mismatch from its first trial.
        for (Search& f : searches) f.matching = matchedIndices.count(f.k) > 0;
        bisectAll(searches, countMany, M);
        for (const Search& f : searches) {
            if (f.failed) {
                result.values.clear();
                fail(rep, EigenReport::Fault::overflow, "", 0, Status::notFinite);
                return result;
            }
            if (f.matching) matchedIndices.insert(f.k);
        }
        std::map<unsigned, double> rawNow;
        for (const Search& f : searches) rawNow[f.k] = f.result();
        const std::vector<bool> crowded = crowdedValues(searches, searched.size(), rawNow, rawBefore, roundingOf, pr.periodic);
        for (const auto& [index, value] : rawNow) {
            auto b = rawBefore.find(index);
            if (b != rawBefore.end()) rawChange[index] = value - b->second;
        }
        // This grid's clusters: runs of crowded neighbours among the
        // indices it has, extrapolated together where whole (the index
        // beside each end known on both grids, and apart from it); the
        // index missing beside one that is not is searched from now on.
        {
            std::vector<unsigned> have;
            for (const auto& kv : rawNow) have.push_back(kv.first);
            std::vector<Cluster> kept;
            // A cluster goes on as long as it is whole, its members apart
            // by now or not: their values stay the cluster's.
            auto inKept = [&](unsigned n) {
                for (const Cluster& c : clusters)
                    if (c.grid + 1 == j && c.from <= n && n <= c.to) return &c;
                return static_cast<const Cluster*>(nullptr);
            };
            for (size_t a = 0; a < have.size();) {
                size_t b = a;
                if (const Cluster* c = inKept(have[a]); c && c->from == have[a]) {
                    while (b + 1 < have.size() && have[b + 1] == have[b] + 1 && have[b + 1] <= c->to) ++b;
                    if (have[b] != c->to) b = a;  // a member missing: as new
                }
                while (b + 1 < have.size() && have[b + 1] == have[b] + 1 &&
                       crowdedPair(have[b], rawNow, rawBefore, roundingOf, pr.periodic))
                    ++b;
                const unsigned from = have[a], to = have[b];
                // A long run is a coarse grid's regular spectrum, not a
                // cluster: its members wait as crowded values do.
                bool whole = b > a && b - a < mostInCluster;
                if (whole && from > 0 && !(a > 0 && have[a - 1] + 1 == from && rawBefore.count(from - 1)))
                    whole = false, besideClusters.insert(from - 1);
                if (whole && !(b + 1 < have.size() && have[b + 1] == to + 1 && rawBefore.count(to + 1)))
                    whole = false, besideClusters.insert(to + 1);
                a = b + 1;
                if (!whole) continue;
                // Whole on the next grid too, its members met or not.
                for (unsigned n = from - (from > 0); n <= to + 1; ++n) besideClusters.insert(n);
                Cluster cl;
                for (const Cluster& c : clusters)
                    if (c.from == from && c.to == to && c.grid + 1 == j) cl = c;
                if (cl.rows.empty()) {
                    cl.from = from, cl.to = to;
                    cl.rows.resize(to - from + 1);
                }
                double mean = 0;
                for (unsigned n = from; n <= to; ++n) mean += rawNow[n];
                mean /= to - from + 1;
                for (size_t m = 1; m <= cl.rows.size(); ++m) {
                    double S = 0;
                    if (m == 1) S = mean;
                    else
                        for (unsigned n = from; n <= to; ++n) S += std::pow(rawNow[n] - mean, static_cast<double>(m));
                    auto& rows = cl.rows[m - 1];
                    rows.push_back(rombergRow(rows.empty() ? nullptr : &rows.back(), S, policy.columns));
                }
                cl.grid = j;
                kept.push_back(std::move(cl));
            }
            clusters = std::move(kept);
        }
        rawBefore = std::move(rawNow);
        for (size_t i = 0; i < searched.size(); ++i) {
            const unsigned k = searched[i];
            auto& rows = table[k];
            double lambda = searches[i].result();
            discrete[k] = lambda;
            solvedOn[k] = j;
            Eigenvalue& v = result.values[k];
            const double changeBefore = lastChange[k];
            if (j > 0) lastChange[k] = std::fabs(lambda - rows.back()[0]);
            const unsigned index = s.first + k;
            const Cluster* cluster = nullptr;
            for (const Cluster& c : clusters)
                if (c.grid == j && c.from <= index && index <= c.to && c.rows[0].size() >= 2) cluster = &c;
            std::vector<double> now, coarser, before, start;
            if (cluster) {
                for (unsigned n = cluster->from; n <= cluster->to; ++n) start.push_back(rawBefore.at(n));
                const size_t c = cluster->rows[0].back().size() - 1;
                Cluster previous = *cluster;
                for (auto& rows : previous.rows) rows.pop_back();
                if (!clusterValues(*cluster, c, start, now) || !clusterValues(*cluster, c - 1, start, coarser) ||
                    !clusterValues(previous, c, start, before))
                    cluster = nullptr;
                // The roots of a polynomial whose roots nearly coincide move
                // like the cube root of its coefficients' errors, which the
                // columns do not show: a value farther from the grid's own
                // than that one's change since the grid before, the bound
                // its own estimate would be, is not taken.
                for (unsigned n = cluster ? cluster->from : 1; cluster && n <= cluster->to; ++n) {
                    auto c = rawChange.find(n);
                    if (c == rawChange.end() || !(std::fabs(now[n - cluster->from] - rawBefore.at(n)) <= std::fabs(c->second)))
                        cluster = nullptr;
                }
            }
            if (cluster) {
                // A member of a cluster: its value from the cluster's, its
                // estimate as a value's from the last two columns and the
                // grid before's.
                rows.assign(1, {lambda});
                const size_t at = index - cluster->from, c = cluster->rows[0].back().size() - 1;
                const double difference = std::fmax(std::fabs(now[at] - coarser[at]), std::fabs(now[at] - before[at]));
                const double rounding = roundingOf(now[at]), estimate = std::fmax(difference, rounding);
                const double target = s.share * valueTarget(s, now[at]);
                const bool best = stops[k].better(estimate);
                const bool settled = stops[k].fellLast() || difference <= rounding;
                if (best || (cluster->rows[0].size() > unsigned(policy.leastHalvings) &&
                             (settled || estimate <= 1e-3 * target) && estimate <= target)) {
                    v.value = now[at];
                    v.estimate = estimate;
                    v.points = static_cast<unsigned>(M - 1);
                    v.order = 2 * static_cast<int>(c + 1);
                }
                if (cluster->rows[0].size() > unsigned(policy.leastHalvings) && (settled || estimate <= 1e-3 * target) &&
                    estimate <= target) {
                    v.met = true;
                    continue;
                }
                allMet = false;
                if (stops[k].progressing()) progress = true;
                continue;
            }
            if (crowded[i]) {
                // Its extrapolation starts again on a later grid; until
                // then the grids' change, some three times the error of
                // the finer one's value while it falls as h^2, is all that
                // is known of its error.
                rows.assign(1, {lambda});
                stops[k] = ValueStops(policy);
                v.value = lambda;
                v.estimate = lastChange[k];
                v.points = static_cast<unsigned>(M - 1);
                v.order = 2;
                const double target = s.share * valueTarget(s, lambda);
                const bool falling = j >= 2 && lastChange[k] < changeBefore;
                if (falling && lastChange[k] <= target) {
                    v.met = true;
                    continue;
                }
                allMet = false;
                if (falling) progress = true;
                continue;
            }
            rows.push_back(rombergRow(rows.empty() ? nullptr : &rows.back(), lambda, policy.columns));
            const std::vector<double>& row = rows.back();
            const double target = s.share * valueTarget(s, row.back());
            if (rows.size() == 1) {
                allMet = false;
                v.value = lambda;
                v.points = static_cast<unsigned>(M - 1);
                continue;
            }
            size_t c = row.size() - 1;
            // Against the column before and against the previous grid's
            // best: an end whose expansion has odd powers (a singular one)
            // shows in the second.
            double difference = std::fmax(std::fabs(row[c] - row[c - 1]), std::fabs(row[c] - rows[rows.size() - 2].back()));
            double rounding = roundingOf(row[c]);
            double estimate = std::fmax(difference, rounding);
            const bool best = stops[k].better(estimate);
            // Settled: the estimate fell on this halving, or the grids
            // agree to rounding.
            bool settled = stops[k].fellLast() || difference <= rounding;
            if (best) {
                v.value = row[c];
                v.estimate = estimate;
                v.points = static_cast<unsigned>(M - 1);
                v.order = 2 * static_cast<int>(c + 1);
            }
            // An estimate far below the tolerance need not fall: it is the
            // grids' noise, on grids fine enough that their error is less.
            if (rows.size() > unsigned(policy.leastHalvings) && (settled || estimate <= 1e-3 * target) && estimate <= target) {
                v.met = true;
                v.value = row[c];
                v.estimate = estimate;
                v.points = static_cast<unsigned>(M - 1);
                v.order = 2 * static_cast<int>(c + 1);
                continue;
            }
            allMet = false;
            // Two halvings without a better estimate: rounding, or a
            // coefficient the expansion does not hold for.
            if (stops[k].progressing()) progress = true;
        }
        if (allMet || (j >= unsigned(policy.leastHalvings) && !progress)) break;
    }
    rep.target = tol;
    for (const Eigenvalue& v : result.values)
        if (!v.met) rep.status = Status::toleranceNotMet;

    if (s.functions) {
        // The eigenfunctions are the finest grid's: its eigenvalues where
        // an earlier grid met them.
        std::vector<Search> searches;
        std::vector<unsigned> searched;
        for (unsigned k = 0; k < K; ++k)
            if (solvedOn[k] != finest) {
                const double width = std::fabs(table[k].back().back() - table[k].back()[0]) + 1e-12 * (1 + std::fabs(discrete[k]));
                searches.emplace_back(s.first + k, discrete[k], width);
                searched.push_back(k);
            }
        bisectAll(
            searches,
            [&](const double* lambda, unsigned n, unsigned* counts, double* residual, bool matching = false) {
                countAt(pr, g, L, R, lambda, n, counts, residual, matching);
            },
            g.M);
        for (size_t i = 0; i < searched.size(); ++i) discrete[searched[i]] = searches[i].result();
        eigenfunctions(pr, g, L, R, M0, discrete, result);
        if (grading.active) {
            // Back to x and y = phi v.
            const uint64_t stride = g.M / M0;
            for (uint64_t i = 0; i <= M0; ++i) {
                const Grading::At a = grading.at(i * stride, g.M, 0);
                result.x[i] = a.x;
                const double phi = grading.phi(a.s, a.sc);
                for (auto& y : result.functions) y[i] *= phi;
            }
        }
    }
    return result;
}

} // namespace

EigenProblem eigenProblem(const std::string& p, const std::string& q, const std::string& w, double lb, double rb,
                          EndCondition left, EndCondition right, bool periodic) {
    EigenProblem e{nullptr, nullptr, nullptr, lb, rb, left, right, periodic};
    e.formulas = std::make_shared<Formulas>();
    Formulas::Scope scope(*e.formulas);
    auto one = [&](const char* which, const std::string& text) {
        try {
            return parse(text, {{"x", nullptr}});
        } catch (const parseException& err) {
            throw FormulaError{which, err};
        }
    };
    e.p = one("p", p);
    e.q = one("q", q);
    e.w = one("w", w);
    return e;
}

} // namespace bvp
