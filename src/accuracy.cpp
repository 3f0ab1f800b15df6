/*
 * Solves a boundary value problem on grids that halve their step, and measures how accurate the
 * results are. A Ladder solves each grid when first asked and keeps it until release, while values
 * combines consecutive grids into one extrapolated solution. The error estimates pair node i of
 * one solution with node 2i of the next, so they need solutions on successive halvings. Checks
 * that evaluate a coefficient or an exact solution run nodeX's points through a Tape in blocks.
 */
#include "accuracy.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "fdm.h"
#include "tape.h"

Grid solveOn(const Problem& p, unsigned points) {
    Grid g;
    g.points = points;
    LinearSolution s = solveLinear(p.fa, p.fb, p.fc, p.fd, p.lb, p.rb, p.left, p.right, points);
    // The grid takes ownership of the array the solver allocated with new[].
    g.y.reset(s.y);
    g.sweep = s.sweep;
    return g;
}

Singular singularity(const Problem& p, const Grid& g) {
    if (p.left.givesValue() && p.right.givesValue()) return Singular::no;
    if (p.left.givesSlope() && p.right.givesSlope()) {
        Tape tape;
        int c = tape.add(p.fc);
        // One nonzero or NaN value of c clears this and ends the loop. The test comes before the
        // pivot's, so c = 0 throughout is reported as constant even if the sweep also flagged a
        // pivot.
        bool zero = true;
        overPoints(tape, 0, g.nodes(), [&](uint64_t i) { return nodeX(p, g.points, unsigned(i)); },
                   [&](uint64_t, unsigned n) {
                       for (unsigned j = 0; j < n && zero; ++j) zero = tape.values(c)[j] == 0;
                       return zero;
                   });
        if (zero) return Singular::constant;
    }
    return g.sweep.singular ? Singular::pivot : Singular::no;
}

unsigned Grid::notFinite() const {
    unsigned count = 0;
    for (unsigned i = 0; i < nodes(); ++i)
        if (!std::isfinite(y[i])) ++count;
    return count;
}

double nodeX(const Problem& p, unsigned points, unsigned i) {
    uint32_t M = points + 1;
    double step = (p.rb - p.lb) / static_cast<double>(M);
    // The ends are returned as given because lb + M*step may round to a neighbour of rb.
    return i == 0 ? p.lb : i == M ? p.rb : p.lb + static_cast<double>(i) * step;
}

unsigned Values::notFinite() const {
    unsigned count = 0;
    for (unsigned i = 0; i < nodes(); ++i)
        if (!std::isfinite(y()[i])) ++count;
    return count;
}

double Values::largestMagnitude() const {
    double m = 0;
    for (unsigned i = 0; i < nodes(); ++i) {
        // fmax ignores a NaN operand, so without this test a NaN would vanish from the maximum.
        if (std::isnan(y()[i])) return NAN;
        m = std::fmax(m, std::fabs(y()[i]));
    }
    return m;
}

unsigned long long Ladder::pointsOf(size_t j) const {
    unsigned long long n = first;
    // From first = 4 the counts run 4, 9, 19. Callers narrow the result to unsigned, so j must
    // stay low enough for it to fit.
    for (size_t k = 0; k < j; ++k) n = halved(n);
    return n;
}

std::shared_ptr<const Grid> Ladder::grid(size_t j) {
    if (grids.size() <= j) grids.resize(j + 1);
    if (!grids[j]) grids[j] = std::make_shared<Grid>(solveOn(p, static_cast<unsigned>(pointsOf(j))));
    return grids[j];
}

void Ladder::release(size_t j) {
    // Only the ladder's references are dropped: a Values that shares a grid keeps it alive. Asking
    // for a released grid solves it again.
    for (size_t k = 0; k < j && k < grids.size(); ++k) grids[k].reset();
}

Values Ladder::values(size_t j) {
    Values v;
    v.points = static_cast<unsigned>(pointsOf(j));
    if (levels() == 1) {
        v.grid = grid(j);
        return v;
    }
    std::vector<std::shared_ptr<const Grid>> g;
    for (int k = 0; k < levels(); ++k) g.push_back(grid(j + k));
    v.own.resize(v.nodes());
    // One entry per level, so levels() must not exceed 4.
    double t[4];
    for (unsigned i = 0; i < v.nodes(); ++i) {
        // Row k of the table holds grid j+k's value at this node; column m
        // removes the h^(2m) term.
        for (int k = 0; k < levels(); ++k) t[k] = g[k]->y[static_cast<uint64_t>(i) << k];
        double f = 1;
        for (int m = 1; m < levels(); ++m) {
            f *= 4;
            // Going down in k keeps t[k - 1] at the previous column until it has been used. With
            // two levels, t = {1.04, 1.01} and f = 4 give 1.01 - 0.03/3 = 1.00.
            for (int k = levels() - 1; k >= m; --k) t[k] = t[k] + (t[k] - t[k - 1]) / (f - 1);
        }
        v.own[i] = t[levels() - 1];
    }
    return v;
}

std::vector<double> richardson(const Values& v, const Values& finer, int order) {
    // Order 2 gives the factor 4/3 and order 4 gives 16/15, since halving the step divides the
    // error by 2^order.
    double f = std::ldexp(1.0, order), factor = f / (f - 1);
    std::vector<double> e(v.nodes());
    for (unsigned i = 0; i < v.nodes(); ++i) e[i] = factor * std::fabs(v.y()[i] - finer.y()[2 * i]);
    return e;
}

double observedOrder(const Values& v0, const Values& v1, const Values& v2) {
    double d1 = 0, d2 = 0, scale = 0;
    for (unsigned i = 0; i < v0.nodes(); ++i) {
        d1 = std::fmax(d1, std::fabs(v0.y()[i] - v1.y()[2 * i]));
        d2 = std::fmax(d2, std::fabs(v1.y()[2 * i] - v2.y()[4 * i]));
        scale = std::fmax(scale, std::fabs(v0.y()[i]));
    }
    // Differences at the level of rounding say nothing about the order.
    double noise = 1024 * DBL_EPSILON * scale;
    // For values near 1 the noise floor is about 2.3e-13. Infinite differences are caught by the
    // ratio, as inf/inf is NaN.
    if (!(d1 > noise && d2 > noise) || !std::isfinite(d1 / d2)) return NAN;
    return std::log2(d1 / d2);
}

std::vector<double> trueErrors(const Problem& p, const Values& g, Func* exact) {
    std::vector<double> e(g.nodes());
    Tape tape;
    int y = tape.add(exact);
    overPoints(tape, 0, g.nodes(), [&](uint64_t i) { return nodeX(p, g.points, unsigned(i)); },
               [&](uint64_t i0, unsigned n) {
                   // The tape holds only the current block, so j indexes it while i0 + j indexes
                   // the whole grid.
                   for (unsigned j = 0; j < n; ++j)
                       e[i0 + j] = std::fabs(g.y()[i0 + j] - tape.values(y)[j]);
                   return true;
               });
    return e;
}

bool firstCoarseNode(const Problem& p, unsigned points, double& x) {
    double h = std::fabs((p.rb - p.lb) / static_cast<double>(points + 1));
    Tape tape;
    int a = tape.add(p.fa), b = tape.add(p.fb);
    bool found = false;
    // The range is half-open: with 4 points and values at both ends it covers nodes 1 to 4, and a
    // slope at the right end adds node 5.
    uint64_t from = p.left.givesValue() ? 1 : 0, to = uint64_t(points) + (p.right.givesValue() ? 1 : 2);
    overPoints(tape, from, to, [&](uint64_t i) { return nodeX(p, points, unsigned(i)); },
               [&](uint64_t i0, unsigned n) {
                   for (unsigned j = 0; j < n; ++j)
                       if (h * std::fabs(tape.values(b)[j]) > 2 * std::fabs(tape.values(a)[j])) {
                           // Stopping at the first hit makes x the earliest such node.
                           found = true;
                           x = nodeX(p, points, unsigned(i0 + j));
                           return false;
                       }
                   return true;
               });
    return found;
}

double largest(const std::vector<double>& v) {
    double m = 0;
    for (double e : v) {
        if (std::isnan(e)) return NAN;
        m = std::fmax(m, e);
    }
    return m;
}
