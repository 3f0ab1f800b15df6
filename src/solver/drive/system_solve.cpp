// A system's solve as asked, the automatic choice of its method, and its
// continuation.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

#include "adapt.h"
#include "assess.h"
#include "between.h"
#include "cancel.h"
#include "language.h"
#include "methods.h"
#include "infinite.h"
#include "pieces.h"
#include "system_rows.h"
#include "walk.h"

namespace bvp {

using namespace detail;

namespace {

// Records a grid without a solution in the report; true if so.
bool failedOn(SystemLadder& ladder, size_t j, Report& r) {
    std::shared_ptr<const Grid> g;
    Refined why = ladder.failure(j, g);
    if (why == Refined::met) return false;
    std::shared_ptr<const SystemGrid> s = ladder.grid(j);
    r.failed = g;
    // A nonlinear system's Jacobian at its guesses is the guesses', not
    // the problem's: Newton's method could not start.
    const bool atGuess = s->newton.fromGuess && s->newton.iterations == 0;
    if (why == Refined::singular && !(atGuess && !isLinear(ladder.formulas().p))) {
        r.failure = Report::Failure::singular;
        r.singular = Singular::pivot;
        r.singularX = s->singularX;
        r.status = Status::notFinite;
    } else {
        r.failure = Report::Failure::newton;
        r.status = Status::newtonFailed;
    }
    return true;
}


// How much the rounding of one grid's equations, linearised at its
// solution, can change that solution: the componentwise condition
// || |J^-1| (|J| |z| + |G|) || against max |z| (infinite at a negligible
// pivot), and the same for z = 1, a condition of the rows alone, which a
// solution of 0 leaves defined.
struct SystemConditioning {
    double sensitivity = 0, unit = 0;
    bool singular = false;
};

SystemConditioning conditioningOn(SystemFormulas& f, const SystemGrid& g) {
    SystemConditioning c;
    Discrete d(f, nodesOf(g.mesh));
    SystemJacobian jacobian;
    std::vector<double> weight, unitWeight;
    {
        std::vector<double> G = d.residual(g.z, &jacobian), size(g.z.size());
        for (size_t r = 0; r < size.size(); ++r) size[r] = std::fabs(g.z[r]);
        weight = d.eliminationOf(jacobian).absTimes(size);
        for (size_t r = 0; r < G.size(); ++r) weight[r] += std::fabs(G[r]);
    }
    {
        std::vector<double> ones(g.z.size(), 1.0);
        unitWeight = d.eliminationOf(jacobian).absTimes(ones);
    }
    Staircase J = d.eliminationOf(jacobian);
    size_t bad = 0;
    if (!J.factor(bad)) {
        c.singular = true;
        c.sensitivity = c.unit = INFINITY;
        return c;
    }
    // || |J^-1| w || = || J^-1 W ||_inf = || W J^-T ||_1, W = diag(w).
    auto normOf = [&](const std::vector<double>& w) {
        return oneNormEstimate(
            w.size(),
            [&](std::vector<double>& v) {
                J.solveTransposed(v);
                for (size_t r = 0; r < v.size(); ++r) v[r] *= w[r];
            },
            [&](std::vector<double>& v) {
                for (size_t r = 0; r < v.size(); ++r) v[r] *= w[r];
                J.solve(v);
            });
    };
    double largest = maxAbs(g.z);
    c.sensitivity = largest > 0 ? normOf(weight) / largest : 0;
    c.unit = normOf(unitWeight);
    return c;
}

// The conditioning of the printed grid j (values g), where an estimate or
// a tolerance vouches for them; false when the verdict is that the system
// has no unique solution (recorded in rep).
bool assessConditioning(const SystemProblem& p, const Settings& s, const Tolerance& t, SystemLadder& ladder,
                        size_t j, const Values& g, Refined how, Report& rep) {
    const bool refining = s.refine();
    // What an estimate or a tolerance vouches for must be determined by the
    // equations: rounding them must not change it beyond the tolerance, and
    // the problem must have a unique solution (near this one, for nonlinear
    // equations: the linearisation at it must be regular).
    const bool vouched = refining ? how == Refined::met : s.estimate && rep.estimated;
    if (vouched && g.notFinite() == 0) {
        std::shared_ptr<const SystemGrid> printed = ladder.grid(j);
        SystemConditioning c = conditioningOn(ladder.formulas(), *printed);
        rep.sensitivity = c.sensitivity;
        // The trapezoidal rows, divided by their steps, have a condition
        // that grows as the nodes (a first difference's); one with no unique
        // solution grows faster still, as the discrete operator's smallest
        // eigenvalue closes in on 0 like h^2. Seen on a grid of at least
        // 32 intervals and its halving, of at most a few thousand points.
        size_t k = j;
        const unsigned long long most = AssessPolicy::growthGridMost;
        if (!printed->mesh.given())
            while (k > 0 && ladder.pointsOf(k) > most) --k;
        if (!c.singular && ladder.pointsOf(k) + 1 >= leastAdaptiveIntervals && ladder.pointsOf(k) <= most) {
            double here = k == j ? c.unit : conditioningOn(ladder.formulas(), *ladder.grid(k)).unit;
            rep.inverseGrowth = conditioningOn(ladder.formulas(), *ladder.grid(k + 1)).unit / (2 * here);
        }
        const double n = static_cast<double>(printed->nodes()) * p.components();
        Singular why = conditioningVerdict(c.singular, c.sensitivity, n, rep.inverseGrowth);
        if (why != Singular::no) {
            auto summary = std::make_shared<Grid>();
            summary->mesh = printed->mesh;
            summary->newton = printed->newton;
            rep.failure = Report::Failure::singular;
            rep.failed = summary;
            rep.singular = why;
            rep.status = Status::notFinite;
            return false;
        }
        if (beyondScheme(c.sensitivity, n) && refining &&
            c.sensitivity * DBL_EPSILON * g.largestMagnitude() > targetFor(t, g))
            rep.roundingDecides = true;
    }

    return true;
}

// The solution as its unknowns and constants from the values g, with the
// constants' estimates from the values of half the step (null: none, then
// NaN) and the true error of every unknown with an exact solution; the
// report's per node is the worst of them.
void fillSolution(SystemFormulas& f, const Values& g, const Values* half, double factor, SystemSolution& sol,
                  Report& rep) {
    const SystemProblem& p = f.p;
    const unsigned n = p.components(), states = p.offset(p.unknowns.size());
    sol.x = nodesOf(g.mesh);
    {
        // Each unknown's highest derivative, from its equation at the nodes,
        // a few thousand nodes at a time.
        const size_t N = sol.x.size(), span = 4 * Tape::block;
        for (size_t k = 0; k < p.unknowns.size(); ++k) {
            sol.highestNames.push_back(p.unknowns[k].name + std::string(size_t(p.unknowns[k].order), '\''));
            sol.highest.emplace_back(N);
        }
        std::vector<double> z(span * n), F(span * n);
        for (size_t i0 = 0; i0 < N; i0 += span) {
            const size_t m = std::min(span, N - i0);
            for (size_t i = 0; i < m; ++i)
                for (unsigned c = 0; c < n; ++c) z[i * n + c] = g.y(c)[i0 + i];
            f.eq.evaluate(&sol.x[i0], z.data(), m, F.data(), nullptr);
            for (size_t k = 0; k < p.unknowns.size(); ++k)
                for (size_t i = 0; i < m; ++i) sol.highest[k][i0 + i] = F[i * n + f.eq.top[k]];
        }
    }
    sol.highestSlope =
        highestSlopes(p, sol.x.data(), sol.x.size(), [&](unsigned c, size_t i) { return g.y(c)[i]; });
    for (size_t k = 0; k < p.unknowns.size(); ++k)
        for (int j = 0; j < p.unknowns[k].order; ++j)
            sol.derivative.push_back(j + 1 < p.unknowns[k].order ? static_cast<int>(p.offset(k)) + j + 1 : -1);
    for (unsigned c = 0; c < states; ++c) {
        sol.names.push_back(p.nameOf(c));
        sol.y.emplace_back(g.y(c), g.y(c) + g.nodes());
    }
    for (unsigned c = states; c < n; ++c) {
        sol.constantNames.push_back(p.nameOf(c));
        sol.constants.push_back(g.y(c)[0]);
        sol.constantErrors.push_back(half ? factor * std::fabs(g.y(c)[0] - half->y(c)[0]) : NAN);
    }
    // The true error of every unknown with an exact solution; the report's
    // per node is the worst of them.
    sol.trueErrors.assign(p.unknowns.size(), NAN);
    bool anyExact = false;
    for (size_t k = 0; k < p.unknowns.size(); ++k) {
        Func* exact = p.unknowns[k].exact;
        if (!exact) continue;
        if (!anyExact) rep.trueError.assign(g.nodes(), 0.0);
        anyExact = true;
        Tape tape;
        int slot = tape.add(exact);
        const double* y = g.y(p.offset(k));
        double worst = 0;
        overPoints(tape, 0, g.nodes(), [&](uint64_t i) { return sol.x[i]; }, [&](uint64_t i0, unsigned m) {
            for (unsigned q = 0; q < m; ++q) {
                double e = std::fabs(y[i0 + q] - tape.values(slot)[q]);
                worst = largerMagnitude(worst, e);
                rep.trueError[i0 + q] = std::isfinite(e) ? std::fmax(rep.trueError[i0 + q], e) : NAN;
            }
            return true;
        });
        sol.trueErrors[k] = worst;
    }
    if (anyExact) tallyTrueErrors(rep);
}

// The values of half the step (half, haveHalf where they are finite)
// and, without a refinement, the estimate from them; with an estimate
// asked for, the observed order from the next halving. False where a grid
// had no solution (recorded in rep).
bool estimateOnHalvings(const Settings& s, SystemLadder& ladder, size_t j, const Values& g, Refined how, Values& half,
                        bool& haveHalf, std::vector<double>& estimate, Report& rep) {
    const bool refining = s.refine();
    const size_t L = ladder.levels();
    if (s.estimate || refining) {
        if (ladder.pointsOf(j + L) <= s.maxPoints) {
            for (size_t k = j + 1; k <= j + L; ++k)
                if (failedOn(ladder, k, rep)) return false;
            half = ladder.values(j + 1);
            haveHalf = half.notFinite() == 0;
        }
        if (!refining && haveHalf) estimate = richardson(g, half, s.order);
    }
    rep.estimated = refining ? !estimate.empty() && how != Refined::fineNotFinite : s.estimate && haveHalf;
    if (s.estimate && rep.estimated) {
        if (ladder.pointsOf(j + L + 1) > s.maxPoints) {
            rep.noOrder = NoOrder::pastMaxPoints;
        } else {
            std::shared_ptr<const Grid> failed;
            if (ladder.failure(j + L + 1, failed) != Refined::met) {
                rep.noOrder = NoOrder::notFinite;
            } else {
                Values v2 = ladder.values(j + 2);
                rep.order = observedOrder(g, half, v2);
                if (v2.notFinite() > 0) rep.noOrder = NoOrder::notFinite;
                else if (std::isnan(rep.order)) rep.noOrder = NoOrder::rounding;
            }
        }
    }
    return true;
}

SystemResult solveAsked(const SystemProblem& p, const Settings& asked) {
    Settings s = asked;
    Problem shell{nullptr, nullptr, nullptr, nullptr, p.lb, p.rb, {}, {}};
    if (!check(shell, s)) throw std::invalid_argument("bvp::solve: the problem and settings do not pass check()");
    if (!checkSystem(p)) throw std::invalid_argument("bvp::solve: the system does not pass checkSystem()");
    Formulas scratch;
    Formulas::Scope scope(scratch);

    SystemResult result;
    Report& rep = result.report;
    const Tolerance t{s.tol, s.rtol, s.maxPoints, nullptr, p.relativeTo.empty() ? nullptr : &p.relativeTo};
    const bool refining = s.refine();
    // A refinement starts where Newton's method can see the solution's
    // shape (a handful of points can hold another eigenfunction than the
    // guess's), as a continuation does; no coarser grid could be trusted
    // to meet the tolerance anyway.
    if (refining) s.points = refiningStart(s);
    // With an adaptive mesh, what follows works on the halvings of the
    // printed mesh as it does on those of a uniform grid.
    SystemFormulas formulas(p);
    std::unique_ptr<SystemLadder> ladder = std::make_unique<SystemLadder>(formulas, s.points, s.order);
    if (p.start) ladder->startFrom(p.start);
    const size_t L = ladder->levels();
    if (!refining)
        for (size_t k = 0; k < L; ++k)
            if (failedOn(*ladder, k, rep)) return result;
    Values g;
    size_t j = 0;
    std::vector<double> estimate;
    Refinement r;
    rep.refined = refining;
    if (refining) {
        r = s.adaptive ? adaptSystem(t, formulas, s.points, s.order, ladder, s.startMesh, s.startMeshConfirmed)
                       : refine(t, *ladder);
        if ((r.how == Refined::singular || r.how == Refined::newtonFailed) && failedOn(*ladder, r.j, rep))
            return result;
        j = r.j;
        g = std::move(r.v);
        estimate = std::move(r.estimate);
        recordStop(rep, r);
    } else {
        g = ladder->values(0);
    }
    const double factor = std::ldexp(1.0, s.order) / (std::ldexp(1.0, s.order) - 1);
    Values half;
    bool haveHalf = false;
    if (!estimateOnHalvings(s, *ladder, j, g, r.how, half, haveHalf, estimate, rep)) return result;
    rep.worstEstimate = largest(estimate);
    rep.estimate = std::move(estimate);
    rep.halfPoints = static_cast<unsigned>(ladder->pointsOf(L));
    rep.grids = ladder->solved();

    if (!assessConditioning(p, s, t, *ladder, j, g, r.how, rep)) return result;

    // The grids' own solutions are not needed past the values: their memory
    // goes before the solution's arrays are made.
    ladder->release(SIZE_MAX);
    fillSolution(ladder->formulas(), g, rep.estimated && haveHalf ? &half : nullptr, factor, result.solution, rep);
    rep.notFinite = g.notFinite();
    rep.status = statusOf(rep, refining, r.how, s.estimate);
    result.solution.values = std::move(g);
    return result;
}

// The spectral radius of the n-by-n matrix a (row-major), from Gelfand's
// ||a^k||^(1/k) at k = 2^8: within 3 percent even for the Jordan blocks of
// an equation's companion form, and exactly 0 for a nilpotent one (a chain
// such as w'''' = 1). Each square is scaled by a power of 2 to a largest
// entry near 1, the exponents summed, so that no power overflows; the
// exponent is read from the bits, as this runs at every sampled node. NaN
// where an entry is not finite. `a` and `b` (n*n each) are overwritten.
double spectralRadius(double* a, double* b, unsigned n) {
    const int squarings = 8;
    const size_t nn = size_t(n) * n;
    double exponent = 0, weight = 1;  // log2 of the radius so far; 2^-k
    for (int k = 0;; ++k) {
        double m = 0;
        for (size_t r = 0; r < nn; ++r) {
            double v = std::fabs(a[r]);
            if (!(v <= DBL_MAX)) return NAN;
            if (v > m) m = v;
        }
        if (m == 0) return 0;
        uint64_t bits;
        std::memcpy(&bits, &m, sizeof bits);
        // The unbiased exponent, kept where 2^-e is a normal double.
        const int e = std::min(1022, std::max(1, int(bits >> 52)) - 1023);
        if (k == squarings) return std::exp2(exponent + weight * std::log2(m));
        exponent += weight * e;
        weight /= 2;
        const uint64_t down = uint64_t(1023 - e) << 52;
        double scale;
        std::memcpy(&scale, &down, sizeof scale);  // 2^-e
        // What falls below 1e-150 of the largest entry can no longer tell in
        // the radius, and as subnormals it would slow every product.
        const double negligible = 1e-150 * m;
        for (size_t r = 0; r < nn; ++r) a[r] = std::fabs(a[r]) < negligible ? 0 : a[r] * scale;
        std::fill(b, b + nn, 0.0);
        for (unsigned r = 0; r < n; ++r)
            for (unsigned j = 0; j < n; ++j) {
                double x = a[size_t(r) * n + j];
                if (x == 0) continue;
                for (unsigned c = 0; c < n; ++c) b[size_t(r) * n + c] += x * a[size_t(j) * n + c];
            }
        std::swap(a, b);
    }
}

// The shortest scales of the first-order form z' = F(x, z) linearised
// along Newton's start, at `points` evenly spaced interior points and the
// ends: 1/|Re lambda| (a layer's width) and 1/|Im lambda| (an oscillation's
// wavelength over 2 pi) of the eigenvalues lambda of dF/dz, as 1/|b/a|,
// 1/sqrt(-c/a) and 1/sqrt(c/a) are for one equation. With rho the spectral
// radius, the radii of dF/dz + rho and dF/dz - rho give the largest
// |Re lambda| among the eigenvalues of modulus rho:
// max |lambda +- rho|^2 = 2 rho^2 + 2 rho |Re lambda|. Where rho is too
// small for either scale to be shorter than `shortest`, only 1/rho (no
// scale is shorter) is kept.
struct SystemScales {
    double layer = INFINITY, wave = INFINITY;
    double least = INFINITY;  // of 1/rho: no scale is shorter
};

SystemScales scalesOf(const SystemProblem& p, unsigned points, double shortest) {
    SystemScales sc;
    const unsigned n = p.components();
    std::vector<double> x = nodesOf(Mesh(p.lb, p.rb, points)), z, F, J;
    startValues(p, x, z);
    Equations eq(p);
    eq.evaluate(x, z, F, &J);
    const size_t U = p.unknowns.size();
    std::vector<double> A(size_t(n) * n), a(A.size()), b(A.size());
    for (size_t i = 0; i < x.size(); ++i) {
        std::fill(A.begin(), A.end(), 0.0);
        for (unsigned c = 0; c < n; ++c)
            if (!eq.isTop[c] && !eq.isConstant[c]) A[size_t(c) * n + c + 1] = 1;
        for (size_t k = 0; k < U; ++k)
            for (unsigned c = 0; c < n; ++c) A[size_t(eq.top[k]) * n + c] = J[(i * U + k) * n + c];
        auto radius = [&](double shift) {
            std::copy(A.begin(), A.end(), a.begin());
            for (unsigned c = 0; c < n; ++c) a[size_t(c) * n + c] += shift;
            return spectralRadius(a.data(), b.data(), n);
        };
        const double rho = radius(0);
        // Where a rate is not finite no step resolves a scale.
        if (!std::isfinite(rho) || rho == 0) continue;
        sc.least = std::fmin(sc.least, 1 / rho);
        if (rho * shortest <= 1) continue;
        const double R = std::fmax(radius(rho), radius(-rho));
        if (!std::isfinite(R)) continue;
        double re = std::fmin(rho, std::fmax(0.0, (R * R - 2 * rho * rho) / (2 * rho)));
        double im = std::sqrt(std::fmax(0.0, rho * rho - re * re));
        if (re > 0) sc.layer = std::fmin(sc.layer, 1 / re);
        if (im > 0) sc.wave = std::fmin(sc.wave, 1 / im);
    }
    return sc;
}

// The order a method reaches the tolerance fastest at. A system's grids
// each cost an elimination of all its components (and Newton's iterations),
// and an adaptive mesh accepts its first mesh of 32 intervals once that
// mesh's and its halving's estimates meet the tolerance, where the uniform
// grid wants three successive grids to agree: so an adaptive mesh goes
// first, at order 4 down to 1e-8 and 6 below where the interval spans few
// of the shortest scale (the error of order K grows as (h/scale)^K), at 8
// where it spans more; a uniform grid takes order 8, which keeps an
// oscillation's phase best.
int preferredOrder(double tol, double spans, bool adaptive, Choice::Why why) {
    if (why == Choice::oscillation || !adaptive || spans >= 8) return 8;
    return tol >= 1e-8 ? 4 : 6;
}

SystemResult solveChosen(const SystemProblem& p, const Settings& asked) {
    Settings s = asked;
    s.automatic = false;
    Choice choice;
    choice.length = std::fabs(p.rb - p.lb);
    SystemScales sc;
    {
        Formulas scratch;
        Formulas::Scope scope(scratch);
        sc = scalesOf(p, 255, layerShare * choice.length);
    }
    choice.scale = std::isfinite(sc.least) ? sc.least : NAN;
    const double spans = std::isfinite(sc.least) ? choice.length / sc.least : 0;
    classifyScales(choice, sc.layer, sc.wave);
    // The highest order at most `most` whose grids the settings allow; a
    // refinement starts on at least leastAdaptiveIntervals intervals.
    Problem shell{nullptr, nullptr, nullptr, nullptr, p.lb, p.rb, {}, {}};
    auto orderAtMost = [&](Settings t, int most) {
        t.points = std::max(t.points, leastAdaptiveIntervals - 1);
        for (int order = most; order >= 2; order -= 2) {
            t.order = order;
            if (check(shell, t)) return order;
        }
        return 0;
    };
    const double tol = s.tol > 0 ? s.tol : s.rtol;
    auto settingsFor = [&](int round) {
        Settings t = s;
        t.adaptive = meshOfRound(s, round, choice.why != Choice::oscillation);
        // Values between the nodes want the nodes their interpolant needs,
        // on which order 6 meets the tolerance by far (see refineBetween):
        // a higher order would only make its grids dearer.
        const int preferred = preferredOrder(tol, spans, t.adaptive, choice.why);
        t.order = orderAtMost(t, mostOrderOfRound(s, round, s.between ? std::min(preferred, 6) : preferred));
        return t;
    };
    return chosenRun<SystemResult>(choice, s, settingsFor, [&](const Settings& t) { return solveAsked(p, t); });
}

} // namespace

namespace {

// Values of every component of p as a grid that a solve may start from.
std::shared_ptr<const SystemGrid> gridOf(const SystemProblem& p, const Values& v) {
    const unsigned n = p.components();
    auto g = std::make_shared<SystemGrid>();
    g->mesh = v.mesh;
    g->z.resize(size_t(v.nodes()) * n);
    for (unsigned i = 0; i < v.nodes(); ++i)
        for (unsigned k = 0; k < n; ++k) g->z[size_t(i) * n + k] = v.y(k)[i];
    return g;
}

// A solve as asked, and with Settings::between on until the values
// between the nodes meet the tolerance too.
SystemResult solveBetween(const SystemProblem& p, const Settings& asked) {
    SystemResult r = asked.automatic && asked.refine() ? solveChosen(p, asked) : solveAsked(p, asked);
    // Every component at the points asked for, the interpolant's
    // error included.
    auto worst = [&](const SystemResult& q) -> double {
        const double lo = std::fmin(p.lb, p.rb), hi = std::fmax(p.lb, p.rb);
        double most = 0;
        for (double t : askedPoints(asked, q.solution.x)) {
            if (!(t >= lo && t <= hi)) continue;
            for (size_t c = 0; c < q.solution.y.size(); ++c) {
                const double e = estimateAt(q, c, t);
                if (std::isnan(e)) return NAN;
                most = std::fmax(most, e);
            }
        }
        return most;
    };
    const Problem shell{nullptr, nullptr, nullptr, nullptr, p.lb, p.rb, {}, {}};
    return refineBetween(
        asked, std::move(r), worst,
        [&](const Settings& s, const SystemResult& last) -> std::optional<SystemResult> {
            if (!check(shell, s)) return std::nullopt;
            // Newton's method starts from the last solution, which met the
            // tolerance at its nodes, not from the guesses again.
            SystemProblem q = p;
            q.start = gridOf(p, last.solution.values);
            return solveAsked(q, s);
        },
        6, 6, p.relativeTo.empty() ? nullptr : &p.relativeTo);
}

} // namespace

SystemResult solve(const SystemProblem& p, const Settings& asked) {
    return cancellable<SystemResult>(
        asked.cancel,
        [&] {
            if (std::isinf(p.lb) || std::isinf(p.rb))
                return solveOnCutoffs(p, asked, [](const SystemProblem& q, const Settings& s) { return solve(q, s); });
            if (!p.pieced()) return solveBetween(p, asked);
            Pieces pc = stackPieces(p);
            // The points asked for, on every piece they lie on, in s.
            Settings s = asked;
            s.at.clear();
            // A continuation's mesh is the stacked one it started from.
            s.startMesh = asked.startMesh && pc.stacked.start && pc.stacked.start->mesh.given()
                              ? pc.stacked.start->mesh.givenNodes()
                              : nullptr;
            for (double t : asked.at)
                for (size_t j = 0; j < pc.pieces(); ++j) {
                    const double a = pc.cuts[j], b = pc.cuts[j + 1];
                    if (!(t >= a && t <= b)) continue;
                    const double u = (t - a) / (b - a);
                    s.at.push_back(Pieces::reversed(j) ? 1 - u : u);
                }
            return unstack(pc, p, solveBetween(pc.stacked, s));
        },
        [](SystemResult& r) { markCancelled(r.report); });
}

} // namespace bvp

namespace bvp {

bool isLinear(const SystemProblem& p) {
    Formulas scratch;
    Formulas::Scope scope(scratch);
    const unsigned n = p.components();
    std::vector<Func*> all;
    for (const SystemUnknown& u : p.unknowns) all.push_back(u.f);
    all.insert(all.end(), p.left.begin(), p.left.end());
    all.insert(all.end(), p.right.begin(), p.right.end());
    for (Func* f : all)
        for (unsigned c = 0; c < n; ++c) {
            std::vector<bool> used = inputsUsed(derivative(f, p.inputs[c]), n);
            if (std::find(used.begin(), used.end(), true) != used.end()) return false;
        }
    return true;
}

namespace {

SystemContinuation continueAlong(const SystemProblem& given, const Settings& asked, Const* parameter, double from,
                                 double to);

} // namespace

SystemContinuation continuation(const SystemProblem& given, const Settings& asked, Const* parameter, double from,
                                double to) {
    return cancellable<SystemContinuation>(
        asked.cancel, [&] { return continueAlong(given, asked, parameter, from, to); },
        [](SystemContinuation& c) { markCancelled(c.result.report); });
}

namespace {

SystemContinuation continueAlong(const SystemProblem& given, const Settings& asked, Const* parameter, double from,
                                 double to) {
    SystemContinuation c;
    Settings s = asked;
    if (s.refine()) s.points = refiningStart(s);
    SystemProblem p = given;
    auto attempt = [&](double value) {
        parameter->v = value;
        SystemResult r = solve(p, s);
        bool solved = r.report.failure == Report::Failure::none;
        c.steps.push_back({value, solved, stepIterations(r.report)});
        return std::make_pair(std::move(r), solved);
    };
    if (isLinear(given)) {
        c.result = attempt(to).first;
        c.reached = to;
        return c;
    }
    // The next solve starts from this one's solution, on the grid (or a
    // coarser one of its ladder) that resolved it.
    auto startOn = [&](const SystemResult& r) {
        const Values& v = r.solution.values;
        p.start = gridOf(p, v);
        // Pieces are solved as one system on the grid of each: that grid's
        // points are the ones to start from, not the pieces' together.
        const unsigned stacked = given.pieced() ? stackedPoints(given, v.nodes()) : 0;
        if (stacked && !s.adaptive && !s.automatic) {
            if (s.refine() && halved(stacked) <= s.maxPoints) s.points = std::max(s.points, (stacked - 1) / 2);
        } else {
            startNextOn(s, v);
        }
    };
    Walk w = walkParameter(from, to, [&](double value) {
        auto [r, solved] = attempt(value);
        if (solved || c.steps.size() == 1) c.result = std::move(r);
        if (solved) startOn(c.result);
        return std::make_pair(solved, c.steps.back().iterations);
    });
    c.reached = w.reached;
    c.folded = w.folded;
    if (std::isnan(w.reached)) return c;
    parameter->v = c.reached;
    return c;
}

} // namespace

Result scalarOf(SystemResult r) {
    Result out;
    out.report = std::move(r.report);
    // A system's estimate at a node is its worst component's, y' among
    // them: it is y''s estimate too.
    if (out.report.estimated && out.report.slopeEstimate.empty()) {
        out.report.slopeEstimate = out.report.estimate;
        out.report.worstSlopeEstimate = out.report.worstEstimate;
    }
    SystemSolution& s = r.solution;
    Solution& sol = out.solution;
    if (s.y.size() < 2) return out;
    sol.x = std::move(s.x);
    sol.y = std::move(s.y[0]);
    sol.yp = std::move(s.y[1]);
    if (!s.highest.empty()) sol.ypp = std::move(s.highest[0]);
    Values& v = sol.values;
    v.mesh = s.values.mesh;
    v.finest = s.values.finest;
    v.roundingPower = s.values.roundingPower;
    v.evenPieces = s.values.evenPieces;
    v.polished = s.values.polished;
    v.components = 1;
    v.own = sol.y;
    return out;
}

} // namespace bvp
