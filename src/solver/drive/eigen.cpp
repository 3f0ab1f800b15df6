#include "eigen.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "accuracy.h"
#include "derive.h"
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
};

// The pencil on M intervals of step h: p at the half nodes, q and w at the
// nodes 0 .. M.
struct Pencil {
    uint64_t M = 0;
    double h = 0, lb = 0;
    std::vector<double> ph, q, w;
    double largestQ = 0;  // max |q/w| over the nodes used
};

// p, q and w, compiled once for every pencil of a solve.
struct PencilFormulas {
    explicit PencilFormulas(const EigenProblem& pr) : p(pr.p), q(pr.q), w(pr.w) {}
    struct One {
        explicit One(Func* f) : slot(tape.add(f)) {}
        Tape tape;
        int slot;
    } p, q, w;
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
// p, q and w there (l'Hopital).
bool analyse(const EigenProblem& pr, bool right, EndData& e, EigenReport& rep) {
    if (pr.periodic) {
        e.how.kind = EigenEnd::periodic;
        return true;
    }
    const double x = right ? pr.rb : pr.lb;
    const EndCondition c = right ? pr.right : pr.left;
    double pv = valueAt(pr.p, x);
    if (!std::isfinite(pv)) return fail(rep, EigenReport::Fault::singularEnd, "p", x);
    if (pv < 0) return fail(rep, EigenReport::Fault::pNotPositive, "p", x);
    if (pv == 0) {
        const int most = 4;
        Func *dp = pr.p, *dq = pr.q, *dw = pr.w;
        for (int k = 1; k <= most; ++k) {
            double qk = valueAt(dq, x), wk = valueAt(dw, x);
            if (!std::isfinite(qk) || !std::isfinite(wk) || qk != 0 || wk != 0) {
                // q/p or w/p has no finite limit: p vanishes faster.
                return fail(rep, EigenReport::Fault::singularEnd, qk != 0 ? "q" : "w", x);
            }
            dp = derivative(dp, nullptr);
            dq = derivative(dq, nullptr);
            dw = derivative(dw, nullptr);
            double pk = valueAt(dp, x);
            if (!std::isfinite(pk)) return fail(rep, EigenReport::Fault::singularEnd, "p", x);
            if (pk == 0) continue;
            double lw = valueAt(dw, x) / pk, lq = valueAt(dq, x) / pk;
            if (!std::isfinite(lw) || !std::isfinite(lq) || !(lw > 0))
                return fail(rep, EigenReport::Fault::singularEnd, "w", x);
            e.how = {EigenEnd::singular, k, lw, lq};
            return true;
        }
        return fail(rep, EigenReport::Fault::singularEnd, "p", x);
    }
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
    return changes + (seam < 0);
}

// The k-th eigenvalue (from 0) by bisection on the count of those below,
// starting from a bracket about `guess` that grows until it holds it.
template <class Count>
double bisect(Count count, unsigned k, double guess, double width) {
    double lo = guess - width, hi = guess + width, d = width;
    while (count(lo) > k) {
        lo -= d;
        d *= 2;
    }
    d = width;
    while (count(hi) <= k) {
        hi += d;
        d *= 2;
    }
    for (;;) {
        double mid = 0.5 * (lo + hi);
        if (!(mid > lo && mid < hi)) break;
        if (count(mid) <= k) lo = mid;
        else hi = mid;
    }
    return 0.5 * (lo + hi);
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

EigenResult eigenvalues(const EigenProblem& pr, const EigenSettings& s) {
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
    if (!analyse(pr, false, L, rep) || !analyse(pr, true, R, rep)) return result;
    rep.left = L.how;
    rep.right = R.how;
    const double tol = s.tol > 0 || s.rtol > 0 ? s.tol : EigenSettings::defaultTol;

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
    PencilFormulas formulas(pr);
    std::vector<double> discrete(K);
    for (unsigned j = 0;; ++j) {
        uint64_t M = M0 << j;
        if (M - 1 > s.maxPoints || j > unsigned(policy.mostHalvings)) break;
        Pencil next;
        if (!build(pr, formulas, L, R, M, next, rep)) {
            result.values.clear();
            return result;
        }
        g = std::move(next);
        rep.grids.push_back(static_cast<unsigned>(M - 1));
        auto count = [&](double lambda) { return pr.periodic ? periodicCount(g, lambda) : shoot(g, L, R, lambda); };
        // What rounding leaves in an eigenvalue of the recurrences: a few
        // ulps of lambda and q/w, not of the pivots' 1/h^2.
        const double span = pr.rb - pr.lb;
        auto roundingOf = [&](double lambda) {
            return 64 * DBL_EPSILON * (std::fabs(lambda) + g.largestQ + 1 / (span * span));
        };
        bool allMet = true, progress = false;
        for (unsigned k = 0; k < K; ++k) {
            auto& rows = table[k];
            double guess = j == 0 ? (k > 0 ? discrete[k - 1] : 0) : rows.back().back();
            double width = j == 0 ? 1 + std::fabs(guess) : std::fabs(rows.back().back() - rows.back()[0]) + 1e-12 * (1 + std::fabs(guess));
            double lambda = bisect(count, s.first + k, guess, width);
            discrete[k] = lambda;
            rows.push_back(rombergRow(j == 0 ? nullptr : &rows[j - 1], lambda, policy.columns));
            const std::vector<double>& row = rows.back();
            Eigenvalue& v = result.values[k];
            const double target = toleranceFor(tol, s.rtol, std::fabs(row.back()));
            if (v.met) continue;
            if (j == 0) {
                allMet = false;
                v.value = lambda;
                v.points = static_cast<unsigned>(M - 1);
                continue;
            }
            size_t c = row.size() - 1;
            // Against the column before and against the previous grid's
            // best: an end whose expansion has odd powers (a singular one)
            // shows in the second.
            double difference = std::fmax(std::fabs(row[c] - row[c - 1]), std::fabs(row[c] - rows[j - 1].back()));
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
            if (j >= unsigned(policy.leastHalvings) && settled && estimate <= target) {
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
            if (stops[k].progressing() && roundingOf(row[c]) < target) progress = true;
        }
        if (allMet || (j >= unsigned(policy.leastHalvings) && !progress)) break;
    }
    rep.target = tol;
    for (const Eigenvalue& v : result.values)
        if (!v.met) rep.status = Status::toleranceNotMet;

    if (s.functions) eigenfunctions(pr, g, L, R, M0, discrete, result);
    return result;
}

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
