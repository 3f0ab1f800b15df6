#include "solve.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

#include "adapt.h"
#include "cancel.h"
#include "assess.h"
#include "newton.h"
#include "singular.h"
#include "slope.h"
#include "derive.h"
#include "fdm.h"
#include "language.h"
#include "parser.h"
#include "methods.h"
#include "tape.h"
#include "scalar_drive.h"
#include "walk.h"

namespace bvp {

using namespace detail;

Check check(const Problem& p, const Settings& s) {
    Check c;
    auto fail = [&](Check::Code code) {
        c.code = code;
        return c;
    };
    if (s.order != 2 && s.order != 4 && s.order != 6 && s.order != 8) return fail(Check::badOrder);
    if (!(s.tol >= 0) || !(s.rtol >= 0) || !std::isfinite(s.tol) || !std::isfinite(s.rtol))
        return fail(Check::badTolerance);
    if (p.left.periodic != p.right.periodic || (p.left.periodic && (s.points < 2 || s.adaptive)))
        return fail(Check::periodicGrid);
    if (p.lb == p.rb) return fail(Check::emptyInterval);
    if (!std::isfinite(p.rb - p.lb)) return fail(Check::intervalTooLong);
    // The scheme multiplies by the step's square: it must be a normal
    // double on every grid solved, or c and d drop out (underflow) or
    // everything is NaN (overflow).
    double step = (p.rb - p.lb) / (static_cast<double>(s.points) + 1);
    if (!std::isfinite(step * step)) {
        c.step = std::fabs(step);
        return fail(Check::stepTooLong);
    }
    // Values of order K take K/2 grids; the estimate needs the values of
    // the next two grids as well (at order 2, a half and a quarter of the
    // step), the tolerance at least those of the next one.
    bool refine = s.refine() || s.adaptive;
    unsigned long long finest = s.points;
    int halvings = s.order / 2 - 1 + (s.estimate ? 2 : refine ? 1 : 0);
    for (int k = 0; k < halvings; ++k) finest = halved(finest);
    c.finest = finest;
    if (s.points > s.maxPoints) return fail(Check::pointsOverMax);
    // The finest grid that may be solved: the tolerance refines up to
    // maxPoints.
    unsigned long long finestUsed = refine ? s.maxPoints : finest;
    double finestStep = (p.rb - p.lb) / (static_cast<double>(finestUsed) + 1);
    if (finest <= s.maxPoints && std::fabs(finestStep) * std::fabs(finestStep) < DBL_MIN) {
        c.step = std::fabs(finestStep);
        c.finest = finestUsed;
        return fail(Check::stepTooShort);
    }
    if (finest > s.maxPoints) return fail(Check::finestOverMax);
    return c;
}

namespace {

// Whether a is not 0 and a, b, c and d are finite at every node: then
// values that are not finite overflowed, and no coefficient is to blame.
// The flat evaluation, as the solver's, so that no formula's depth reaches
// the stack.
bool coefficientsSound(Compiled& compiled, const Values& g) {
    const Problem& p = compiled.problem();
    if (p.nonlinear) return false;
    FormulaSet& set = compiled.of({p.fa, p.fb, p.fc, p.fd});
    Tape& tape = set.tape;
    int a = set[0], b = set[1], c = set[2], d = set[3];
    bool sound = true;
    // At the nodes of the finest grid the values come from: at order 4 and
    // above, a coefficient undefined there spoils the extrapolated values.
    overPoints(tape, 0, g.finest.size(), [&](uint64_t i) { return g.finest.x(i); },
               [&](uint64_t, unsigned n) {
                   for (unsigned j = 0; j < n && sound; ++j)
                       sound = tape.values(a)[j] != 0 && std::isfinite(tape.values(a)[j]) &&
                               std::isfinite(tape.values(b)[j]) && std::isfinite(tape.values(c)[j]) &&
                               std::isfinite(tape.values(d)[j]);
                   return sound;
               });
    return sound;
}

// Records a grid on which there is no solution; true if so. Newton's
// failure is looked at first: a singular Jacobian is one of its ends.
bool failedOn(Compiled& compiled, const std::shared_ptr<const Grid>& g, Report& r, bool singularToo = true) {
    if (g->newton.how != NewtonEnd::converged) {
        r.failure = Report::Failure::newton;
        r.failed = g;
        r.status = Status::newtonFailed;
        return true;
    }
    if (!singularToo) return false;
    Singular s = singularity(compiled, *g);
    if (s == Singular::no) return false;
    r.failure = Report::Failure::singular;
    r.failed = g;
    r.singular = s;
    r.singularX = g->mesh.x(g->sweep.row);
    r.status = Status::notFinite;
    return true;
}

// y'' at the nodes from the equation itself, where it is defined.
std::vector<double> secondDerivative(Compiled& compiled, const Solution& s) {
    const Problem& p = compiled.problem();
    const size_t N = s.x.size();
    std::vector<double> ypp(N, NAN);
    FormulaSet& set = p.nonlinear ? compiled.of({p.nonlinear->f}) : compiled.coefficients();
    Tape& tape = set.tape;
    const std::vector<int>& slots = set.slots;
    double ys[Tape::block], yps[Tape::block];
    for (size_t i0 = 0; i0 < N; i0 += Tape::block) {
        unsigned n = static_cast<unsigned>(std::min<size_t>(Tape::block, N - i0));
        std::copy_n(&s.y[i0], n, ys);
        std::copy_n(&s.yp[i0], n, yps);
        const double* inputs[2] = {ys, yps};
        tape.evaluate(&s.x[i0], n, inputs);
        for (unsigned j = 0; j < n; ++j) {
            if (p.nonlinear) {
                ypp[i0 + j] = tape.values(slots[0])[j];
            } else {
                double a = tape.values(slots[0])[j], b = tape.values(slots[1])[j], c = tape.values(slots[2])[j],
                       d = tape.values(slots[3])[j];
                ypp[i0 + j] = (d - b * yps[j] - c * ys[j]) / a;
            }
        }
    }
    return ypp;
}

// A refinement that measured y' too returns its estimate after that of y,
// scaled (estimateOf): it is taken off `estimate` and returned as it is.
std::vector<double> splitEstimate(const Tolerance& t, const Problem& p, const Values& v, int order,
                                  std::vector<double>& estimate) {
    const size_t N = v.nodes();
    std::vector<double> slopes;
    if (estimate.size() != 2 * N) return slopes;
    double scale = slopeScale(t, v, slopesOf(p, v, order));
    slopes.assign(estimate.begin() + static_cast<std::ptrdiff_t>(N), estimate.end());
    for (double& e : slopes) e /= scale;
    estimate.resize(N);
    return slopes;
}

void fillSolution(Compiled& compiled, int order, Solution& s, bool arrays) {
    const Problem& p = compiled.problem();
    const Values& v = s.values;
    const unsigned N = v.nodes();
    s.x.resize(N);
    for (unsigned i = 0; i < N; ++i) s.x[i] = v.x(i);
    if (!arrays) return;
    s.y.assign(v.y(), v.y() + N);
    s.yp = slopesOf(p, v, order);
    s.ypp = secondDerivative(compiled, s);
    std::vector<double> differenced;
    for (unsigned i = 0; i < N; ++i)
        if (!std::isfinite(s.ypp[i])) {
            if (differenced.empty()) differenced = differentiate(s.x, s.y, order, 2);
            s.ypp[i] = differenced[i];
        }
}

} // namespace

namespace {

// The estimate of unrefined values g from the grid with half the step (its
// solution `half`), with Newton's unconverged part and, where asked, y''s;
// false when a grid it needs has no solution (then recorded in rep).
bool estimateByHalving(const Problem& p, const Settings& s, Ladder& lad, const Values& g, Values& half,
                       std::vector<double>& estimate, std::vector<double>& slopeEstimate, Report& rep) {
    const size_t L = lad.levels();
    for (size_t k = 1; k <= L; ++k)
        if (failedOn(lad.formulas(), lad.grid(k), rep)) return false;
    half = lad.values(1);
    if (half.notFinite() == 0) {
        estimate = richardson(g, half, s.order);
        double unconverged = 0;
        for (size_t k = 0; k <= L; ++k) unconverged = std::fmax(unconverged, lad.grid(k)->newton.remaining);
        addUnconverged(estimate, g.nodes(), unconverged);
    }
    if (half.notFinite() == 0 && (s.derivative || s.between)) slopeEstimate = bvp::slopeEstimate(p, g, half, s.order);
    return true;
}

// The observed order of the values g of grid j, which needs the values of
// one more grid; false when Newton fails on it (recorded in rep).
bool observeOrder(const Settings& s, Ladder& lad, size_t j, const Values& g, Report& rep) {
    const size_t L = lad.levels();
    if (lad.pointsOf(j + L + 1) > s.maxPoints) {
        rep.noOrder = NoOrder::pastMaxPoints;
        return true;
    }
    if (failedOn(lad.formulas(), lad.grid(j + L + 1), rep, false)) return false;
    Values v1 = lad.values(j + 1), v2 = lad.values(j + 2);
    rep.order = observedOrder(g, v1, v2);
    if (lad.grid(j + L + 1)->notFinite() > 0)
        rep.noOrder = NoOrder::notFinite;
    else if (std::isnan(rep.order))
        rep.noOrder = NoOrder::rounding;
    return true;
}

// Where the printed grid's step is too coarse for the y' term.
void findCoarseNode(Compiled& compiled, const Tolerance& t, Ladder& lad, size_t j, const Values& g, Report& rep) {
    const Problem& p = compiled.problem();
    if (g.mesh.given()) {
        std::vector<uint64_t> found = harmfulCoarseNodes(compiled, *lad.grid(j), targetFor(t, g));
        rep.coarse = !found.empty();
        if (rep.coarse) rep.coarseX = g.mesh.x(found[0]);
    } else if (p.nonlinear) {
        const Grid& printed = *lad.grid(j);
        rep.coarse = printed.newton.coarse;
        rep.coarseX = printed.mesh.x(printed.newton.coarseNode);
    } else {
        double x;
        rep.coarse = firstCoarseNode(compiled, g.points(), x);
        if (rep.coarse) rep.coarseX = x;
    }
}

// The conditioning of a linear problem's printed grid j (values g), where
// an estimate or a tolerance vouches for them; false when the verdict is
// that the problem has no unique solution (recorded in rep).
bool assessConditioning(const Problem& p, const Settings& s, const Tolerance& t, Ladder& lad, size_t j,
                        const Values& g, Refined how, Report& rep) {
    const bool refining = s.refine();
    // What an estimate or a tolerance vouches for must be determined by the
    // equations at all: rounding them must not change it beyond the
    // tolerance, and the problem must have a unique solution.
    // So must a mesh's that stopped because its estimates would not settle:
    // meshes that agree on no digit may be meeting a problem that rounding
    // leaves none of, and that is what is said then.
    const bool unsettledMesh = s.adaptive && refining && (how == Refined::stalled || how == Refined::unsettled);
    const bool vouched = refining ? how == Refined::met || unsettledMesh : s.estimate && rep.estimated;
    if (!p.nonlinear && vouched && g.notFinite() == 0) {
        const unsigned points = static_cast<unsigned>(lad.pointsOf(j));
        Conditioning c = conditioningOf(p.fa, p.fb, p.fc, p.fd, p.lb, p.rb, p.left, p.right, points,
                                        lad.meshOf(j).givenNodes().get(), false);
        rep.sensitivity = c.sensitivity;
        // A well-posed problem's rows have a condition that grows as the
        // square of the points (a second difference's), one with no unique
        // solution one that grows faster, as the discrete operator's
        // smallest eigenvalue closes in on 0 like h^2. Seen on a grid and
        // its halving of at most a few thousand points, where it costs
        // little: the printed grid or a coarser one of the same ladder (an
        // adaptive mesh larger than that has resolved a layer, which a
        // problem without a unique solution does not get to).
        size_t k = j;
        const unsigned long long most = AssessPolicy::growthGridMost;
        if (!g.mesh.given())
            while (k > 0 && lad.pointsOf(k) > most) --k;
        // A tolerance met at a high order on a grid of a few points, too
        // coarse for the scales of the coefficients: the growth is seen on
        // the finer grids of the same ladder that resolve them.
        if (!g.mesh.given() && refining)
            while ((uint64_t(lad.pointsOf(k)) + 1 < leastAdaptiveIntervals || !lad.resolves(k)) &&
                   lad.pointsOf(k + 1) <= most)
                ++k;
        if (!c.singular && uint64_t(lad.pointsOf(k)) + 1 >= leastAdaptiveIntervals && lad.pointsOf(k) <= most &&
            lad.resolves(k)) {
            auto unitAt = [&](size_t m) {
                return conditioningOf(p.fa, p.fb, p.fc, p.fd, p.lb, p.rb, p.left, p.right,
                                      static_cast<unsigned>(lad.pointsOf(m)), lad.meshOf(m).givenNodes().get(), true)
                    .unitSensitivity;
            };
            rep.inverseGrowth = unitAt(k + 1) / (4 * unitAt(k));
        }
        const double n = static_cast<double>(points) + 2;
        Singular why = conditioningVerdict(c.singular, c.sensitivity, n, rep.inverseGrowth);
        if (why != Singular::no) {
            rep.failure = Report::Failure::singular;
            // The grid where the growth was seen, which the message names.
            rep.failed = lad.grid(why == Singular::growing ? k : j);
            rep.singular = why;
            rep.status = Status::notFinite;
            return false;
        }
        // Unrefined rows lose the scheme's own n^2 besides; refined ones (their
        // residual taken in difference form) keep only the problem's own
        // condition, the sensitivity beyond the second difference's growth
        // (L/h)^2 for the shortest step h, times the refined rounding
        // level's cautious 1e3.
        double reach = beyondScheme(c.sensitivity, n) ? c.sensitivity * DBL_EPSILON * g.largestMagnitude() : 0;
        if (g.polished) {
            double h = std::fabs(p.rb - p.lb) / (static_cast<double>(points) + 1);
            if (g.mesh.given())
                for (uint64_t i = 1; i < g.mesh.size(); ++i) h = std::fmin(h, std::fabs(g.mesh.x(i) - g.mesh.x(i - 1)));
            const double own = std::pow(std::fabs(p.rb - p.lb) / h, 2);
            reach = 1e3 * c.sensitivity / own * DBL_EPSILON * g.largestMagnitude();
            rep.ownCondition = c.sensitivity / own;
        }
        if (refining && reach > targetFor(t, g)) {
            rep.roundingDecides = true;
            rep.roundingReach = reach;
        }
    }
    return true;
}

// What is printed, and the grids it comes from.
struct Printed {
    Values g;
    size_t j = 0;  // g are the values of grid j of *lad
    std::vector<double> estimate, slopeEstimate;
    Refinement r;
    std::unique_ptr<Ladder> onMesh;  // an adaptive mesh's own halvings
    Ladder* lad = nullptr;
};

// Refines the uniform grid or adapts a mesh to the tolerance: what is
// printed and how the refinement stopped, into `out` and rep; false where
// a grid had no solution (recorded in rep).
bool refineToTolerance(const Problem& p, const Settings& s, const Tolerance& t, Compiled& compiled, Ladder& ladder,
                       Printed& out, Report& rep) {
    const size_t L = ladder.levels();
    Refinement& r = out.r;
    r = s.adaptive ? adapt(t, compiled, s.points, s.order, s.startMesh) : refine(t, ladder);
    if ((r.how == Refined::singular || r.how == Refined::newtonFailed) && failedOn(compiled, r.failed, rep))
        return false;
    out.j = r.j;
    out.g = r.v;
    out.estimate = r.estimate;
    if (s.derivative) out.slopeEstimate = splitEstimate(t, p, out.g, s.order, out.estimate);
    if (s.adaptive) {
        // What follows works on the halvings of the final mesh as it does
        // on those of a uniform grid.
        out.onMesh = std::make_unique<Ladder>(compiled, out.g.mesh, s.order);
        // A nonlinear problem's grid there is not solved again; a linear
        // one's solve is cheap, and the report lists it.
        if (p.nonlinear && r.printed && r.printed->mesh.givenNodes() == out.g.mesh.givenNodes())
            out.onMesh->adopt(r.printed);
        out.lad = out.onMesh.get();
        out.j = 0;
    }
    // The finer values are at hand where the tolerance was met.
    if (!s.derivative && s.between && !out.estimate.empty() && r.how != Refined::fineNotFinite &&
        out.lad->pointsOf(out.j + L) <= s.maxPoints)
        out.slopeEstimate = bvp::detail::slopeEstimate(p, out.g, out.lad->values(out.j + 1), s.order);
    recordStop(rep, r);
    return true;
}

} // namespace

Result detail::solveAsked(const Problem& given, const Settings& asked) {
    Settings s = asked;
    if (s.adaptive && !s.refine()) s.tol = Settings::adaptiveTol;
    if (!check(given, s)) throw std::invalid_argument("bvp::solve: the problem and settings do not pass check()");
    // Newton's method refines from a grid where it can see the solution's
    // shape: the first grids of a handful of points may have no solution
    // at all where the problem has one.
    if (given.nonlinear && s.refine() && uint64_t(s.points) + 1 < leastAdaptiveIntervals &&
        s.maxPoints >= 4 * leastAdaptiveIntervals)
        s.points = leastAdaptiveIntervals - 1;
    Problem p = given;
    p.left = p.left.normalized();
    p.right = p.right.normalized();
    // The graphs the solver makes of its own go with the solve.
    Formulas scratch;
    Formulas::Scope scope(scratch);

    Result result;
    Report& rep = result.report;
    rep.left = treatEnd(p, false, p.left);
    rep.right = treatEnd(p, true, p.right);
    if (rep.left.kind == EndTreatment::untreatable || rep.right.kind == EndTreatment::untreatable) {
        rep.failure = Report::Failure::singularEnd;
        rep.status = Status::notTreated;
        return result;
    }
    const Tolerance t{s.tol, s.rtol, s.maxPoints, s.derivative ? &p : nullptr};
    const bool adaptive = s.adaptive, refining = s.refine();
    Compiled compiled(p);
    // A refinement towards a pole inside the interval would run to
    // maxPoints: said at once instead. A single grid reports what its nodes
    // show, as it always has.
    double poleX = NAN;
    if (int k = refining ? interiorPole(compiled, poleX) : -1; k >= 0) {
        rep.failure = Report::Failure::interiorPole;
        rep.poleX = poleX;
        rep.poleOf = k == 0 ? "a" : k == 1 ? "b" : k == 2 ? "c" : "d";
        rep.status = Status::notTreated;
        return result;
    }
    Ladder ladder(compiled, s.points, s.order);
    if (refining || s.estimate) ladder.toTolerance();
    const size_t L = ladder.levels();
    // A refinement looks at its grids itself (and lets a grid too coarse
    // for the problem pass on to finer ones).
    if (!adaptive && !refining)
        for (size_t k = 0; k < L; ++k)
            if (failedOn(compiled, ladder.grid(k), rep)) return result;
    Printed out;
    out.g = adaptive ? Values() : ladder.values(0);
    out.lad = &ladder;
    rep.refined = refining;
    if (refining && !refineToTolerance(p, s, t, compiled, ladder, out, rep)) return result;
    Values& g = out.g;
    size_t& j = out.j;
    std::vector<double>& estimate = out.estimate;
    std::vector<double>& slopeEstimate = out.slopeEstimate;
    Refinement& r = out.r;
    Ladder* lad = out.lad;
    Values half;
    if (s.estimate && !refining && !estimateByHalving(p, s, *lad, g, half, estimate, slopeEstimate, rep)) return result;
    rep.estimated = refining ? !estimate.empty() && r.how != Refined::fineNotFinite : s.estimate && half.notFinite() == 0;
    if (s.estimate && rep.estimated && !observeOrder(s, *lad, j, g, rep)) return result;
    rep.worstEstimate = largest(estimate);
    rep.estimate = std::move(estimate);
    if (rep.estimated && slopeEstimate.size() == rep.estimate.size()) {
        rep.worstSlopeEstimate = largest(slopeEstimate);
        rep.slopeEstimate = std::move(slopeEstimate);
    }
    rep.halfPoints = static_cast<unsigned>(ladder.pointsOf(L));

    findCoarseNode(compiled, t, *lad, j, g, rep);
    // Newton's iterations on every grid an adaptive refinement solved.
    if (p.nonlinear) rep.grids = r.solved;
    rep.grids.insert(rep.grids.end(), lad->solved().begin(), lad->solved().end());

    if (p.exact) {
        rep.trueError = trueErrors(compiled, g, p.exact);
        tallyTrueErrors(rep);
    }
    if (!assessConditioning(p, s, t, *lad, j, g, r.how, rep)) return result;
    rep.notFinite = g.notFinite();
    if (rep.notFinite > 0) rep.coefficientsSound = coefficientsSound(compiled, g);

    rep.status = statusOf(rep, refining, r.how, s.estimate);

    result.solution.values = std::move(g);
    fillSolution(compiled, s.order, result.solution, s.arrays);
    return result;
}



Result solve(const Problem& given, const Settings& asked) {
    return cancellable<Result>(
        asked.cancel,
        [&] {
            Result r = asked.automatic && asked.refine() ? solveChosen(given, asked) : solveAsked(given, asked);
            return meetBetween(given, asked, std::move(r));
        },
        [](Result& r) { markCancelled(r.report); });
}

namespace {

Continuation continueAlong(const Problem& given, const Settings& asked, Const* parameter, double from, double to);

} // namespace

Continuation continuation(const Problem& given, const Settings& asked, Const* parameter, double from, double to) {
    return cancellable<Continuation>(
        asked.cancel, [&] { return continueAlong(given, asked, parameter, from, to); },
        [](Continuation& c) { markCancelled(c.result.report); });
}

namespace {

Continuation continueAlong(const Problem& given, const Settings& asked, Const* parameter, double from, double to) {
    Continuation c;
    // A refining solve starts where Newton can see the solution's shape: a
    // handful of points cannot hold the layers that continuation is for,
    // as far as maxPoints holds the halvings of that start.
    Settings s = asked;
    if (s.refine() || s.adaptive) s.points = refiningStart(s);
    // Each solve starts from the interpolant of the one before.
    s.arrays = true;
    auto attempt = [&](const Problem& p, double value) {
        parameter->v = value;
        Result r = solve(p, s);
        bool solved = r.report.failure == Report::Failure::none;
        c.steps.push_back({value, solved, stepIterations(r.report)});
        return std::make_pair(std::move(r), solved);
    };
    if (!given.nonlinear) {
        auto [r, solved] = attempt(given, to);
        c.result = std::move(r);
        c.reached = to;
        (void)solved;
        return c;
    }
    // Each start goes with the problem that holds it, when the next
    // replaces it.
    Problem p = given;
    auto startFrom = [&](const Solution& last) {
        auto nl = std::make_shared<Nonlinear>(*given.nonlinear);
        nl->start = std::make_shared<SolutionStart>(last);
        p.nonlinearForm = nl;
        p.nonlinear = nl.get();
    };
    Walk w = walkParameter(from, to, [&](double value) {
        auto [r, solved] = attempt(p, value);
        if (solved) {
            c.result = std::move(r);
            startFrom(c.result.solution);
            startNextOn(s, c.result.solution.values);
        } else if (c.steps.size() == 1) {
            c.result = std::move(r);
        }
        return std::make_pair(solved, c.steps.back().iterations);
    });
    c.reached = w.reached;
    c.folded = w.folded;
    if (std::isnan(w.reached)) return c;
    parameter->v = c.reached;
    return c;
}

} // namespace

} // namespace bvp
