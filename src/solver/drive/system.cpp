#include "system.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "adapt.h"
#include "cancel.h"
#include "assess.h"
#include "stop_rules.h"
#include "derive.h"
#include "tridiag.h"
#include "language.h"
#include "methods.h"
#include "tape.h"
#include "walk.h"

#include "pieces.h"
#include "system_rows.h"

namespace bvp {

using namespace detail;

unsigned SystemProblem::components() const {
    unsigned n = 0;
    for (const SystemUnknown& u : unknowns) n += static_cast<unsigned>(u.order);
    return n + static_cast<unsigned>(constants.size());
}

unsigned SystemProblem::offset(size_t unknown) const {
    unsigned n = 0;
    for (size_t k = 0; k < unknown; ++k) n += static_cast<unsigned>(unknowns[k].order);
    return n;
}

std::string SystemProblem::nameOf(unsigned c) const {
    unsigned at = 0;
    for (const SystemUnknown& u : unknowns) {
        if (c < at + static_cast<unsigned>(u.order)) return u.name + std::string(c - at, '\'');
        at += static_cast<unsigned>(u.order);
    }
    return constants[c - at].name;
}


SystemCheck checkSystem(const SystemProblem& p) {
    SystemCheck r;
    const unsigned n = p.components();
    r.needed = n;
    r.atLeft = static_cast<unsigned>(p.left.size());
    r.atRight = static_cast<unsigned>(p.right.size());
    r.anywhere = static_cast<unsigned>(p.anywhere.size());
    r.replacing = jumpConditions(p);
    r.given = r.atLeft + r.atRight + r.anywhere - r.replacing;
    if (r.given != n) {
        r.code = SystemCheck::count;
        return r;
    }
    for (int e = 0; e < 2; ++e) {
        const std::vector<Func*>& conditions = e == 0 ? p.left : p.right;
        std::vector<std::vector<bool>> uses;
        for (Func* g : conditions) uses.push_back(inputsUsed(g, n));
        std::vector<int> owner(n, -1);
        for (unsigned k = 0; k < conditions.size(); ++k) {
            std::vector<bool> visited(n, false);
            if (augment(k, uses, owner, visited)) continue;
            // The conditions that the failed search reached: they share
            // too few components between them.
            r.code = SystemCheck::dependent;
            r.end = e;
            std::vector<bool> in(conditions.size(), false);
            in[k] = true;
            for (unsigned c = 0; c < n; ++c)
                if (visited[c]) {
                    r.uses.push_back(c);
                    if (owner[c] >= 0) in[owner[c]] = true;
                }
            for (unsigned l = 0; l < conditions.size(); ++l)
                if (in[l]) r.conditions.push_back(l);
            return r;
        }
    }
    // Conditions anywhere are rows at the ends of the pieces' system: they
    // must be independent there as well.
    if (p.pieced() && !p.unknowns.empty()) {
        Pieces pc = stackPieces(p);
        if (checkSystem(pc.stacked).code != SystemCheck::ok) r.code = SystemCheck::dependentAnywhere;
    }
    return r;
}

namespace {

// Where Newton's method starts on `mesh` (nodes x): from the coarser grid
// when given, else from the guesses (see solveSystemOn).
void startOn(const SystemProblem& p, const Mesh& mesh, const std::vector<double>& x, const SystemGrid* coarser,
             std::vector<double>& z) {
    const unsigned points = mesh.points(), n = p.components();
    // The ladder's halvings nest in the grid before (uniform grids of the
    // interval do; a mesh's halving does); another solve's start need not.
    bool nested = coarser && halved(coarser->points()) == points && coarser->mesh.given() == mesh.given();
    if (nested && mesh.given())
        for (uint64_t i = 0; i < coarser->mesh.size() && nested; ++i) nested = coarser->mesh.x(i) == x[2 * i];
    if (nested) {
        // The coarse values at the even nodes, their means between: an
        // error of the order of the coarse grid's own, which Newton's
        // quadratic convergence removes in two or three steps.
        z.assign(x.size() * n, 0.0);
        for (size_t i = 0; i < coarser->nodes(); ++i)
            for (unsigned c = 0; c < n; ++c) z[2 * i * n + c] = coarser->z[i * n + c];
        for (size_t i = 1; i < x.size(); i += 2)
            for (unsigned c = 0; c < n; ++c) z[i * n + c] = (z[(i - 1) * n + c] + z[(i + 1) * n + c]) / 2;
    } else if (coarser) {
        // Another mesh's solution, between its nodes by the line through
        // their values: what an adaptive refinement starts each new mesh
        // from.
        std::vector<double> from = nodesOf(coarser->mesh);
        z.assign(x.size() * n, 0.0);
        const bool increasing = from.back() > from.front();
        size_t k = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            while (k + 2 < from.size() && (increasing ? from[k + 1] < x[i] : from[k + 1] > x[i])) ++k;
            double w = (x[i] - from[k]) / (from[k + 1] - from[k]);
            w = std::fmin(1.0, std::fmax(0.0, w));
            for (unsigned c = 0; c < n; ++c)
                z[i * n + c] = (1 - w) * coarser->z[k * n + c] + w * coarser->z[(k + 1) * n + c];
        }
    } else {
        startValues(p, x, z);
    }
}

} // namespace

SystemGrid detail::solveSystemOn(SystemFormulas& f, const Mesh& mesh, const SystemGrid* coarser) {
    const SystemProblem& p = f.p;
    SystemGrid g;
    g.mesh = mesh;
    std::vector<double> x = nodesOf(mesh);
    startOn(p, mesh, x, coarser, g.z);
    std::vector<double>& z = g.z;
    Discrete d(f, std::move(x));
    const bool linear = isLinear(p);
    NewtonOutcome& out = g.newton;
    out.fromGuess = coarser == nullptr;
    std::vector<double> G;
    double residual = NAN, previousCorrection = INFINITY;
    SystemJacobian jacobian;
    std::optional<Staircase> last;  // the last step's elimination, whose memory the next one takes
    for (unsigned it = 0;; ++it) {
        pollCancelNow();
        // The residual at z, with the Jacobian for the step from it (linear
        // equations have one Jacobian, whose elimination is kept).
        const bool factored = linear && last;
        G = d.residual(z, factored ? nullptr : &jacobian);
        residual = maxAbs(G);
        out.iterations = it;
        out.residual = residual;
        if (it == 0) out.firstResidual = residual;
        if (!std::isfinite(residual)) {
            out.how = NewtonEnd::notFinite;
            out.notFiniteX = d.notFiniteAt(z);
            return g;
        }
        if (it == maxNewtonSteps) {
            out.how = NewtonEnd::iterations;
            return g;
        }
        // The residual is not needed again: the correction takes its place,
        // solved for as the rows are eliminated.
        std::vector<double> delta = std::move(G);
        for (double& e : delta) e = -e;
        size_t bad = 0;
        std::optional<Staircase> J;
        if (factored) {
            // The same rows give the same factors: the last step's solve
            // the correction (as factor() would have, to the bit).
            J = std::move(last);
            J->solve(delta);
        } else {
            J.emplace(d.eliminationOf(jacobian));
            if (last) J->recycle(std::move(*last));
        }
        if (!factored && !J->factor(bad, &delta)) {
            out.how = NewtonEnd::singular;
            out.row = bad;
            g.singular = true;
            g.singularX = d.xOfRow(bad);
            return g;
        }
        double correction = maxAbs(delta), scale = maxAbs(z), size = sumOfSquares(delta);
        if (!std::isfinite(correction)) {
            out.how = NewtonEnd::notFinite;
            out.correction = correction;
            return g;
        }
        // The step is damped by the natural test: the next correction,
        // from this step's Jacobian, must be shorter than this one by
        // (1 - lambda/2). Unlike the residual, whose rows are in the units
        // of different equations, it is invariant to their scaling, and it
        // keeps Newton's method on course from guesses as rough as a
        // polynomial for Blasius's flow. A correction already at the level
        // of rounding is taken as it is.
        // Linear equations take every step whole: the next correction is
        // rounding, which an ill-conditioned system magnifies past any
        // damping test, and the conditioning verdicts say what it costs.
        double lambda = 1;
        double trialResidual = residual;
        bool small = correction <= std::sqrt(DBL_EPSILON) * scale, whole = small || linear;
        // A step taken as it is needs no residual until the next one, nor
        // an array of its own.
        if (whole)
            for (size_t r = 0; r < z.size(); ++r) z[r] += delta[r];
        std::vector<double> trial(whole ? 0 : z.size()), next;
        while (!whole) {
            for (size_t r = 0; r < z.size(); ++r) trial[r] = z[r] + lambda * delta[r];
            next = d.residual(trial, nullptr);
            trialResidual = maxAbs(next);
            for (double& e : next) e = -e;
            J->solve(next);
            double nextSize = sumOfSquares(next);
            if (nextSize <= (1 - lambda / 2) * (1 - lambda / 2) * size) break;
            lambda /= 2;
            if (lambda < 1.0 / 4096) {
                out.how = NewtonEnd::noDescent;
                out.correction = correction;
                out.iterations = it + 1;
                return g;
            }
        }
        if (!whole) z.swap(trial);
        out.correction = correction * lambda;
        out.iterations = it + 1;
        // Two whole steps in a row show the quadratic rate, e_next = K e^2
        // with K = correction / previous^2: where the correction after
        // this one would be at the level of rounding, this one was the
        // last that changes anything, and the iteration that would only
        // confirm it (a whole elimination) is not made.
        const bool quadratic = whole && lambda == 1 && std::isfinite(previousCorrection) &&
                               correction < previousCorrection / 16 &&
                               correction * correction * correction <=
                                   DBL_EPSILON * scale * previousCorrection * previousCorrection;
        bool converged = correction <= 4 * DBL_EPSILON * scale || correction == 0 || quadratic ||
                         (whole && lambda == 1 && correction > previousCorrection / 4);
        if (converged) {
            // The last residual needs none of the step's arrays.
            J.reset();
            std::vector<double>().swap(delta);
            std::vector<double>().swap(jacobian.Jf);
            residual = whole ? maxAbs(d.residual(z, nullptr)) : trialResidual;
            out.residual = residual;
            out.how = std::isfinite(residual) ? NewtonEnd::converged : NewtonEnd::notFinite;
            return g;
        }
        previousCorrection = lambda == 1 ? correction : INFINITY;
        last = std::move(J);
    }
}

SystemLadder::SystemLadder(SystemFormulas& f, unsigned points, int order)
    : SystemLadder(f, Mesh(f.p.lb, f.p.rb, points), order) {}

SystemLadder::SystemLadder(SystemFormulas& f, Mesh first, int order)
    : f(f), p(f.p), halvings(std::move(first)), order(order) {}

std::shared_ptr<const SystemGrid> SystemLadder::grid(size_t j) {
    if (grids.size() <= j) grids.resize(j + 1);
    if (!grids[j]) {
        const SystemGrid* coarser = j > 0 && grids[j - 1] ? grids[j - 1].get() : start.get();
        auto g = std::make_shared<SystemGrid>(solveSystemOn(f, meshOf(j), coarser));
        log.push_back({g->points(), g->newton});
        // From the guesses, Newton's method can fail on a grid too coarse
        // to show the solution's shape (a layer's) where a finer one of the
        // same ladder converges: up to three halvings are tried, and this
        // grid solved again from the first that converges, at its nodes.
        if (!coarser && g->newton.how != NewtonEnd::converged && !g->singular)
            for (size_t k = j + 1; k <= j + 3 && pointsOf(k) <= 16383; ++k) {
                SystemGrid finer = solveSystemOn(f, meshOf(k));
                log.push_back({finer.points(), finer.newton});
                if (finer.newton.how != NewtonEnd::converged) continue;
                auto again = std::make_shared<SystemGrid>(
                    solveSystemOn(f, meshOf(j), &finer));
                log.push_back({again->points(), again->newton});
                if (again->newton.how == NewtonEnd::converged) g = again;
                break;
            }
        grids[j] = g;
    }
    return grids[j];
}

Values SystemLadder::values(size_t j) {
    Values v;
    v.mesh = meshOf(j);
    v.finest = meshOf(j + levels() - 1);
    const unsigned n = p.components();
    v.components = n;
    v.roundingPower = 1;
    std::vector<std::shared_ptr<const SystemGrid>> g;
    for (int k = 0; k < levels(); ++k) g.push_back(grid(j + k));
    v.own.resize(size_t(v.nodes()) * n);
    double t[4];
    for (unsigned c = 0; c < n; ++c)
        for (unsigned i = 0; i < v.nodes(); ++i) {
            for (int k = 0; k < levels(); ++k) t[k] = g[k]->z[(static_cast<uint64_t>(i) << k) * n + c];
            v.own[size_t(c) * v.nodes() + i] = romberg(t, levels());
        }
    return v;
}

Refined SystemLadder::failure(size_t j, std::shared_ptr<const Grid>& out) {
    std::shared_ptr<const SystemGrid> g = grid(j);
    if (g->newton.how == NewtonEnd::converged) return Refined::met;
    auto summary = std::make_shared<Grid>();
    summary->mesh = g->mesh;
    summary->newton = g->newton;
    out = summary;
    return g->singular ? Refined::singular : Refined::newtonFailed;
}

void SystemLadder::release(size_t j) {
    for (size_t k = 0; k < j && k < grids.size(); ++k) grids[k].reset();
}

} // namespace bvp
