// A system with conditions anywhere (at points inside the interval, across
// breaks, on integrals, linking points, at an unknown end) carried to a
// system of the same kind with conditions at its two ends only, which the
// one discretisation, Newton iteration, assessment and refinement of every
// system solve.
//
// The points inside the interval cut it into pieces. Each piece is
// stretched onto s in [0, 1] and every other one turned round, so that two
// pieces that meet at a point meet at the same end of [0, 1]: the first
// piece runs from lb at s = 0 to the first point at s = 1, the second from
// that point at s = 1 back to the next at s = 0, and so on. The carried
// system's unknowns are every piece's state (each derivative of an unknown
// its own first-order unknown, its derivative by s that by x times the
// piece's signed length), so a condition at a point is one at an end of
// [0, 1], and continuity across a point is a row there that equates two
// pieces' components. The pieces share the constants, and a grid of s is a
// grid of every piece: a uniform grid in s is uniform on each piece, and
// its error expands in even powers of its step on each, so the halvings
// extrapolate across the points as on one interval.
//
// An integral of a formula is one more component, 0 at lb, whose
// derivative is the formula, continuous across every point: its value at
// rb is the integral. A condition whose values lie at both ends of [0, 1]
// (u(lb) = u(rb)) reads those at one end through constants of their own,
// each equal to its value at the other end by a condition there. An
// unknown end is a constant: the piece's length and its x in s are
// formulas of it.
#pragma once

#include <memory>
#include <vector>

#include "system.h"

namespace bvp::detail {

struct Pieces {
    std::vector<double> cuts;  // lb, the points inside in order, rb
    std::vector<bool> breaks;  // per cut inside: whether the state may jump there
    unsigned base = 0;         // components per piece: the state's, then the integrals
    unsigned states = 0;       // the state's components (the constants not among them)
    unsigned constants = 0;    // the problem's constants, after every piece's components
    SystemProblem stacked;
    std::shared_ptr<Formulas> own;  // the stacked problem's nodes

    size_t pieces() const { return cuts.size() - 1; }
    static bool reversed(size_t piece) { return piece % 2 == 1; }
};

// The stacked system of a problem with p.pieced(), whose texts have been
// checked (every point in the interval, a one-sided value only at a
// break, an unknown end with no point inside). p must outlive it: their
// graphs share nodes.
Pieces stackPieces(const SystemProblem& p);

// The solution of the stacked system as the problem's own: every piece's
// nodes in x in order (a break's node twice, its values from below and
// from above), the constants, each unknown's highest derivative, the
// estimates and true errors per node.
SystemResult unstack(const Pieces& pieces, const SystemProblem& p, SystemResult stacked);

// The breaks and the points inside the interval that conditions read, in
// order, each once: where p is cut into pieces.
std::vector<double> pointsInside(const SystemProblem& p);

// The interior points of each piece's grid in a solution that unstack()
// laid out for p (0 where it is none such): what the stacked system was
// solved on.
unsigned stackedPoints(const SystemProblem& p, size_t nodes);

// How many of p's conditions anywhere use a value from one side of a
// break: each takes the place of one continuity row there.
unsigned jumpConditions(const SystemProblem& p);

} // namespace bvp::detail
