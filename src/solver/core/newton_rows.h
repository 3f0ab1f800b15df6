// The rows of the correction's system at an iterate of Newton's method,
// made from the discrete equations' flat evaluation as the sweep asks for
// them, with what they show on the way: the iterate's residual and largest
// value, the stiffest node and the nodes where the step is too coarse for
// the y' term.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "grid.h"
#include "newton_equations.h"
#include "rows.h"

namespace bvp::detail {
namespace newton {

// max |v| over n values, NaN from the first NaN on (as largerMagnitude).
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

} // namespace newton
} // namespace bvp::detail
