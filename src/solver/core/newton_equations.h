// The discrete equations of a nonlinear problem on one grid, at an
// iterate of Newton's method: the residual G = s (y'' - f) and the
// linearised rows at each node, a block of nodes at a time, for the sweep
// that solves for the correction (newton_rows.h) and for the defect.
#pragma once

#include <cmath>
#include <cstdint>

#include "problem.h"
#include "rows.h"
#include "singular.h"
#include "tape.h"

namespace bvp::detail {
namespace newton {

// The values of a trial iterate y + lambda d, made where they are read: a
// trial that is dropped is never written anywhere, and one that is taken
// is written over y as the substitution of its own correction goes.
struct Trial {
    const double* y;
    const double* d;
    double lambda;
    double operator[](uint64_t i) const { return y[i] + lambda * d[i]; }
};

// The discrete equations on one grid and one iterate y: what the equation
// at node i needs, a block of nodes at a time. On a mesh of given nodes the
// differences are those for unequal steps (h- and h+ either side):
//     y'' ~ 2/(h- + h+) ((y[i+1] - y[i])/h+ - (y[i] - y[i-1])/h-),
//     y'  ~ (-h+^2 y[i-1] + (h+^2 - h-^2) y[i] + h-^2 y[i+1]) / (h- h+ (h- + h+)),
// and the equation is multiplied through by s = h- h+ (h^2 on a uniform
// grid): G = s (y'' - f).
class Equations {
public:
    Equations(const Nonlinear& nl, double lb, double rb, EndCondition left, EndCondition right,
              uint64_t M, const double* nodes)
        : lb(lb), rb(rb), h((rb - lb) / static_cast<double>(M)), left(left), right(right), M(M),
          nl(nl), nodes(nodes) {
        jf = jac.add(nl.f);
        jfy = jac.add(nl.fy);
        jfdy = jac.add(nl.fdy);
        rf = res.add(nl.f);
        readsX = jac.readsX() || res.readsX();
    }

    // The step of the interval at node i's left (i > 0) or right (i = 0).
    double stepAt(uint64_t i) const {
        if (!nodes) return h;
        return i == 0 ? nodes[1] - nodes[0] : nodes[i] - nodes[i - 1];
    }
    double x(uint64_t i) const {
        if (nodes) return nodes[i];
        return i == 0 ? lb : i == M ? rb : lb + static_cast<double>(i) * h;
    }

    // Loads nodes i0 .. i0+n-1 of iterate y and evaluates f (and, with
    // `jacobian`, its derivatives) there, into buffer b.
    template <class Y>
    void prepare(const Y& y, uint64_t i0, unsigned n, bool jacobian, int b = 0) {
        load(y, i0, n, b);
        Tape& tape = jacobian ? jac : res;
        for (unsigned k = 0; k < tape.steps(); ++k) evaluateStep(k, n, jacobian, b);
    }
    // The flat evaluation of the block loaded into buffer b, in steps (see
    // Tape::evaluateStep), so that the sweep can eliminate between them.
    unsigned jacobianSteps() const { return jac.steps(); }
    void evaluateStep(unsigned k, unsigned n, bool jacobian, int b) {
        Block& o = blocks[b];
        const double* inputs[2] = {o.ys, o.dys};
        (jacobian ? jac : res).evaluateStep(k, o.xs, n, b, inputs);
    }
    // Puts the values of nodes i0 .. i0+n-1 and their differences into
    // buffer b. y is an array of the values, or a Trial.
    template <class Y>
    void load(const Y& y, uint64_t i0, unsigned n, int b) {
        Block& o = blocks[b];
        double *xs = o.xs, *ys = o.ys, *dys = o.dys, *second = o.second, *sc = o.sc;
        double (*c)[Tape::block] = o.c;
        double (*w)[Tape::block] = o.w;
        // Inside a uniform grid every node has the same differences: only
        // the values change, and Newton's step spends most of its time here.
        o.interior = !nodes && i0 > 0 && i0 + n <= M;
        if (o.interior) {
            // Each value read once (a trial's is made where it is read), its
            // neighbours carried along; the scale is h^2 throughout (see
            // scaleAt), and x is made only for formulas that read it.
            const double twoH = 2 * h;
            double yl = y[i0 - 1], yi = y[i0];
            for (unsigned j = 0; j < n; ++j) {
                const double yr = y[i0 + j + 1];
                ys[j] = yi;
                dys[j] = (yr - yl) / twoH;
                second[j] = yl - 2 * yi + yr;
                yl = yi;
                yi = yr;
            }
            if (readsX)
                for (unsigned j = 0; j < n; ++j) xs[j] = lb + static_cast<double>(int64_t(i0 + j)) * h;
            return;
        }
        // Inside a mesh: the differences for unequal steps, as below,
        // without the ends' cases.
        o.meshInterior = nodes && i0 > 0 && i0 + n <= M;
        if (o.meshInterior) {
            for (unsigned j = 0; j < n; ++j) {
                uint64_t i = i0 + j;
                double yi = y[i];
                unequalSteps(o, j, i, y[i - 1], yi, y[i + 1]);
                xs[j] = nodes[i];
                ys[j] = yi;
            }
            return;
        }
        for (unsigned j = 0; j < n; ++j) {
            uint64_t i = i0 + j;
            double yi = y[i], dy, yl, yr;
            bool end = i == 0 || i == M;
            // At an end that does not give a value, y' is what its condition
            // gives, and the ghost node outside (one step beyond, mirroring
            // the first interval) is the one whose central difference makes
            // it so; the equation there is the uniform one.
            double he = end ? stepAt(i == 0 ? 0 : M) : h;
            if (i == 0 && left.periodic) {
                yl = y[M - 1];
                yr = y[1];
                dy = (yr - yl) / (2 * h);
            } else if (i == 0) {
                dy = (left.r - left.p * yi) / left.q;
                yr = y[1];
                yl = yr - 2 * he * dy;
            } else if (i == M) {
                dy = (right.r - right.p * yi) / right.q;
                yl = y[M - 1];
                yr = yl + 2 * he * dy;
            } else {
                yl = y[i - 1];
                yr = y[i + 1];
                dy = (yr - yl) / (2 * h);
            }
            if (!nodes || end) {
                c[0][j] = 1;
                c[1][j] = -2;
                c[2][j] = 1;
                sc[j] = he * he;
                w[0][j] = -1 / (2 * he);
                w[1][j] = 0;
                w[2][j] = 1 / (2 * he);
                second[j] = yl - 2 * yi + yr;
            } else {
                unequalSteps(o, j, i, yl, yi, yr);
                dy = o.dys[j];
            }
            xs[j] = x(i);
            ys[j] = yi;
            dys[j] = dy;
        }
    }
    // After prepare (of buffer b): the residual G = s (y'' - f) and the
    // derivatives of f.
    double g(unsigned j, bool jacobian, int b = 0) const {
        return blocks[b].second[j] - scaleAt(j, b) * (jacobian ? jac.values(jf, b) : res.values(rf, b))[j];
    }
    // The rows' scale s at node j of buffer b's block.
    double scaleAt(unsigned j, int b) const { return blocks[b].interior ? h * h : blocks[b].sc[j]; }
    double fy(unsigned j, int b = 0) const { return jac.values(jfy, b)[j]; }
    double fdy(unsigned j, int b = 0) const { return jac.values(jfdy, b)[j]; }
    // Buffer b's block inside a uniform grid: the rows' scale s is h^2 at
    // every node, and max |G|/s is max |G| over h^2 (the quotient by one
    // positive number keeps the order), one division a block.
    bool interiorBlock(int b) const { return blocks[b].interior; }
    // What the equations of one block need, for two blocks in flight.
    struct Block {
        double xs[Tape::block], ys[Tape::block], dys[Tape::block], second[Tape::block];
        double c[3][Tape::block], w[3][Tape::block], sc[Tape::block];
        bool interior = false;      // it lies inside a uniform grid
        bool meshInterior = false;  // it lies inside a mesh, away from the ends
    };
    // Slot j of block o for interior node i of a mesh: the weights of the
    // differences for unequal steps (above) at y[i-1], y[i], y[i+1], for
    // s y'' in c and for y' in w, with s = h- h+, and the differences of
    // the values yl, yi, yr there.
    void unequalSteps(Block& o, unsigned j, uint64_t i, double yl, double yi, double yr) const {
        const double hm = nodes[i] - nodes[i - 1], hp = nodes[i + 1] - nodes[i], sum = hm + hp;
        o.c[0][j] = 2 * hp / sum;
        o.c[1][j] = -2;
        o.c[2][j] = 2 * hm / sum;
        o.sc[j] = hm * hp;
        o.w[0][j] = -hp / (hm * sum);
        o.w[1][j] = (hp - hm) / (hm * hp);
        o.w[2][j] = hm / (hp * sum);
        o.dys[j] = o.w[0][j] * yl + o.w[1][j] * yi + o.w[2][j] * yr;
        o.second[j] = o.c[0][j] * yl + o.c[1][j] * yi + o.c[2][j] * yr;
    }
    const Block& block(int b) const { return blocks[b]; }
    const double* values(int slot, int b) const { return jac.values(slot, b); }
    const double* second(int b) const { return blocks[b].second; }
    int fSlot() const { return jf; }
    int fySlot() const { return jfy; }
    int fdySlot() const { return jfdy; }
    bool hasPoles() const { return poles; }
    // G/s at node j after prepare: the residual in units of y''.
    double scaled(unsigned j, bool jacobian, int b = 0) const { return g(j, jacobian, b) / scaleAt(j, b); }
    // The step that the coarse-grid test takes at node j: the longer one.
    double localStep(unsigned j, int b = 0) const {
        if (blocks[b].interior) return std::fabs(h);
        return blocks[b].sc[j] > 0 ? std::sqrt(blocks[b].sc[j]) : 0;
    }

    // The linearised equation at node i0 + j: the partial derivatives of G
    // by y[i-1], y[i], y[i+1], and -G.
    Row row(unsigned j, int b = 0) const {
        const Block& o = blocks[b];
        if (o.interior || !nodes) {
            double half = h / 2 * fdy(j, b);
            return {1 + half, -2 - h * h * fy(j, b), 1 - half, -g(j, true, b)};
        }
        double s = o.sc[j], d = fdy(j, b);
        return {o.c[0][j] - s * d * o.w[0][j], o.c[1][j] - s * fy(j, b) - s * d * o.w[1][j],
                o.c[2][j] - s * d * o.w[2][j], -g(j, true, b)};
    }

    // The linearised limit form (1 + S) y'' = R(y) at a singular end, y' = 0
    // there: the ghost node mirrors the inner neighbour, as the slope
    // condition's row (leftEndRow, rightEndRow) puts it in.
    template <class Y>
    Row limitRow(const Y& y, bool atRight) const {
        const EndCondition& e = atRight ? right : left;
        const uint64_t i = atRight ? M : 0, inner = atRight ? M - 1 : 1;
        const double step = stepAt(i), s = step * step / (1 + e.S);
        double R, Ry;
        limitOfF(nl, lb, rb, atRight, y[i], R, Ry);
        return {1, -2 - s * Ry, 1, -(2 * (y[inner] - y[i]) - s * R)};
    }
    // The part of -df/dy' that a treated singular end's limit form takes
    // care of, at node j of the block prepared last.
    double pole(unsigned j, int b = 0) const { return poles ? poleAt(left, right, lb, rb, blocks[b].xs[j]) : 0; }

    // The smallest s over the mesh, for the rounding level of the residual.
    double leastScale() const {
        if (!nodes) return h * h;
        double least = INFINITY;
        for (uint64_t i = 1; i <= M; ++i) {
            double step = nodes[i] - nodes[i - 1];
            least = std::fmin(least, step * step);
        }
        return least;
    }

    double lb, rb, h;
    EndCondition left, right;
    uint64_t M;

private:
    const Nonlinear& nl;
    const double* nodes;
    const bool poles = left.limit || right.limit;
    bool readsX = true;
    Tape jac, res;
    int jf, jfy, jfdy, rf;
    Block blocks[2];
};

} // namespace newton
} // namespace bvp::detail
