#include "solve.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

#include "adapt.h"
#include "derive.h"
#include "parser.h"
#include "tape.h"

namespace bvp {

Check check(const Problem& p, const Settings& s) {
    Check c;
    auto fail = [&](Check::Code code) {
        c.code = code;
        return c;
    };
    if (s.order != 2 && s.order != 4 && s.order != 6 && s.order != 8) return fail(Check::badOrder);
    if (!(s.tol >= 0) || !(s.rtol >= 0) || !std::isfinite(s.tol) || !std::isfinite(s.rtol))
        return fail(Check::badTolerance);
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
bool coefficientsSound(const Problem& p, const Values& g) {
    if (p.nonlinear) return false;
    Tape tape;
    int a = tape.add(p.fa), b = tape.add(p.fb), c = tape.add(p.fc), d = tape.add(p.fd);
    bool sound = true;
    // At the nodes of the finest grid the values come from: at order 4 and
    // above, a coefficient undefined there spoils the extrapolated values.
    overPoints(tape, 0, uint64_t(g.finestPoints) + 2, [&](uint64_t i) { return g.finestX(p, unsigned(i)); },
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
bool failedOn(const Problem& p, const std::shared_ptr<const Grid>& g, Report& r, bool singularToo = true) {
    if (g->newton.how != NewtonEnd::converged) {
        r.failure = Report::Failure::newton;
        r.failed = g;
        r.status = newtonFailed;
        return true;
    }
    if (!singularToo) return false;
    Singular s = singularity(p, *g);
    if (s == Singular::no) return false;
    r.failure = Report::Failure::singular;
    r.failed = g;
    r.singular = s;
    r.singularX = g->mesh ? (*g->mesh)[g->sweep.row] : nodeX(p, g->points, unsigned(g->sweep.row));
    r.status = notFinite;
    return true;
}

// The weights of the values at nodes z[0..n-1] in the m-th derivative at t
// of the polynomial through them, for m = 0 .. 2 (w[m][k]).
void derivativeWeights(double t, const double* z, int n, double w[3][11]) {
    // The recurrence of the finite-difference weights on arbitrary nodes.
    double c1 = 1, c4 = z[0] - t;
    for (int m = 0; m < 3; ++m)
        for (int k = 0; k < n; ++k) w[m][k] = 0;
    w[0][0] = 1;
    for (int i = 1; i < n; ++i) {
        int mn = std::min(i, 2);
        double c2 = 1, c5 = c4;
        c4 = z[i] - t;
        for (int j = 0; j < i; ++j) {
            double c3 = z[i] - z[j];
            c2 *= c3;
            if (j == i - 1) {
                for (int k = mn; k >= 1; --k) w[k][i] = c1 * (k * w[k - 1][i - 1] - c5 * w[k][i - 1]) / c2;
                w[0][i] = -c1 * c5 * w[0][i - 1] / c2;
            }
            for (int k = mn; k >= 1; --k) w[k][j] = (c4 * w[k][j] - k * w[k - 1][j]) / c3;
            w[0][j] = c4 * w[0][j] / c3;
        }
        c1 = c2;
    }
}

// The m-th derivative (1 or 2) at every node of the polynomial through the
// order + 3 nearest nodes (centred where the ends allow): order K values
// carry an error that is a smooth function times h^K, so the derivatives
// come out to order K as well, and the two extra nodes keep the stencil's
// own error (order K + 2) below it.
std::vector<double> differentiate(const std::vector<double>& x, const std::vector<double>& y, int order, int m) {
    const size_t N = x.size();
    const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(order) + 3, N));
    std::vector<double> d(N, NAN);
    if (n < m + 1) {
        if (m == 2) std::fill(d.begin(), d.end(), 0.0);
        return d;
    }
    double w[3][11];
    for (size_t i = 0; i < N; ++i) {
        size_t from = i >= static_cast<size_t>(n / 2) ? i - n / 2 : 0;
        from = std::min(from, N - n);
        derivativeWeights(x[i], &x[from], n, w);
        double s = 0;
        for (int k = 0; k < n; ++k) s += w[m][k] * y[from + k];
        d[i] = s;
    }
    return d;
}

// y'' at the nodes from the equation itself, where it is defined.
std::vector<double> secondDerivative(const Problem& p, const Solution& s) {
    const size_t N = s.x.size();
    std::vector<double> ypp(N, NAN);
    Tape tape;
    std::vector<int> slots;
    if (p.nonlinear) {
        slots = {tape.add(p.nonlinear->f)};
    } else {
        for (Func* f : {p.fa, p.fb, p.fc, p.fd}) slots.push_back(tape.add(f));
    }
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

void fillSolution(const Problem& p, int order, Solution& s) {
    const Values& v = s.values;
    const unsigned N = v.nodes();
    s.x.resize(N);
    s.y.assign(v.y(), v.y() + N);
    for (unsigned i = 0; i < N; ++i) s.x[i] = v.x(p, i);
    s.yp = differentiate(s.x, s.y, order, 1);
    // Where an end condition gives y' it is exact there.
    auto fromEnd = [](const EndCondition& e, double y) { return e.givesValue() ? NAN : (e.r - e.p * y) / e.q; };
    if (double d = fromEnd(p.left, s.y[0]); std::isfinite(d)) s.yp[0] = d;
    if (double d = fromEnd(p.right, s.y[N - 1]); std::isfinite(d)) s.yp[N - 1] = d;
    s.ypp = secondDerivative(p, s);
    std::vector<double> differenced;
    for (unsigned i = 0; i < N; ++i)
        if (!std::isfinite(s.ypp[i])) {
            if (differenced.empty()) differenced = differentiate(s.x, s.y, order, 2);
            s.ypp[i] = differenced[i];
        }
}

} // namespace

double Solution::operator()(double t) const {
    const size_t N = x.size();
    if (N == 0 || std::isnan(t)) return NAN;
    bool increasing = x.back() > x.front();
    double lo = increasing ? x.front() : x.back(), hi = increasing ? x.back() : x.front();
    if (t < lo || t > hi) return NAN;
    if (N == 1) return y[0];
    // The interval [x[i], x[i+1]] that holds t.
    size_t i;
    if (increasing)
        i = static_cast<size_t>(std::upper_bound(x.begin(), x.end(), t) - x.begin());
    else
        i = static_cast<size_t>(std::upper_bound(x.begin(), x.end(), t, std::greater<double>()) - x.begin());
    i = i == 0 ? 0 : std::min(i - 1, N - 2);
    double h = x[i + 1] - x[i], u = (t - x[i]) / h;
    if (u == 0) return y[i];
    if (u == 1) return y[i + 1];
    double u2 = u * u, u3 = u2 * u, u4 = u3 * u, u5 = u4 * u;
    double h0 = 1 - 10 * u3 + 15 * u4 - 6 * u5, h1 = u - 6 * u3 + 8 * u4 - 3 * u5,
           h2 = 0.5 * u2 - 1.5 * u3 + 1.5 * u4 - 0.5 * u5, h3 = 10 * u3 - 15 * u4 + 6 * u5,
           h4 = -4 * u3 + 7 * u4 - 3 * u5, h5 = 0.5 * u3 - u4 + 0.5 * u5;
    return h0 * y[i] + h * (h1 * yp[i] + h4 * yp[i + 1]) + h * h * (h2 * ypp[i] + h5 * ypp[i + 1]) + h3 * y[i + 1];
}

Result solve(const Problem& given, const Settings& asked) {
    Settings s = asked;
    if (s.adaptive && !s.refine()) s.tol = Settings::adaptiveTol;
    if (!check(given, s)) throw std::invalid_argument("bvp::solve: the problem and settings do not pass check()");
    Problem p = given;
    p.left = p.left.normalized();
    p.right = p.right.normalized();
    // The graphs the solver makes of its own go with the solve.
    Formulas scratch;
    Formulas::Scope scope(scratch);

    Result result;
    Report& rep = result.report;
    const Tolerance t{s.tol, s.rtol, s.maxPoints};
    const bool adaptive = s.adaptive, refining = s.refine();
    Ladder ladder(p, s.points, s.order);
    const size_t L = ladder.levels();
    if (!adaptive)
        for (size_t k = 0; k < L; ++k)
            if (failedOn(p, ladder.grid(k), rep)) return result;
    Values g = adaptive ? Values() : ladder.values(0);
    size_t j = 0;
    std::vector<double> estimate;
    Refinement r;
    // With an adaptive mesh, what follows works on the halvings of the
    // final mesh as it does on those of a uniform grid.
    std::unique_ptr<Ladder> onMesh;
    Ladder* lad = &ladder;
    rep.refined = refining;
    if (refining) {
        r = adaptive ? adapt(t, p, s.points, s.order) : refine(t, p, ladder);
        if ((r.how == Refined::singular || r.how == Refined::newtonFailed) && failedOn(p, r.failed, rep))
            return result;
        j = r.j;
        g = r.v;
        estimate = r.estimate;
        if (adaptive) {
            onMesh = std::make_unique<Ladder>(p, 0, s.order, g.mesh);
            lad = onMesh.get();
            j = 0;
        }
        rep.stop = r.how;
        rep.finePoints = r.finePoints;
        rep.lastEstimate = r.lastEstimate;
        rep.previousEstimate = r.previousEstimate;
        rep.lastPoints = r.lastPoints;
        rep.previousPoints = r.previousPoints;
        rep.neededPoints = r.neededPoints;
        rep.roundingThere = r.roundingThere;
        rep.valuesRounding = r.valuesRounding;
        rep.rate = r.rate;
        rep.meshes = r.meshes;
    }
    Values half;
    if (s.estimate && !refining) {
        for (size_t k = 1; k <= L; ++k)
            if (failedOn(p, lad->grid(k), rep)) return result;
        half = lad->values(1);
        if (half.notFinite() == 0) estimate = richardson(g, half, s.order);
    }
    rep.estimated = refining ? !estimate.empty() && r.how != Refined::fineNotFinite : s.estimate && half.notFinite() == 0;
    // The order needs the values of one more grid.
    if (s.estimate && rep.estimated) {
        if (lad->pointsOf(j + L + 1) > s.maxPoints) {
            rep.noOrder = NoOrder::pastMaxPoints;
        } else {
            if (failedOn(p, lad->grid(j + L + 1), rep, false)) return result;
            Values v1 = lad->values(j + 1), v2 = lad->values(j + 2);
            rep.order = observedOrder(g, v1, v2);
            if (lad->grid(j + L + 1)->notFinite() > 0)
                rep.noOrder = NoOrder::notFinite;
            else if (std::isnan(rep.order))
                rep.noOrder = NoOrder::rounding;
        }
    }
    rep.worstEstimate = largest(estimate);
    rep.estimate = std::move(estimate);
    rep.halfPoints = static_cast<unsigned>(ladder.pointsOf(L));

    if (g.mesh) {
        std::vector<uint64_t> found = harmfulCoarseNodes(p, *lad->grid(j), targetFor(t, g));
        rep.coarse = !found.empty();
        if (rep.coarse) rep.coarseX = (*g.mesh)[found[0]];
    } else if (p.nonlinear) {
        const Grid& printed = *lad->grid(j);
        rep.coarse = printed.newton.coarse;
        rep.coarseX = nodeX(p, printed.points, unsigned(printed.newton.coarseNode));
    } else {
        double x;
        rep.coarse = firstCoarseNode(p, g.points, x);
        if (rep.coarse) rep.coarseX = x;
    }
    rep.grids = lad->solved();

    if (p.exact) {
        rep.trueError = trueErrors(p, g, p.exact);
        rep.worstTrueError = largest(rep.trueError);
        // A NaN must not hide in a maximum: the count says where it failed.
        bool any = false;
        for (unsigned i = 0; i < rep.trueError.size(); ++i) {
            double e = rep.trueError[i];
            if (!std::isfinite(e)) {
                ++rep.exactNotFinite;
            } else if (!any || e > rep.trueError[rep.worstTrueAt]) {
                rep.worstTrueAt = i;
                any = true;
            }
        }
    }
    rep.notFinite = g.notFinite();
    if (rep.notFinite > 0) rep.coefficientsSound = coefficientsSound(p, g);

    if (rep.notFinite > 0) rep.status = notFinite;
    else if (rep.exactNotFinite > 0 && (!refining || r.how == Refined::met)) rep.status = exactNotFinite;
    else if (s.estimate && !refining && !rep.estimated) rep.status = notFinite;
    else if (!refining || r.how == Refined::met) rep.status = solved;
    else if (r.how == Refined::fineNotFinite) rep.status = notFinite;
    else rep.status = toleranceNotMet;

    result.solution.values = std::move(g);
    fillSolution(p, s.order, result.solution);
    return result;
}

std::vector<EndMiss> exactMissesEnds(const Problem& p) {
    std::vector<EndMiss> misses;
    if (!p.exact) return misses;
    Formulas scratch;
    Formulas::Scope scope(scratch);
    Func* slope = derivative(p.exact, nullptr);
    Tape tape;
    int y = tape.add(p.exact), dy = tape.add(slope);
    double xs[2] = {p.lb, p.rb};
    tape.evaluate(xs, 2);
    for (int end = 0; end < 2; ++end) {
        const EndCondition& c = end ? p.right : p.left;
        double v = tape.values(y)[end], d = tape.values(dy)[end];
        double lhs = (c.p != 0 ? c.p * v : 0) + (c.q != 0 ? c.q * d : 0);
        double scale = (c.p != 0 ? std::fabs(c.p * v) : 0) + (c.q != 0 ? std::fabs(c.q * d) : 0) + std::fabs(c.r);
        if (!std::isfinite(lhs) || std::fabs(lhs - c.r) <= 1e-9 * scale) continue;
        misses.push_back({end, lhs});
    }
    return misses;
}

namespace {

// Parses into the problem's own nodes.
Func* parseInto(Problem& p, const char* which, const std::string& text,
                const std::vector<Variable>& names = {{"x", nullptr}}) {
    Formulas::Scope scope(*p.formulas);
    try {
        return parse(text, names);
    } catch (const parseException& e) {
        throw FormulaError{which, e};
    }
}

} // namespace

Problem linearProblem(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                      double lb, double rb, EndCondition left, EndCondition right, const std::string& exact) {
    Problem p{nullptr, nullptr, nullptr, nullptr, lb, rb, left, right};
    p.formulas = std::make_shared<Formulas>();
    p.fa = parseInto(p, "a", a);
    p.fb = parseInto(p, "b", b);
    p.fc = parseInto(p, "c", c);
    p.fd = parseInto(p, "d", d);
    if (!exact.empty()) p.exact = parseInto(p, "exact", exact);
    return p;
}

Problem nonlinearProblem(const std::string& f, double lb, double rb, EndCondition left, EndCondition right,
                         const std::string& guess, const std::string& exact) {
    Problem p{nullptr, nullptr, nullptr, nullptr, lb, rb, left, right};
    p.formulas = std::make_shared<Formulas>();
    Formulas::Scope scope(*p.formulas);
    Func* y = new Input(0);
    Func* dy = new Input(1);
    auto nl = std::make_shared<Nonlinear>();
    nl->f = parseInto(p, "f", f, {{"x", nullptr}, {"y", y}, {"dy", dy}});
    nl->fy = derivative(nl->f, y);
    nl->fdy = derivative(nl->f, dy);
    nl->guess = guess.empty() ? nullptr : parseInto(p, "guess", guess);
    if (!exact.empty()) p.exact = parseInto(p, "exact", exact);
    p.nonlinearForm = nl;
    p.nonlinear = nl.get();
    return p;
}

} // namespace bvp
