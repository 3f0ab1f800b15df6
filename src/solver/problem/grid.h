// A grid or mesh and what was solved on it, at the bottom of the solver:
// the nodes, a grid's solution with how its sweep and Newton's method went,
// the values printed for it, how a refinement ended, and the verdicts a
// report carries.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "problem.h"

namespace bvp {

// The nodes of a mesh given node by node, lb and rb included.
using Nodes = std::shared_ptr<const std::vector<double>>;

// The nodes x(0) = lb, ..., x(points + 1) = rb that a grid is solved on:
// either `points` interior points evenly spaced, computed here as the
// solver always has (so that every unit sees the same bits), or nodes
// given one by one (an adaptive mesh, which owns them and shares them
// with its halvings' coarse nodes).
class Mesh {
public:
    Mesh() = default;
    Mesh(double lb, double rb, unsigned points) : lb(lb), rb(rb), inner(points) {}
    explicit Mesh(Nodes given)
        : lb(given->front()), rb(given->back()), inner(static_cast<unsigned>(given->size() - 2)),
          nodes(std::move(given)) {}

    unsigned points() const { return inner; }
    uint64_t size() const { return uint64_t(inner) + 2; }
    double left() const { return lb; }
    double right() const { return rb; }

    double x(uint64_t i) const {
        if (nodes) return (*nodes)[i];
        const uint64_t M = uint64_t(inner) + 1;
        return i == 0 ? lb : i == M ? rb : lb + static_cast<double>(i) * uniformStep();
    }
    // The interval from node i to node i + 1. On the even grid it is the
    // one step every node's difference quotients use, not x(i+1) - x(i),
    // which differs from it by rounding.
    double step(uint64_t i) const { return nodes ? (*nodes)[i + 1] - (*nodes)[i] : uniformStep(); }

    // Whether the nodes were given one by one (else evenly spaced).
    bool given() const { return bool(nodes); }
    // The given nodes (points + 2 of them), or null on the even grid.
    const Nodes& givenNodes() const { return nodes; }
    const double* data() const { return nodes ? nodes->data() : nullptr; }

    // Every interval halved: the midpoints inserted, 2 points + 1 interior
    // points, whose even nodes are these.
    Mesh halved() const;

private:
    double uniformStep() const { return (rb - lb) / static_cast<double>(uint32_t(inner + 1)); }
    double lb = 0, rb = 0;
    unsigned inner = 0;
    Nodes nodes;
};

// How the elimination went. A pivot is negligible when it is at the level of
// the rounding accumulated over the rows against its row's size: the
// system is singular, or so close to it that its solution means nothing.
struct SweepOutcome {
    bool singular = false;
    uint64_t row = 0;     // the first row with a negligible pivot
    double growth = 0;    // the largest |a[i]|: at most 1 on diagonally dominant rows
    // From a left end that is not a value: how much a rounding error in one
    // factor can grow through the later ones (the factors' recurrence can be
    // unstable although each stays small, and then drifts to the factors of
    // another problem).
    double amplification = 1;
    bool pivoted = false; // solved by elimination with row interchanges instead
    // With interchanges: an estimate of how much more the solution's largest
    // value can change under rounding of the rows than that value itself
    // (0 when not estimated), and whether it leaves no digit determined
    // although no pivot is negligible.
    double sensitivity = 0;
    bool illConditioned = false;
};

enum class NewtonEnd { converged, notFinite, singular, noDescent, iterations };

struct NewtonOutcome {
    NewtonEnd how = NewtonEnd::converged;
    unsigned iterations = 0;
    // max |y'' - f| over the equations of the last iterate evaluated: on
    // convergence, the one the last correction was made from (the step
    // that ends the iteration is not evaluated again).
    double residual = 0;
    double firstResidual = NAN;  // the same of the start
    double correction = 0;  // max |correction| of the last step
    // Converged: how far y may still be from the discrete solution, the
    // last correction computed (one not applied, for being made of
    // rounding, or so small that applying it changed little).
    double remaining = 0;
    uint64_t row = 0;       // where the Jacobian's pivot was negligible
    // Whether the iteration started from the guesses (a system's), not
    // from another grid's solution: a singular Jacobian there, before any
    // step, is the guesses'.
    bool fromGuess = false;
    // NewtonEnd::notFinite on a system: the x of the first node where its
    // equations were not finite (NaN where they were, or not known).
    double notFiniteX = NAN;
    bool coarse = false;    // some node has h*|df/dy'| > 2
    uint64_t coarseNode = 0;
    std::vector<uint64_t> coarseNodes;  // such nodes, the first maxCoarseNodes
    // max h^2 df/dy over the rows: above 1 some node's step is longer than
    // the width sqrt(1/(df/dy)) of a layer the linearised equation has there.
    double stiffest = 0;
};

const size_t maxCoarseNodes = 100000;

// A solution on a mesh of points() interior points: y has points() + 2
// values.
struct Grid {
    Mesh mesh;
    std::unique_ptr<double[]> y;
    SweepOutcome sweep;
    NewtonOutcome newton;  // a nonlinear problem's: how its iteration ended
    bool finerSolved = false;  // it started from a finer grid's solution
    // Refined after the elimination (polish() in sweep.h): its rounding
    // error does not grow with the points.
    bool polished = false;
    unsigned points() const { return mesh.points(); }
    unsigned nodes() const { return points() + 2; }
    unsigned notFinite() const;  // how many values are infinite or NaN
};

// Thrown by solveOn when a grid's arrays cannot be had: its interior
// points and the least memory they take.
struct GridOutOfMemory : std::exception {
    GridOutOfMemory(unsigned points, double bytes, double evaluationBytes, size_t nodes)
        : points(points), bytes(bytes), evaluationBytes(evaluationBytes), nodes(nodes) {}
    unsigned points;
    double bytes;
    double evaluationBytes;  // the flat evaluation of the problem's formulas
    size_t nodes;            // in those formulas
    const char* what() const noexcept override { return "out of memory for a grid's arrays"; }
};

// Thrown by a refinement when what it keeps between the solves (the
// estimates, the next mesh) cannot be had: the interior points of the
// last grid or mesh it solved.
struct RefiningOutOfMemory : std::exception {
    RefiningOutOfMemory(unsigned points, bool mesh) : points(points), mesh(mesh) {}
    unsigned points;
    bool mesh;  // an adaptive mesh's refinement, else the uniform grid's
    const char* what() const noexcept override { return "out of memory while refining"; }
};

// The grid with every interval halved has 2*points + 1 interior points;
// its even nodes are the coarse grid's nodes.
inline unsigned long long halved(unsigned long long points) { return 2 * points + 1; }
// The same j times over: the points of the j-th halving.
inline unsigned long long halved(unsigned long long points, size_t j) {
    for (size_t k = 0; k < j; ++k) points = halved(points);
    return points;
}

// A mesh and its halvings, the j-th made when first asked for: what a
// ladder of grids is solved on, for scalar problems and systems alike.
class Halvings {
public:
    explicit Halvings(Mesh first) : meshes{std::move(first)} {}
    // The interior points of the j-th halving, which need not fit a mesh.
    unsigned long long pointsOf(size_t j) const { return halved(meshes.front().points(), j); }
    bool given() const { return meshes.front().given(); }
    Mesh meshOf(size_t j) {
        const Mesh& first = meshes.front();
        if (!first.given()) return Mesh(first.left(), first.right(), static_cast<unsigned>(pointsOf(j)));
        while (meshes.size() <= j) meshes.push_back(meshes.back().halved());
        return meshes[j];
    }

private:
    std::vector<Mesh> meshes;
};

// What is printed for one grid: its own solution (order 2), or the values
// extrapolated to order K at its nodes.
struct Values {
    Mesh mesh;
    std::shared_ptr<const Grid> grid;  // order 2: the grid's own values
    std::vector<double> own;           // higher orders, and every system's
    // A system's values are those of several components at the same nodes:
    // own holds them one component after the other (nodes() each), and
    // what is said of them all (the estimate at a node, the largest
    // magnitude) is the worst of any component.
    unsigned components = 1;
    // How the rounding of the equations grows with the nodes: as their
    // square for a sweep led by y'' (2), as their number for the
    // first-order rows of a system (1).
    int roundingPower = 2;
    // The finest grid they come from (order K: K/2 - 1 halvings of this
    // one), whose nodes are where a coefficient can spoil them.
    Mesh finest;
    bool polished = false;  // every grid they come from was (Grid::polished)
    // The nodes of pieces between points inside the interval, each piece's
    // evenly spaced: given one by one, but of no adaptive mesh.
    bool evenPieces = false;
    // Whether the nodes are an adaptive mesh's.
    bool adaptive() const { return mesh.given() && !evenPieces; }
    const double* y() const { return grid ? grid->y.get() : own.data(); }
    const double* y(unsigned component) const { return y() + size_t(component) * nodes(); }
    unsigned points() const { return mesh.points(); }
    unsigned nodes() const { return points() + 2; }
    unsigned notFinite() const;
    double largestMagnitude() const;  // max |y|, NaN if some value is NaN
    // About what the sweep's rounding leaves in these values: it grows as the
    // square of the nodes, 1e3 epsilon n^2 max|y|; polished, it does not,
    // 1e3 epsilon max|y|.
    double roundingLevel() const;
    // A cautious figure for what rounding can leave in values of this size
    // on a grid of `points` interior points where it grows as n^2 (a sweep
    // led by y''), 1e-3 epsilon n^2 max|y|; and never less than epsilon
    // max|y|, which the values themselves hold: a tolerance below that is
    // met by no grid. Polished, on any grid, 8 epsilon max|y|: the rounding
    // of the refined solution of a well-conditioned problem.
    double roundingFloor(double points) const;
    double x(unsigned i) const { return mesh.x(i); }
};

// How a refinement ended.
// unreachable: the tolerance lies below the rounding of the values
// themselves, or the estimate falls as it should but would meet it only on
// a grid whose rounding can be larger.
enum class Refined {
    met,
    maxPoints,
    stalled,
    unsettled,
    unreachable,
    estimateNotFinite,
    fineNotFinite,
    singular,
    newtonFailed
};

// Whether the system has no unique solution: a negligible pivot, or both
// ends giving slopes while c(x) is 0 at every node, so that any constant
// solves the homogeneous problem. A grid whose ends both give values is
// never called singular here: its sweep is the scheme's own, unchanged, and a
// vanishing pivot shows as a solution that is not finite.
enum class Singular { no, pivot, constant, sensitive, growing };

// How one end was treated.
struct EndTreatment {
    enum Kind {
        regular,      // the equation is not singular there, or the end gives a value
        limit,        // in the limit form
        untreatable,  // singular, and the limit form does not apply
    } kind = regular;
    enum Why {
        none,
        notFinite,       // a limit at the end is not finite (a pole of b/a of higher order, c/a or d/a unbounded)
        order,           // a vanishes to a higher order, or b/a has a pole of higher order
        notPositive,     // S <= 0: y' = 0 does not single out one solution
        dependsOnY,      // y'' = f: S = -(x - end) df/dy' depends on y
        otherCondition,  // the end gives a condition other than the implied one
    } why = none;
    double x = 0;           // the end
    bool vanishes = false;  // a is 0 there (else b/a has a pole)
    double S = NAN;         // b/a like S/(x - end)
    EndCondition implied;   // the condition the equation implies there
    EndCondition solved;    // limit: the condition solved with, its limit form included
};

} // namespace bvp
