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
    g.y.reset(s.y);
    g.sweep = s.sweep;
    return g;
}

Singular singularity(const Problem& p, const Grid& g) {
    if (p.left.givesValue() && p.right.givesValue()) return Singular::no;
    if (p.left.givesSlope() && p.right.givesSlope()) {
        Tape tape;
        int c = tape.add(p.fc);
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
    return i == 0 ? p.lb : i == M ? p.rb : p.lb + static_cast<double>(i) * step;
}

std::vector<double> richardson(const Grid& coarse, const Grid& fine) {
    std::vector<double> e(coarse.nodes());
    for (unsigned i = 0; i < coarse.nodes(); ++i)
        e[i] = 4.0 / 3.0 * std::fabs(coarse.y[i] - fine.y[2 * i]);
    return e;
}

double observedOrder(const Grid& h, const Grid& h2, const Grid& h4) {
    double d1 = 0, d2 = 0, scale = 0;
    for (unsigned i = 0; i < h.nodes(); ++i) {
        d1 = std::fmax(d1, std::fabs(h.y[i] - h2.y[2 * i]));
        d2 = std::fmax(d2, std::fabs(h2.y[2 * i] - h4.y[4 * i]));
        scale = std::fmax(scale, std::fabs(h.y[i]));
    }
    // Differences at the level of rounding say nothing about the order.
    double noise = 1024 * DBL_EPSILON * scale;
    if (!(d1 > noise && d2 > noise) || !std::isfinite(d1 / d2)) return NAN;
    return std::log2(d1 / d2);
}

std::vector<double> trueErrors(const Problem& p, const Grid& g, Func* exact) {
    std::vector<double> e(g.nodes());
    Tape tape;
    int y = tape.add(exact);
    overPoints(tape, 0, g.nodes(), [&](uint64_t i) { return nodeX(p, g.points, unsigned(i)); },
               [&](uint64_t i0, unsigned n) {
                   for (unsigned j = 0; j < n; ++j)
                       e[i0 + j] = std::fabs(g.y[i0 + j] - tape.values(y)[j]);
                   return true;
               });
    return e;
}

bool firstCoarseNode(const Problem& p, unsigned points, double& x) {
    double h = std::fabs((p.rb - p.lb) / static_cast<double>(points + 1));
    Tape tape;
    int a = tape.add(p.fa), b = tape.add(p.fb);
    bool found = false;
    uint64_t from = p.left.givesValue() ? 1 : 0, to = uint64_t(points) + (p.right.givesValue() ? 1 : 2);
    overPoints(tape, from, to, [&](uint64_t i) { return nodeX(p, points, unsigned(i)); },
               [&](uint64_t i0, unsigned n) {
                   for (unsigned j = 0; j < n; ++j)
                       if (h * std::fabs(tape.values(b)[j]) > 2 * std::fabs(tape.values(a)[j])) {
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
