#include "accuracy.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "fdm.h"

Grid solveOn(const Problem& p, unsigned points) {
    Grid g;
    g.points = points;
    g.y.reset(fdm(p.fa, p.fb, p.fc, p.fd, p.lb, p.rb, p.lvalue, p.rvalue, points));
    return g;
}

double nodeX(const Problem& p, unsigned points, unsigned i) {
    uint32_t M = points + 1;
    double step = (p.rb - p.lb) / static_cast<double>(M);
    return i == M ? p.rb : p.lb + static_cast<double>(i) * step;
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
    for (unsigned i = 0; i < g.nodes(); ++i)
        e[i] = std::fabs(g.y[i] - exact->calc(nodeX(p, g.points, i)));
    return e;
}

bool firstCoarseNode(const Problem& p, unsigned points, double& x) {
    double h = std::fabs((p.rb - p.lb) / static_cast<double>(points + 1));
    for (unsigned i = 1; i <= points; ++i) {
        double xi = nodeX(p, points, i);
        if (h * std::fabs(p.fb->calc(xi)) > 2 * std::fabs(p.fa->calc(xi))) {
            x = xi;
            return true;
        }
    }
    return false;
}

double largest(const std::vector<double>& v) {
    double m = 0;
    for (double e : v) {
        if (std::isnan(e)) return NAN;
        m = std::fmax(m, e);
    }
    return m;
}
