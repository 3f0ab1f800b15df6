#include "accuracy.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "fdm.h"
#include "singular.h"
#include "stop_rules.h"

#include <new>

#include "tape.h"
#include "tridiag.h"

namespace bvp::detail {

Grid solveOnce(const Problem& p, const Mesh& mesh, const Grid* coarser, bool polish, double settle);

Grid solveOn(const Problem& p, const Mesh& mesh, const Grid* coarser, bool polish, double settle) {
    try {
        return solveOnce(p, mesh, coarser, polish, settle);
    } catch (const std::bad_alloc&) {
        // The solver's arrays: y and the sweep's two, and for Newton's
        // method a trial iterate and the trial's correction as well, for a
        // polished solution its correction. The flat evaluation keeps two
        // blocks of values for every distinct node.
        double n = static_cast<double>(mesh.points()) + 2;
        const bool polished = mesh.given() || polish || !p.left.givesValue() || !p.right.givesValue();
        size_t nodes = 0;
        if (p.nonlinear) nodes = nodesIn({p.nonlinear->f, p.nonlinear->fy, p.nonlinear->fdy});
        else nodes = nodesIn({p.fa, p.fb, p.fc, p.fd});
        throw GridOutOfMemory{mesh.points(), (p.nonlinear ? 5 : polished ? 3 : 2) * n * sizeof(double),
                              2.0 * Tape::block * sizeof(double) * static_cast<double>(nodes + 16), nodes};
    }
}

namespace {

// Whether `fine` halves `coarse`: its even nodes are coarse's nodes.
bool halves(const Mesh& fine, const Mesh& coarse) {
    if (halved(coarse.points()) != fine.points() || coarse.given() != fine.given()) return false;
    for (uint64_t i = 0; fine.given() && i < coarse.size(); ++i)
        if (fine.x(2 * i) != coarse.x(i)) return false;
    return true;
}

} // namespace

Grid solveOnce(const Problem& p, const Mesh& mesh, const Grid* coarser, bool polish, double settle) {
    Grid g;
    const unsigned points = mesh.points();
    g.mesh = mesh;
    const double* nodes = mesh.data();
    if (p.nonlinear) {
        g.y.reset(new double[uint64_t(points) + 2]);
        if (coarser && halves(mesh, coarser->mesh))
            interpolateHalved(coarser->y.get(), coarser->points(), g.y.get(), coarser->mesh.data());
        else if (coarser && !mesh.given() && !coarser->mesh.given() && coarser->points() > points &&
                 (uint64_t(coarser->points()) + 1) % (uint64_t(points) + 1) == 0) {
            // A finer grid's solution at this grid's nodes, which are among its own.
            uint64_t every = (uint64_t(coarser->points()) + 1) / (uint64_t(points) + 1);
            for (uint64_t i = 0; i <= uint64_t(points) + 1; ++i) g.y[i] = coarser->y[i * every];
            g.finerSolved = coarser->newton.how == NewtonEnd::converged;
        } else if (coarser && mesh.given() && coarser->newton.how == NewtonEnd::converged) {
            // Another mesh's solution (an adaptive refinement's mesh before).
            std::vector<double> from;
            if (!coarser->mesh.given())
                for (unsigned i = 0; i < coarser->nodes(); ++i) from.push_back(coarser->mesh.x(i));
            interpolateOnto(coarser->mesh.given() ? coarser->mesh.data() : from.data(), coarser->y.get(),
                            coarser->nodes(), nodes, uint64_t(points) + 2, g.y.get());
        } else
            startValues(*p.nonlinear, p.lb, p.rb, p.left, p.right, points, g.y.get(), nodes);
        g.newton = solveNewton(*p.nonlinear, p.lb, p.rb, p.left, p.right, points, g.y.get(), nodes,
                               coarser ? settle : 0);
        return g;
    }
    LinearSolution s = mesh.given() ? solveLinearOn(p.fa, p.fb, p.fc, p.fd, *mesh.givenNodes(), p.left, p.right)
                                    : solveLinear(p.fa, p.fb, p.fc, p.fd, p.lb, p.rb, p.left, p.right, points, polish);
    g.y.reset(s.y);
    g.sweep = s.sweep;
    g.polished = s.polished;
    return g;
}

int interiorPole(Compiled& compiled, double& x) {
    const Problem& p = compiled.problem();
    if (p.nonlinear) return -1;
    const double lo = std::fmin(p.lb, p.rb), hi = std::fmax(p.lb, p.rb);
    const unsigned samples = 4096;
    FormulaSet& set = compiled.coefficients();
    Tape& tape = set.tape;
    auto at = [&](double t, int k) {
        tape.evaluate(&t, 1);
        return set.values(size_t(k))[0];
    };
    std::vector<double> xs(samples + 1), vs[4];
    for (unsigned i = 0; i <= samples; ++i) xs[i] = lo + (hi - lo) * (static_cast<double>(i) / samples);
    for (int k = 0; k < 4; ++k) vs[k].resize(samples + 1);
    overPoints(tape, 0, samples + 1, [&](uint64_t i) { return xs[i]; }, [&](uint64_t i0, unsigned n) {
        for (unsigned j = 0; j < n; ++j)
            for (int k = 0; k < 4; ++k) vs[k][i0 + j] = set.values(size_t(k))[j];
        return true;
    });
    for (int k = 0; k < 4; ++k) {
        if (tape.isConstant(set[size_t(k)])) continue;
        const std::vector<double>& v = vs[k];
        // A value that is not finite at a point is what the grids' nodes
        // show and say themselves; a pole between them they never meet.
        for (unsigned i = 0; i < samples; ++i) {
            double l = xs[i], r = xs[i + 1], vl = v[i], vr = v[i + 1];
            if (!std::isfinite(vl) || !std::isfinite(vr) || !((vl < 0 && vr > 0) || (vl > 0 && vr < 0))) continue;
            const double start = std::fmax(std::fabs(vl), std::fabs(vr));
            for (int halvings = 0; halvings < 64; ++halvings) {
                double m = l + (r - l) / 2;
                if (!(m > l && m < r)) break;
                double vm = at(m, k);
                // Undefined at a point (a jump written as |x|/x): no verdict.
                if (!std::isfinite(vm)) break;
                if ((vm < 0) == (vl < 0)) l = m, vl = vm;
                else r = m, vr = vm;
            }
            // Through a pole the values at the bracket's ends grow as it
            // shrinks; through a root (or a jump) they do not.
            const double end = std::fmin(std::fabs(vl), std::fabs(vr));
            if (!(end <= 1e8 * start) && l > lo && r < hi) {
                x = l + (r - l) / 2;
                return k;
            }
        }
    }
    return -1;
}

Singular singularity(Compiled& compiled, const Grid& g) {
    const Problem& p = compiled.problem();
    if (p.nonlinear || (p.left.givesValue() && p.right.givesValue())) return Singular::no;
    if (p.left.givesSlope() && p.right.givesSlope()) {
        FormulaSet& set = compiled.of({p.fc});
        Tape& tape = set.tape;
        int c = set[0];
        bool zero = true;
        overPoints(tape, 0, g.nodes(),
                   [&](uint64_t i) { return g.mesh.x(i); },
                   [&](uint64_t, unsigned n) {
                       for (unsigned j = 0; j < n && zero; ++j) zero = tape.values(c)[j] == 0;
                       return zero;
                   });
        if (zero) return Singular::constant;
    }
    return g.sweep.singular ? Singular::pivot : g.sweep.illConditioned ? Singular::sensitive : Singular::no;
}

std::shared_ptr<const Grid> Ladder::grid(size_t j) {
    if (grids.size() <= j) grids.resize(j + 1);
    if (!grids[j]) {
        // A nonlinear problem starts from the grid with twice the step, so
        // that each grid costs little more than one Newton step.
        std::shared_ptr<const Grid> start = p.nonlinear && j > 0 ? grid(j - 1) : nullptr;
        if (p.nonlinear && j == 0 && seed) start = std::move(seed);
        // Newton starts where it can see the solution's shape: a grid of a
        // few points starts from the solution of a nested one with at least
        // 32 intervals, solved first.
        if (p.nonlinear && j == 0 && !start && !halvings.given() && pointsOf(0) + 1 < 32) {
            uint64_t scout = pointsOf(0) + 1;
            while (scout < 32) scout *= 2;
            auto finer = std::make_shared<Grid>(solveOn(p, static_cast<unsigned>(scout - 1)));
            record(*finer);
            if (finer->newton.how == NewtonEnd::converged) start = finer;
        }
        // Within a refinement a grid's iteration need not get much closer
        // to its discrete solution than its first correction says it
        // started from: what is left is in the estimate.
        const double settle = refining || halvings.given() ? refinementSettle : 0;
        grids[j] = std::make_shared<Grid>(solveOn(p, meshOf(j), start.get(), polished, settle));
        if (j >= solvedBefore) record(*grids[j]);
    }
    return grids[j];
}

void Ladder::record(const Grid& g) {
    log.push_back({g.points(), g.newton});
    if (sink) sink->push_back({g.points(), g.newton});
}

Refined Ladder::failure(size_t j, std::shared_ptr<const Grid>& g) {
    g = grid(j);
    if (g->newton.how != NewtonEnd::converged) return Refined::newtonFailed;
    if (singularity(compiled, *g) != Singular::no) return Refined::singular;
    return Refined::met;
}

bool Ladder::resolves(size_t j) {
    if (halvings.given()) return true;
    if (p.nonlinear) {
        // The linearised equation's scales at the grid's own solution: a
        // step longer than a layer's width sqrt(1/(df/dy)), or one on which
        // the y' term outweighs y'', cannot see what it would do.
        const NewtonOutcome& n = grid(j)->newton;
        return n.how != NewtonEnd::converged || (!n.coarse && !(n.stiffest > 1));
    }
    const Mesh mesh = meshOf(j);
    const unsigned points = mesh.points();
    const double length = std::fabs(p.rb - p.lb), h = length / (static_cast<double>(points) + 1);
    FormulaSet& set = compiled.of({p.fa, p.fb, p.fc});
    Tape& tape = set.tape;
    int a = set[0], b = set[1], c = set[2];
    bool fine = true;
    overPoints(tape, 0, mesh.size(), [&](uint64_t i) { return mesh.x(i); },
               [&](uint64_t i0, unsigned n) {
                   for (unsigned k = 0; k < n && fine; ++k) {
                       double av = tape.values(a)[k], ratio = tape.values(c)[k] / av;
                       // The step against the length over which b/a changes
                       // y' by its own size, and against a layer's width
                       // sqrt|a/c|; an oscillation (c/a > 0, wavenumber k)
                       // needs more: the scheme's phase error, about
                       // (k h)^2 k L, must have fallen below a radian.
                       double convection = std::fabs(tape.values(b)[k] / av - poleAt(p, mesh.x(i0 + k))),
                              wave = std::sqrt(std::fabs(ratio));
                       // Where a is 0 or a ratio not finite there is no scale
                       // that a finer grid would resolve.
                       if (!std::isfinite(convection) || !std::isfinite(wave)) continue;
                       fine = !(h * convection > 1) &&
                              (ratio > 0 ? !(h * h * wave * wave * wave * length > 1) : !(h * wave > 1));
                   }
                   return fine;
               });
    return fine;
}

bool Ladder::seesCoefficients(size_t j) {
    return unseenIntervals(compiled, meshOf(j), grid(j)->y.get()).empty();
}

void Ladder::polish() {
    if (p.nonlinear || polished) return;
    polished = true;
    // Grids solved before are solved again, polished: the log has them.
    solvedBefore = grids.size();
    grids.clear();
}

void Ladder::release(size_t j) {
    for (size_t k = 0; k < j && k < grids.size(); ++k) grids[k].reset();
}

Values Ladder::values(size_t j) {
    Values v;
    v.mesh = meshOf(j);
    v.finest = meshOf(j + levels() - 1);
    if (levels() == 1) {
        v.grid = grid(j);
        v.polished = v.grid->polished;
        return v;
    }
    std::vector<std::shared_ptr<const Grid>> g;
    v.polished = true;
    for (int k = 0; k < levels(); ++k) {
        g.push_back(grid(j + k));
        v.polished = v.polished && g.back()->polished;
    }
    v.own.resize(v.nodes());
    double t[4];
    for (unsigned i = 0; i < v.nodes(); ++i) {
        // Row k of the table holds grid j+k's value at this node; column m
        // removes the h^(2m) term.
        for (int k = 0; k < levels(); ++k) t[k] = g[k]->y[static_cast<uint64_t>(i) << k];
        v.own[i] = romberg(t, levels());
    }
    return v;
}

double romberg(double* t, int levels) {
    double f = 1;
    for (int m = 1; m < levels; ++m) {
        f *= 4;
        for (int k = levels - 1; k >= m; --k) t[k] = rombergEntry(t[k], t[k - 1], f);
    }
    return t[levels - 1];
}

std::vector<double> rombergRow(const std::vector<double>* before, double value, int columns) {
    std::vector<double> row{value};
    const int most = before ? std::min<int>(static_cast<int>(before->size()), columns) : 0;
    for (int m = 1; m <= most; ++m) row.push_back(rombergEntry(row[m - 1], (*before)[m - 1], std::pow(4.0, m)));
    return row;
}

std::vector<double> richardson(const Values& v, const Values& finer, int order) {
    double f = std::ldexp(1.0, order), factor = f / (f - 1);
    std::vector<double> e(v.nodes(), 0.0);
    for (unsigned c = 0; c < v.components; ++c)
        for (unsigned i = 0; i < v.nodes(); ++i)
            e[i] = largerMagnitude(e[i], factor * std::fabs(v.y(c)[i] - finer.y(c)[2 * i]));
    return e;
}

namespace {

// The error of the finer of two values whose difference d1 is followed,
// one halving on, by d2, where that falls slower than the order less one:
// d2 2^p/(2^p - 1) at the rate p it falls by (at least 1/4), NaN where it
// does not (or either difference is near the rounding `level`, where
// differences fall at no rate of their own). Where the steps beside the
// node are within 2^6 of the least the nodes' doubles can tell apart,
// no finer grading can show the rate to come, and the slowest one, 1/4
// (an end like x^(1/4)), is taken: there the rate seen so far is
// pre-asymptotic and falls further.
double slowRateError(double d1, double d2, double level, int order, bool atFloor, double* rate = nullptr) {
    if (!(d1 > 16 * level) || !(d2 > 16 * level) || !std::isfinite(d2)) return NAN;
    double p = d2 > 0 ? std::log2(d1 / d2) : INFINITY;
    if (p >= order - 1) return NAN;
    if (atFloor) p = 0.25;
    p = std::fmax(p, 0.25);
    if (rate) *rate = std::isnan(*rate) ? p : std::fmin(*rate, p);
    const double r = std::exp2(p);
    return d2 * r / (r - 1);
}

} // namespace

double leastStep(double length, double x) {
    return std::fmax(std::ldexp(length, -60), 16 * DBL_EPSILON * std::fabs(x));
}

bool stepsAtFloor(const Values& v, unsigned i) {
    const double x = v.x(i), floor = 64 * leastStep(std::fabs(v.mesh.right() - v.mesh.left()), x);
    const bool left = i > 0 && std::fabs(x - v.x(i - 1)) <= floor,
               right = i + 1 < v.nodes() && std::fabs(v.x(i + 1) - x) <= floor;
    return left || right;
}

std::vector<double> observedRichardson(const Values& v, const Values& finer, const Values& quarter, int order) {
    std::vector<double> e = richardson(v, finer, order);
    const double level = v.roundingLevel();
    for (unsigned c = 0; c < v.components; ++c)
        for (unsigned i = 0; i < v.nodes(); ++i) {
            const double d1 = std::fabs(v.y(c)[i] - finer.y(c)[2 * i]),
                         d2 = std::fabs(finer.y(c)[2 * i] - quarter.y(c)[4 * i]);
            // v's own error is d1 plus finer's, which is slowRateError's.
            const double slow = slowRateError(d1, d2, level, order, stepsAtFloor(v, i));
            if (!std::isnan(slow)) e[i] = largerMagnitude(e[i], d1 + slow);
        }
    return e;
}

double raiseToObservedRate(const Values& coarser, const Values& v, const Values& finer, int order,
                           std::vector<double>& estimate) {
    const double level = v.roundingLevel();
    double rate = NAN;
    for (unsigned c = 0; c < v.components; ++c)
        for (unsigned i = 0; i < coarser.nodes(); ++i) {
            const double d1 = std::fabs(coarser.y(c)[i] - v.y(c)[2 * i]),
                         d2 = std::fabs(v.y(c)[2 * i] - finer.y(c)[4 * i]);
            const double slow = slowRateError(d1, d2, level, order, stepsAtFloor(v, 2 * i), &rate);
            if (std::isnan(slow)) continue;
            // v's nodes between the coarser's share the rate of their
            // neighbours.
            for (unsigned k = 2 * i > 0 ? 2 * i - 1 : 0; k <= 2 * i + 1 && k < estimate.size(); ++k)
                estimate[k] = largerMagnitude(estimate[k], slow);
        }
    return rate;
}

double observedOrder(const Values& v0, const Values& v1, const Values& v2) {
    double d1 = 0, d2 = 0, scale = 0;
    for (unsigned c = 0; c < v0.components; ++c)
        for (unsigned i = 0; i < v0.nodes(); ++i) {
            d1 = std::fmax(d1, std::fabs(v0.y(c)[i] - v1.y(c)[2 * i]));
            d2 = std::fmax(d2, std::fabs(v1.y(c)[2 * i] - v2.y(c)[4 * i]));
            scale = std::fmax(scale, std::fabs(v0.y(c)[i]));
        }
    // Differences at the level of rounding say nothing about the order.
    double noise = 1024 * DBL_EPSILON * scale;
    if (!(d1 > noise && d2 > noise) || !std::isfinite(d1 / d2)) return NAN;
    return std::log2(d1 / d2);
}

std::vector<double> trueErrors(Compiled& compiled, const Values& g, Func* exact) {
    std::vector<double> e(g.nodes());
    FormulaSet& set = compiled.of({exact});
    Tape& tape = set.tape;
    int y = set[0];
    overPoints(tape, 0, g.nodes(), [&](uint64_t i) { return g.x(unsigned(i)); },
               [&](uint64_t i0, unsigned n) {
                   for (unsigned j = 0; j < n; ++j)
                       e[i0 + j] = std::fabs(g.y()[i0 + j] - tape.values(y)[j]);
                   return true;
               });
    return e;
}

bool firstCoarseNode(Compiled& compiled, unsigned points, double& x) {
    const Problem& p = compiled.problem();
    double h = std::fabs((p.rb - p.lb) / static_cast<double>(points + 1));
    const Mesh mesh(p.lb, p.rb, points);
    FormulaSet& set = compiled.of({p.fa, p.fb});
    Tape& tape = set.tape;
    int a = set[0], b = set[1];
    bool found = false;
    // A singular end's node has the limit form, and the pole of b/a that
    // form takes care of is no y' term a step could be too long for.
    uint64_t from = p.left.givesValue() || p.left.limit ? 1 : 0,
             to = uint64_t(points) + (p.right.givesValue() || p.right.limit ? 1 : 2);
    overPoints(tape, from, to, [&](uint64_t i) { return mesh.x(i); },
               [&](uint64_t i0, unsigned n) {
                   for (unsigned j = 0; j < n; ++j) {
                       double bv = tape.values(b)[j], pole = poleAt(p, mesh.x(i0 + j));
                       if (pole != 0) bv -= tape.values(a)[j] * pole;
                       if (h * std::fabs(bv) > 2 * std::fabs(tape.values(a)[j])) {
                           found = true;
                           x = mesh.x(i0 + j);
                           return false;
                       }
                   }
                   return true;
               });
    return found;
}

double largest(const std::vector<double>& v) {
    double m = 0;
    for (double e : v) m = largerMagnitude(m, e);
    return m;
}

double targetFor(const Tolerance& o, const Values& v) {
    if (!o.relativeTo || o.relativeTo->empty()) return toleranceFor(o.tol, o.rtol, v.largestMagnitude());
    double m = 0;
    for (unsigned c : *o.relativeTo)
        if (c < v.components)
            for (unsigned i = 0; i < v.nodes(); ++i) m = largerMagnitude(m, v.y(c)[i]);
    return toleranceFor(o.tol, o.rtol, m);
}

void addUnconverged(std::vector<double>& estimate, unsigned nodes, double remaining) {
    if (!(remaining > 0)) return;
    for (unsigned i = 1; i + 1 < nodes && i < estimate.size(); ++i) estimate[i] += remaining;
}

std::vector<uint64_t> unseenIntervals(Compiled& compiled, const Mesh& mesh, const double* y) {
    const Problem& p = compiled.problem();
    std::vector<uint64_t> found;
    if (!p.nonlinear) y = nullptr;  // the coefficients do not depend on it
    const uint64_t M = mesh.size() - 1;
    if ((p.nonlinear && !y) || M == 0 || M > maxSampledIntervals) return found;
    const unsigned S = static_cast<unsigned>(std::max<uint64_t>(4, std::min<uint64_t>(32, 16384 / M)));
    // The nodes' x once, where every sample reads two of them.
    std::vector<double> uniform;
    if (!mesh.given()) {
        uniform.resize(M + 1);
        for (uint64_t i = 0; i <= M; ++i) uniform[i] = mesh.x(i);
    }
    const double* nodesX = mesh.given() ? mesh.data() : uniform.data();
    auto xOf = [nodesX](uint64_t i) { return nodesX[i]; };
    // f is sampled along the iterate: at the nodes with the slope of the
    // difference equations (one-sided at an end, or what its condition
    // gives), between them on the cubic through the nodes' values and
    // slopes. A smooth f along a smooth path stays near the line through
    // its ends, as a smooth coefficient does; a pulse in x, or a y the
    // nodes do not resolve, does not.
    std::vector<double> slope;
    if (p.nonlinear) {
        slope.resize(M + 1);
        for (uint64_t i = 0; i <= M; ++i) {
            const EndCondition* end = i == 0 ? &p.left : i == M ? &p.right : nullptr;
            if (end && end->periodic) {
                // Across the seam: node M is node 0.
                slope[i] = (y[1] - y[M - 1]) / (xOf(1) - xOf(0) + xOf(M) - xOf(M - 1));
            } else if (end && end->q != 0) {
                slope[i] = (end->r - end->p * y[i]) / end->q;
            } else if (end) {
                uint64_t a = i == 0 ? 0 : M - 1;
                slope[i] = (y[a + 1] - y[a]) / (xOf(a + 1) - xOf(a));
            } else {
                double hm = xOf(i) - xOf(i - 1), hp = xOf(i + 1) - xOf(i);
                slope[i] = (-hp * hp * y[i - 1] + (hp * hp - hm * hm) * y[i] + hm * hm * y[i + 1]) /
                           (hm * hp * (hm + hp));
            }
        }
    }
    // The cubic's weights depend only on the sample's place in its
    // interval, so they are made once for every walk and formula.
    struct Weights {
        double t, y0, m0, y1, m1, dy, dm0, dm1;
    };
    std::vector<Weights> at(S);
    for (unsigned s = 1; s < S; ++s) {
        double t = static_cast<double>(s) / S, t2 = t * t, t3 = t2 * t;
        at[s] = {t, 2 * t3 - 3 * t2 + 1, t3 - 2 * t2 + t, 3 * t2 - 2 * t3, t3 - t2,
                 6 * t2 - 6 * t, 3 * t2 - 4 * t + 1, 3 * t2 - 2 * t};
    }
    // Point q of a walk: a node (q <= M), or sample s of interval i
    // (q = M + 1 + i * (S - 1) + s - 1).
    auto pointAt = [&](uint64_t q, uint64_t i, uint64_t s, double& xq, double& yq, double& dq) {
        if (q <= M) {
            xq = xOf(q);
            if (y) yq = y[q], dq = slope[q];
            return;
        }
        const Weights& w = at[s];
        double x0 = xOf(i), h = xOf(i + 1) - x0;
        xq = x0 + h * w.t;
        if (!y) return;
        double y0 = y[i], y1 = y[i + 1], m0 = slope[i], m1 = slope[i + 1];
        yq = w.y0 * y0 + w.m0 * h * m0 + w.y1 * y1 + w.m1 * h * m1;
        dq = w.dy * (y0 - y1) / h + w.dm0 * m0 + w.dm1 * m1;
    };
    // fmax for the values here, which are never below zero: no signed
    // zeros to order, and a NaN argument gives the other one. Inline, where
    // the library's fmax is a call a sample.
    auto larger = [](double a, double b) { return a != a ? b : b != b ? a : a > b ? a : b; };
    std::vector<bool> unseen(M, false);
    std::vector<Func*> formulas = p.nonlinear ? std::vector<Func*>{p.nonlinear->f}
                                              : std::vector<Func*>{p.fa, p.fb, p.fc, p.fd};
    for (Func* f : formulas) {
        FormulaSet& set = compiled.of({f});
        Tape& tape = set.tape;
        int k = set[0];
        // The same value everywhere lies on every line through two of its
        // values (and one that is not finite is never called unseen).
        if (tape.isConstant(k)) continue;
        std::vector<double> atNode(M + 1), off(M, 0);
        double largest = 0;
        double xs[Tape::block], ys[Tape::block], dys[Tape::block];
        uint64_t interval[Tape::block], sample[Tape::block];
        const double* inputs[2] = {ys, dys};
        const uint64_t total = M + 1 + M * (S - 1);
        uint64_t walkI = 0, walkS = 0;  // the walk's interval and sample past the nodes
        for (uint64_t q0 = 0; q0 < total; q0 += Tape::block) {
            unsigned n = static_cast<unsigned>(std::min<uint64_t>(Tape::block, total - q0));
            for (unsigned j = 0; j < n; ++j) {
                if (q0 + j > M && ++walkS == S) walkS = 1, ++walkI;
                interval[j] = walkI;
                sample[j] = walkS;
                pointAt(q0 + j, walkI, walkS, xs[j], ys[j], dys[j]);
            }
            tape.evaluate(xs, n, inputs);
            for (unsigned j = 0; j < n; ++j) {
                uint64_t q = q0 + j;
                double v = tape.values(k)[j];
                if (std::isfinite(v)) largest = larger(largest, std::fabs(v));
                if (q <= M) {
                    atNode[q] = v;
                    continue;
                }
                // The nodes come first in the walk, so both ends are known.
                uint64_t i = interval[j];
                double d = std::fabs(v - (atNode[i] + (atNode[i + 1] - atNode[i]) * at[sample[j]].t));
                off[i] = std::isfinite(d) ? larger(off[i], d) : INFINITY;
            }
        }
        for (uint64_t i = 0; i < M; ++i)
            if (!std::isfinite(atNode[i]) || !std::isfinite(atNode[i + 1])) continue;
            else if (off[i] > 0.5 * std::fmax(std::fabs(atNode[i]), std::fabs(atNode[i + 1])) + 1e-3 * largest)
                unseen[i] = true;
    }
    for (uint64_t i = 0; i < M && found.size() < maxCoarseNodes; ++i)
        if (unseen[i]) found.push_back(i);
    return found;
}

std::vector<uint64_t> coarseNodes(Compiled& compiled, const Grid& g) {
    const Problem& p = compiled.problem();
    if (p.nonlinear) return g.newton.coarseNodes;
    std::vector<uint64_t> found;
    uint64_t M = uint64_t(g.points()) + 1;
    auto xOf = [&](uint64_t i) { return g.mesh.x(i); };
    auto stepAt = [&](uint64_t i) {
        double l = i > 0 ? std::fabs(xOf(i) - xOf(i - 1)) : 0, r = i < M ? std::fabs(xOf(i + 1) - xOf(i)) : 0;
        return std::fmax(l, r);
    };
    FormulaSet& set = compiled.of({p.fa, p.fb});
    Tape& tape = set.tape;
    int a = set[0], b = set[1];
    uint64_t from = p.left.givesValue() ? 1 : 0, to = M + (p.right.givesValue() ? 0 : 1);
    overPoints(tape, from, to, xOf, [&](uint64_t i0, unsigned n) {
        for (unsigned j = 0; j < n; ++j)
            if (stepAt(i0 + j) * std::fabs(tape.values(b)[j]) > 2 * std::fabs(tape.values(a)[j]) &&
                found.size() < maxCoarseNodes)
                found.push_back(i0 + j);
        return true;
    });
    return found;
}

} // namespace bvp::detail
