#include "newton.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

#include "singular.h"
#include "tape.h"
#include "tridiag.h"

namespace bvp::detail {

namespace {

double largestMagnitude(const double* v, uint64_t n) {
    // Four running maxima, so that the comparisons do not wait on each
    // other, and NaN noted on the side instead of a branch a value: the
    // same result as largerMagnitude over the values in order.
    double m[4] = {0, 0, 0, 0};
    bool nan = false;
    uint64_t i = 0;
    for (; i + 4 <= n; i += 4)
        for (int k = 0; k < 4; ++k) {
            double a = std::fabs(v[i + k]);
            nan |= a != a;
            m[k] = a > m[k] ? a : m[k];
        }
    for (; i < n; ++i) {
        double a = std::fabs(v[i]);
        nan |= a != a;
        m[0] = a > m[0] ? a : m[0];
    }
    return nan ? NAN : std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
}

// Running maxima of a block's values in four lanes, so that the
// comparisons do not wait on each other (the largest of the lanes is that
// of the values in any order), NaN noted on the side as largerMagnitude
// would take it.
struct Maxima {
    double m[4];
    bool nan = false;
    explicit Maxima(double from = 0) : m{from, from, from, from} {}
    void take(unsigned lane, double a) {
        nan |= a != a;
        m[lane] = a > m[lane] ? a : m[lane];
    }
    // fmax: a NaN gives way (for a value that never starts NaN).
    void atLeast(unsigned lane, double a) { m[lane] = a > m[lane] ? a : m[lane]; }
    double value() const { return nan ? NAN : std::max(std::max(m[0], m[1]), std::max(m[2], m[3])); }
};

// one(j, lane) for j = 0 .. n-1, the lanes taking turns.
template <class One>
inline void lanes(unsigned n, One one) {
    unsigned j = 0;
    for (; j + 4 <= n; j += 4) {
        one(j, 0);
        one(j + 1, 1);
        one(j + 2, 2);
        one(j + 3, 3);
    }
    for (; j < n; ++j) one(j, 0);
}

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

// The interior rows of the correction's system, for the sweep. The rows'
// right-hand sides are the residual of the iterate, so its largest value is
// taken on the way: one pass over the flat evaluation gives both the next
// correction and the residual that judges this iterate.
template <class Y>
class CorrectionRows {
public:
    CorrectionRows(Equations& eq, const Y& y) : eq(eq), y(y), evaluation(eq.jacobianSteps()) {}
    // Loading the values, the flat evaluation's steps, and making the rows.
    unsigned steps() const { return evaluation + 2; }
    unsigned load(uint64_t i0, int buffer) {
        from[buffer] = i0;
        return static_cast<unsigned>(std::min<uint64_t>(Tape::block, eq.M - i0));
    }
    void evaluateStep(unsigned k, unsigned n, int buffer) {
        if (k == 0) {
            eq.load(y, from[buffer], n, buffer);
        } else if (k <= evaluation) {
            eq.evaluateStep(k - 1, n, true, buffer);
        } else {
            makeRows(n, buffer);
        }
    }
    RowBlock rows(int buffer) const { return {v[buffer][0], v[buffer][1], v[buffer][2], v[buffer][3]}; }

    bool coarse = false;
    uint64_t coarseNode = 0;
    std::vector<uint64_t> coarseNodes;
    double worst = 0;  // max |G|/s over the rows evaluated
    double stiffest = 0;  // max h^2 df/dy over the rows
    double largest = 0;   // max |y| over their nodes

private:
    void makeRows(unsigned n, int buffer) {
        const double* ys = eq.block(buffer).ys;
        if (eq.interiorBlock(buffer) && !eq.hasPoles()) {
            // The rows of row() for a uniform step, with the values' arrays
            // at hand.
            const double h = eq.h, half = h / 2, h2 = h * h, step = std::fabs(h);
            const double *f = eq.values(eq.fSlot(), buffer), *fy = eq.values(eq.fySlot(), buffer),
                         *fdy = eq.values(eq.fdySlot(), buffer), *second = eq.second(buffer);
            double *p = v[buffer][0], *c = v[buffer][1], *nx = v[buffer][2], *e = v[buffer][3];
            // The block's maxima in lanes, and the coarse nodes looked for
            // only in a block that has one: the loop has no branch, no store
            // but the rows', and no chain of comparisons.
            Maxima most, big, stiff(stiffest);
            bool anyCoarse = false;
            lanes(n, [&](unsigned j, unsigned lane) {
                const double d = half * fdy[j], g = second[j] - h2 * f[j], s2 = h2 * fy[j];
                p[j] = 1 + d;
                c[j] = -2 - s2;
                nx[j] = 1 - d;
                e[j] = -g;
                most.take(lane, std::fabs(g));
                big.take(lane, std::fabs(ys[j]));
                stiff.atLeast(lane, s2);
                anyCoarse |= step * std::fabs(fdy[j]) > 2;
            });
            if (anyCoarse) noteCoarse(n, buffer, [&](unsigned j) { return step * std::fabs(fdy[j]) > 2; });
            stiffest = stiff.value();
            worst = largerMagnitude(worst, most.value() / h2);
            largest = largerMagnitude(largest, big.value());
            return;
        }
        if (eq.block(buffer).meshInterior && !eq.hasPoles()) {
            // row() for unequal steps, with the block's arrays at hand.
            const Equations::Block& o = eq.block(buffer);
            const double *f = eq.values(eq.fSlot(), buffer), *fy = eq.values(eq.fySlot(), buffer),
                         *fdy = eq.values(eq.fdySlot(), buffer);
            double *p = v[buffer][0], *c = v[buffer][1], *nx = v[buffer][2], *e = v[buffer][3];
            // As the uniform rows above.
            Maxima most, big, stiff(stiffest);
            bool anyCoarse = false;
            lanes(n, [&](unsigned j, unsigned lane) {
                const double s = o.sc[j], d = fdy[j], sd = s * d, g = o.second[j] - s * f[j];
                p[j] = o.c[0][j] - sd * o.w[0][j];
                c[j] = o.c[1][j] - s * fy[j] - sd * o.w[1][j];
                nx[j] = o.c[2][j] - sd * o.w[2][j];
                e[j] = -g;
                most.take(lane, std::fabs(g / s));
                big.take(lane, std::fabs(ys[j]));
                const double step = s > 0 ? std::sqrt(s) : 0;
                stiff.atLeast(lane, step * step * fy[j]);
                anyCoarse |= step * std::fabs(d) > 2;
            });
            if (anyCoarse)
                noteCoarse(n, buffer, [&](unsigned j) {
                    const double s = o.sc[j], step = s > 0 ? std::sqrt(s) : 0;
                    return step * std::fabs(fdy[j]) > 2;
                });
            worst = largerMagnitude(worst, most.value());
            stiffest = stiff.value();
            largest = largerMagnitude(largest, big.value());
            return;
        }
        largest = largerMagnitude(largest, largestMagnitude(ys, n));
        for (unsigned j = 0; j < n; ++j) {
            Row r = eq.row(j, buffer);
            v[buffer][0][j] = r.p;
            v[buffer][1][j] = r.c;
            v[buffer][2][j] = r.n;
            v[buffer][3][j] = r.e;
            worst = largerMagnitude(worst, eq.scaled(j, true, buffer));
            const double step = eq.localStep(j, buffer);
            stiffest = std::fmax(stiffest, step * step * eq.fy(j, buffer));
            // h |df/dy'| > 2: the y' term outweighs y'' on this step.
            if (std::fabs(eq.localStep(j, buffer)) * std::fabs(eq.fdy(j, buffer) + eq.pole(j, buffer)) > 2) {
                if (!coarse) coarseNode = from[buffer] + j;
                coarse = true;
                if (coarseNodes.size() < maxCoarseNodes) coarseNodes.push_back(from[buffer] + j);
            }
        }
    }

    // The nodes of the block where `isCoarse` holds, in order.
    template <class IsCoarse>
    void noteCoarse(unsigned n, int buffer, IsCoarse isCoarse) {
        for (unsigned j = 0; j < n; ++j)
            if (isCoarse(j)) {
                if (!coarse) coarseNode = from[buffer] + j;
                coarse = true;
                if (coarseNodes.size() < maxCoarseNodes) coarseNodes.push_back(from[buffer] + j);
            }
    }

    Equations& eq;
    Y y;
    unsigned evaluation;
    uint64_t from[2] = {0, 0};
    double v[2][4][Tape::block];
};

} // namespace

void startValues(const Nonlinear& nl, double lb, double rb, EndCondition left, EndCondition right,
                 unsigned points, double* y, const double* nodes) {
    uint64_t M = uint64_t(points) + 1;
    double h = (rb - lb) / static_cast<double>(M);
    auto xOf = [&](uint64_t i) {
        if (nodes) return nodes[i];
        return i == 0 ? lb : i == M ? rb : lb + static_cast<double>(i) * h;
    };
    if (nl.start) {
        for (uint64_t i = 0; i <= M; ++i) y[i] = nl.start->at(xOf(i));
    } else if (nl.guess) {
        Tape tape;
        int g = tape.add(nl.guess);
        overPoints(tape, 0, M + 1, xOf, [&](uint64_t i0, unsigned n) {
            std::copy_n(tape.values(g), n, y + i0);
            return true;
        });
    } else if (left.givesValue() && right.givesValue()) {
        double a = left.fixed(), b = right.fixed();
        for (uint64_t i = 0; i <= M; ++i)
            y[i] = a + (b - a) * (nodes ? (nodes[i] - lb) / (rb - lb) : static_cast<double>(i) / static_cast<double>(M));
    } else {
        std::fill_n(y, M + 1, 0.0);
    }
    if (left.givesValue()) y[0] = left.fixed();
    if (right.givesValue()) y[M] = right.fixed();
}

std::vector<double> nonlinearDefect(const Nonlinear& nl, double lb, double rb, EndCondition left,
                                    EndCondition right, unsigned points, const double* y,
                                    const double* nodes) {
    const uint64_t M = uint64_t(points) + 1;
    Equations eq(nl, lb, rb, left, right, M, nodes);
    std::vector<double> out(M + 1, 0);
    for (uint64_t i0 = 1; i0 < M; i0 += Tape::block) {
        unsigned n = static_cast<unsigned>(std::min<uint64_t>(Tape::block, M - i0));
        eq.prepare(y, i0, n, false);
        for (unsigned j = 0; j < n; ++j) {
            double step = eq.localStep(j);
            out[i0 + j] = eq.g(j, false) / (step * step);
        }
    }
    return out;
}

namespace {

// The correction's system at one iterate, solved, and what its rows showed.
struct Linearised {
    SweepOutcome sweep;
    double residual = 0;  // max |G|/s over the equations of the iterate
    double largest = 0;   // max |y| of the iterate
    bool taken = false;   // whether its correction was wanted, and substituted
    bool coarse = false;
    uint64_t coarseNode = 0;
    std::vector<uint64_t> coarseNodes;
    double stiffest = 0;
};

} // namespace

NewtonOutcome solveNewton(const Nonlinear& nl, double lb, double rb, EndCondition left,
                          EndCondition right, unsigned points, double* y, const double* nodes,
                          double settle) {
    const uint64_t M = uint64_t(points) + 1;
    if (left.givesValue()) y[0] = left.fixed();
    if (right.givesValue()) y[M] = right.fixed();
    Equations eq(nl, lb, rb, left, right, M, nodes);
    const double hl = eq.stepAt(0), hr = eq.stepAt(M), least = eq.leastScale();
    // The work arrays. Fresh memory costs a page fault every few hundred
    // values on its first touch, and a refinement solves grid after grid
    // of similar sizes: arrays up to a few megabytes are kept on the thread
    // for the next solve, larger ones are the solve's own (as are those of
    // a solve that a formula's own code starts inside another).
    const size_t need = 3 * size_t(M + 1);
    const size_t keptAtMost = size_t(1) << 20;
    thread_local std::vector<double> kept;
    thread_local bool keptInUse = false;
    struct Lease {
        bool* inUse = nullptr;
        ~Lease() {
            if (inUse) *inUse = false;
        }
    } lease;
    std::unique_ptr<double[]> own;
    double* work;
    if (need <= keptAtMost && !keptInUse) {
        if (kept.size() < need) kept.resize(need);
        work = kept.data();
        keptInUse = true;
        lease.inUse = &keptInUse;
    } else {
        own.reset(new double[need]);
        work = own.get();
    }
    double *delta = work, *next = work + (M + 1), *scratch = work + 2 * (M + 1);
    // The correction keeps given values as they are and satisfies the
    // homogeneous form of a slope or Robin condition.
    EndCondition dl = left.givesValue() ? EndCondition::value(0) : EndCondition{left.p, left.q, 0};
    EndCondition dr = right.givesValue() ? EndCondition::value(0) : EndCondition{right.p, right.q, 0};
    // Periodic ends: the iterate is periodic from the start, and the cyclic
    // solve keeps the correction so.
    if (left.periodic) {
        dl = dr = left;
        y[M] = y[0];
    }

    // The correction at iterate `at` (an array, or a Trial) into `into`,
    // with the residual of `at` from the same evaluation of f and its
    // derivatives: the end rows' and the limit forms' equations, and the
    // interior rows as the sweep makes them. Once the rows are eliminated,
    // wants(residual, max |at|) says whether the correction is wanted; each
    // of its values then goes to onValue(i, v) as it is substituted.
    auto linearise = [&](const auto& at, double* into, auto wants, auto onValue) {
        Linearised l;
        double worst = 0;
        Row leftRow{}, rightRow{};
        if (left.limit) {
            leftRow = eq.limitRow(at, false);
            worst = largerMagnitude(worst, leftRow.e / (hl * hl));
            leftRow = leftEndRow(leftRow, dl, hl);
        } else if (!left.givesValue()) {
            eq.prepare(at, 0, 1, true);
            worst = largerMagnitude(worst, eq.scaled(0, true));
            leftRow = leftEndRow(eq.row(0), dl, hl);
        }
        if (right.limit) {
            rightRow = eq.limitRow(at, true);
            worst = largerMagnitude(worst, rightRow.e / (hr * hr));
            rightRow = rightEndRow(rightRow, dr, hr);
        } else if (!right.givesValue() && !right.periodic) {
            eq.prepare(at, M, 1, true);
            worst = largerMagnitude(worst, eq.scaled(0, true));
            rightRow = rightEndRow(eq.row(0), dr, hr);
        }
        const double ends = largerMagnitude(std::fabs(at[0]), at[M]);
        CorrectionRows<std::decay_t<decltype(at)>> rows(eq, at);
        struct Finish {
            decltype(rows)& made;
            double endWorst, endLargest;
            decltype(wants)& wantsIt;
            decltype(onValue)& each;
            Linearised& l;
            bool wanted(const SweepOutcome&) {
                l.residual = largerMagnitude(endWorst, made.worst);
                l.largest = largerMagnitude(endLargest, made.largest);
                return l.taken = wantsIt(l.residual, l.largest);
            }
            void solved(uint64_t i, double v) { each(i, v); }
        } finish{rows, worst, ends, wants, onValue, l};
        l.sweep = solveRows(rows, M, dl, leftRow, dr, rightRow, into, scratch, finish);
        l.coarse = rows.coarse;
        l.coarseNode = rows.coarseNode;
        l.coarseNodes = std::move(rows.coarseNodes);
        l.stiffest = rows.stiffest;
        return l;
    };

    // max |correction| over its values as the substitution makes them, NaN
    // noted on the side.
    struct Size {
        double most = 0;
        bool nan = false;
        void operator()(double v) {
            const double a = std::fabs(v);
            nan |= a != a;
            most = a > most ? a : most;
        }
        double value() const { return nan ? NAN : most; }
    };

    NewtonOutcome out;
    Size first;
    Linearised here = linearise(
        y, delta, [](double, double) { return true; }, [&](uint64_t, double v) { first(v); });
    double residual = here.residual;
    double correction = first.value();
    out.residual = residual;
    if (std::isnan(residual)) {
        out.how = NewtonEnd::notFinite;
        return out;
    }
    double previousCorrection = INFINITY, firstCorrection = NAN;
    // max |y| of the iterate, taken where the iterate is made.
    double scale = largestMagnitude(y, M + 1);
    for (unsigned it = 1; it <= maxNewtonSteps; ++it) {
        out.coarse = here.coarse;
        out.coarseNode = here.coarseNode;
        out.coarseNodes = std::move(here.coarseNodes);
        out.stiffest = here.stiffest;
        if (here.sweep.singular) {
            out.how = NewtonEnd::singular;
            out.row = here.sweep.row;
            out.iterations = it;
            return out;
        }
        if (!std::isfinite(correction)) {
            out.how = NewtonEnd::notFinite;
            out.iterations = it;
            out.correction = correction;
            return out;
        }
        // Converged: the correction is a few ulps of y. Or the iterate is as
        // good as rounding lets it be: the correction has stopped shrinking
        // (a Newton step would square it) while it is small or the residual
        // is down to its own rounding, which for a second difference over
        // h^2 is a few ulps of y over h^2 and which fine grids reach first.
        // Such a correction is made of rounding, and is not applied.
        bool small = correction <= std::sqrt(DBL_EPSILON) * scale;
        bool noise = residual <= 8 * DBL_EPSILON * scale / least;
        if (correction > previousCorrection / 2 && (small || noise)) {
            out.remaining = correction;
            return out;
        }
        out.iterations = it;
        out.correction = correction;
        const double ulps = 16 * DBL_EPSILON * scale;
        bool done = correction <= ulps;
        if (it == 1) firstCorrection = correction;
        // Near enough to the discrete solution for the grid's own error, or
        // to its last bits: this step is the last, and what it leaves is the
        // foretold next one. On a fine grid the correction after it would
        // be made of rounding, and computing it would cost a whole step.
        double foretold = NAN;
        if (!done && previousCorrection < INFINITY && correction <= previousCorrection / 4) {
            const double shrink = correction / previousCorrection;
            const double level = std::fmax(settle * firstCorrection, DBL_EPSILON * scale);
            const double next = correction * shrink * shrink;
            if (correction <= level || next <= level) foretold = std::fmax(next, ulps);
        }
        const bool enough = foretold == foretold;
        done = done || enough;
        // The last step is taken whole and is not evaluated again: what it
        // leaves is the next correction, which `remaining` gives, and the
        // residual reported is the one that step answered.
        if (done) {
            for (uint64_t i = 0; i <= M; ++i) y[i] += delta[i];
            scale = largestMagnitude(y, M + 1);
            if (std::isnan(scale)) {
                out.how = NewtonEnd::notFinite;
                return out;
            }
            out.remaining = enough ? foretold : correction;
            return out;
        }
        // The trial y + lambda delta is evaluated where its rows are made.
        // It is taken when its residual falls, and then its correction's
        // substitution writes it over y; else lambda is halved, and the
        // dropped trial's correction is never substituted.
        double lambda = 1;
        Linearised there;
        Size size;
        for (;;) {
            auto take = [&](double tried, double trialScale) {
                if (tried <= (1 - lambda / 4) * residual) return true;
                // A residual that is rounding already cannot show progress,
                // and close to a fold a real error in y leaves only such a
                // residual: there the shrinking correction is what tells.
                return lambda == 1 && noise && tried <= 8 * DBL_EPSILON * trialScale / least;
            };
            size = Size();
            there = linearise(Trial{y, delta, lambda}, next, take, [&](uint64_t i, double v) {
                y[i] += lambda * delta[i];
                size(v);
            });
            if (there.taken) break;
            if (lambda == 1 && small) {
                out.remaining = correction;
                return out;
            }
            lambda /= 2;
            if (lambda < 0x1p-30) {
                out.how = NewtonEnd::noDescent;
                return out;
            }
        }
        scale = there.largest;
        residual = there.residual;
        out.residual = residual;
        std::swap(delta, next);
        correction = size.value();
        here = std::move(there);
        previousCorrection = lambda == 1 ? out.correction : INFINITY;
    }
    out.how = NewtonEnd::iterations;
    return out;
}

} // namespace bvp::detail
