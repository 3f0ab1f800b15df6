// How accurate a grid solution is: Richardson estimates from grid halving,
// the observed order, and the true error against a known solution.
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "compiled.h"
#include "func.h"
#include "newton.h"
#include "grid.h"
#include "problem.h"
#include "rows.h"

namespace bvp::detail {





// A nonlinear problem starts from `coarser` (the grid with twice the step)
// interpolated, when given, or from a finer nested grid's values at its
// nodes, else from its guess.
// A linear problem's solution is refined (polished) on every given mesh,
// and on the even grid where an end is not a value or `polish` asks for
// it. `settle` is solveNewton's, for a grid started from `coarser`.
Grid solveOn(const Problem& p, const Mesh& mesh, const Grid* coarser = nullptr, bool polish = false,
             double settle = 0);
// On `points` evenly spaced interior points.
inline Grid solveOn(const Problem& p, unsigned points) { return solveOn(p, Mesh(p.lb, p.rb, points)); }




// What a refinement reads of a grid and its halvings: a Ladder solves
// them; a test can script them.
class Rungs {
public:
    virtual ~Rungs() = default;
    virtual int levels() const = 0;  // grids that one set of values takes
    virtual unsigned long long pointsOf(size_t j) const = 0;
    // The order-K values at the nodes of grid j, from grids j .. j + levels() - 1.
    virtual Values values(size_t j) = 0;
    // Whether grid j has a solution (Refined::met), or why not
    // (Refined::newtonFailed, Refined::singular) and that grid.
    virtual Refined failure(size_t j, std::shared_ptr<const Grid>& grid) = 0;
    // Whether grid j's nodes show every feature of the coefficients
    // (unseenIntervals finds none).
    virtual bool seesCoefficients(size_t j) = 0;
    // Whether grid j's step is short against the scales the coefficients
    // set (|b/a| and sqrt|c/a|): on a longer one the solution may not show.
    virtual bool resolves(size_t) { return true; }
    // Grids below j are no longer needed.
    virtual void release(size_t) {}
    // Grids solved from now on are polished (Grid::polished), those solved
    // so far solved again when asked for: a refinement to a tolerance needs
    // grids whose rounding does not grow with their points.
    virtual void polish() {}
    // The grids serve a refinement, which estimates their error: Newton's
    // iteration on a grid started from a coarser one stops once it is far
    // below that error (solveNewton's `settle`). Adaptive meshes always do.
    virtual void toTolerance() {}
};

// A grid and its halvings, each solved when first asked for. The scheme's
// error expands in even powers of h (c1 h^2 + c2 h^4 + ...), so the
// solutions on K/2 successive grids combine at the coarsest one's nodes,
// by repeated Richardson extrapolation (a Romberg table), into values of
// order K.
// The Romberg table over one node's values t[0..levels-1] on successive
// halvings (finest last): column m removes the h^(2m) term. Returns the
// value of order 2*levels; t is overwritten.
double romberg(double* t, int levels);

// One entry of a Romberg table: the value of column m from the entries of
// column m - 1 on a grid (finer) and on the grid with twice its step
// (coarser); f = 4^m.
inline double rombergEntry(double finer, double coarser, double f) { return finer + (finer - coarser) / (f - 1); }

// The next row of a Romberg table kept row by row (one row a grid, finest
// last): the new grid's value, then its extrapolations against the row
// before, up to `columns` columns beyond the first.
std::vector<double> rombergRow(const std::vector<double>* before, double value, int columns);

// The tolerance a value of this size must meet: the smaller of tol and
// rtol times the size, where each is asked for (0: not).
inline double toleranceFor(double tol, double rtol, double size) {
    double t = tol > 0 ? tol : INFINITY;
    if (rtol > 0) t = std::fmin(t, rtol * size);
    return t;
}

class Ladder : public Rungs {
public:
    // On `points` evenly spaced interior points, or on a mesh, checked
    // with the solve's compiled formulas.
    Ladder(Compiled& compiled, unsigned points, int order)
        : Ladder(compiled, Mesh(compiled.problem().lb, compiled.problem().rb, points), order) {}
    Ladder(Compiled& compiled, Mesh first, int order)
        : p(compiled.problem()), compiled(compiled), halvings(std::move(first)), order(order) {}
    // A ladder of its own, outside a solve: its formulas compiled for it.
    Ladder(const Problem& p, unsigned points, int order)
        : p(p), own(std::make_unique<Compiled>(p)), compiled(*own), halvings(Mesh(p.lb, p.rb, points)),
          order(order) {}
    Mesh meshOf(size_t j) { return halvings.meshOf(j); }
    Compiled& formulas() { return compiled; }
    int levels() const override { return order / 2; }
    unsigned long long pointsOf(size_t j) const override { return halvings.pointsOf(j); }
    std::shared_ptr<const Grid> grid(size_t j);
    Values values(size_t j) override;
    Refined failure(size_t j, std::shared_ptr<const Grid>& grid) override;
    bool seesCoefficients(size_t j) override;
    bool resolves(size_t j) override;
    void release(size_t j) override;
    void polish() override;
    void toTolerance() override { refining = true; }
    // Every grid solved so far, in the order solved: points and, for a
    // nonlinear problem, how its Newton iteration went.
    const std::vector<std::pair<unsigned, NewtonOutcome>>& solved() const { return log; }
    // Where each solve is listed as well (a refinement over many ladders).
    void logTo(std::vector<std::pair<unsigned, NewtonOutcome>>* all) { sink = all; }
    // A nonlinear problem's first grid starts from g's solution (another
    // mesh's), interpolated to its nodes, instead of from the guess.
    void startFrom(std::shared_ptr<const Grid> g) { seed = std::move(g); }
    // g, solved already on this ladder's first mesh, is its first grid.
    void adopt(std::shared_ptr<const Grid> g) {
        if (grids.empty()) grids.resize(1);
        grids[0] = std::move(g);
    }

private:
    void record(const Grid& g);
    const Problem& p;
    std::unique_ptr<Compiled> own;
    Compiled& compiled;
    Halvings halvings;
    int order;
    std::vector<std::shared_ptr<const Grid>> grids;
    std::vector<std::pair<unsigned, NewtonOutcome>> log;
    std::vector<std::pair<unsigned, NewtonOutcome>>* sink = nullptr;
    std::shared_ptr<const Grid> seed;
    bool polished = false;
    bool refining = false;  // toTolerance()
    size_t solvedBefore = 0;  // grids solved before polish(), already in the log
};

// The error of v (the values of grid j) estimated from the values of grid
// j + 1 (same order K): their difference is (1 - 2^-K) of v's error, so
// 2^K/(2^K - 1) of it estimates it (4/3 at order 2). One value per node of v.
std::vector<double> richardson(const Values& v, const Values& finer, int order);

// richardson() where the halvings to `finer` and on to `quarter` show the
// rate they fall at: a node whose difference falls slower than the order
// less one (a singularity's, where y' is unbounded at an end) has the
// estimate of that rate p, 2^p/(2^p - 1) times the difference (p at least
// 1/4), which the order's factor understates several times over.
std::vector<double> observedRichardson(const Values& v, const Values& finer, const Values& quarter, int order);

// The least step a mesh of an interval of that length takes at x: 16
// units in the last place of x, and 2^-60 of the interval (a step of 0
// would never reach the end). Finer than that the nodes' doubles would no
// longer tell neighbours apart; near an end at 0 steps go far below the
// interval's own rounding, as a power x^(1/4) there needs steps of 1e-16
// for an error of 1e-4.
double leastStep(double length, double x);

// Whether the steps of v's mesh beside node i are within 2^6 of the least,
// so that no finer grading can shrink them much.
bool stepsAtFloor(const Values& v, unsigned i);

// The same rate for v's estimate (one value per node of v) from the grid
// before (coarser, twice the step) and its halving `finer`: an estimate
// below what the rate says is raised to it. Returns the slowest such rate,
// as log2 of the fall a halving (NaN: none slower than the order less one).
double raiseToObservedRate(const Values& coarser, const Values& v, const Values& finer, int order,
                           std::vector<double>& estimate);

// log2(|v0 - v1| / |v1 - v2|), maxima over v0's nodes, for the values of
// three successive grids: K for a scheme of order K once h is small enough.
// NaN when a difference is at the level of rounding (an exact solution) or
// not finite.
double observedOrder(const Values& v0, const Values& v1, const Values& v2);

// |y_i - exact(x_i)| at every node.
std::vector<double> trueErrors(Compiled& compiled, const Values& v, Func* exact);

Singular singularity(Compiled& compiled, const Grid& g);

// A point inside the interval where a coefficient of a linear problem has
// a pole (an odd one: its sign changes through values that grow without
// bound as the bracket shrinks, where a root's shrink and a jump's stay),
// found on a sampling of the interval and bisection of each sign change;
// which coefficient (0 to 3 for a to d), or -1 where there is none. A grid
// whose nodes miss it cannot see it, and a refinement that comes near it
// never settles.
int interiorPole(Compiled& compiled, double& x);

// The first node where h*|b(x)| > 2*|a(x)|: there the coefficient
// of y[i-1] or y[i+1] changes sign, the sweep loses diagonal dominance and
// the solution may oscillate. The end nodes count where the equation is
// used there (an end that does not give a value). Returns false if there
// is none.
bool firstCoarseNode(Compiled& compiled, unsigned points, double& x);

// The same test on any grid, with the longer of the two steps at a node:
// every node where it fails (a nonlinear problem's, h*|df/dy'| > 2, from
// its last Newton step).
std::vector<uint64_t> coarseNodes(Compiled& compiled, const Grid& g);

// The intervals of a mesh inside which a coefficient does something its nodes do not
// show: a, b, c or d, sampled at 3 to 31 points inside each interval, lies
// farther from the line through its values at the ends than half the
// larger of them (and than a thousandth of its largest size anywhere), or
// is not finite there. A feature that narrow (a pulse, a step) falls
// between the nodes, so every halving can agree on a solution without it.
// Grids of more than maxSampledIntervals intervals are not sampled (their
// nodes are close enough, and sampling them would cost more than solving).
// A nonlinear problem's f is sampled along the grid's solution `y` (its
// points + 2 values), interpolated between the nodes; without y it is not.
const uint64_t maxSampledIntervals = 65536;
std::vector<uint64_t> unseenIntervals(Compiled& compiled, const Mesh& mesh, const double* y = nullptr);

double largest(const std::vector<double>& v);

// What --tol, --rtol and --max-points ask of a refinement; 0 is not asked.
struct Tolerance {
    double tol = 0, rtol = 0;
    unsigned maxPoints = 0;
    // Set when y' must meet the tolerance too (rtol against max|y'|): the
    // problem whose nodes it is taken at.
    const Problem* slopes = nullptr;
    // The components whose largest magnitude rtol is against (null: all
    // of them): a system's own, not those a solve adds for its own ends.
    const std::vector<unsigned>* relativeTo = nullptr;
};

// The tolerance that the values v must meet: the smaller of tol and rtol
// times their largest magnitude.
double targetFor(const Tolerance& t, const Values& v);

// What a refinement measures v by: richardson(v, finer, order), and with
// t.slopes as many values again, the estimate of y' at the same nodes
// scaled to v's target (see slope.h), so that the largest of them all meets
// the target exactly when y and y' each meet theirs.
std::vector<double> estimateOf(const Tolerance& t, const Values& v, const Values& finer, int order);


// Adds what Newton's iterations stopped short of the discrete solutions
// by (NewtonOutcome::remaining, the largest over the grids the values and
// their estimate come from) to the estimate at the `nodes` nodes of y
// inside the interval; an end's value is its condition's, or moves with
// its neighbours'.
void addUnconverged(std::vector<double>& estimate, unsigned nodes, double remaining);

// Values accepted by the refinement, and why it stopped.
struct Refinement {
    Refined how = Refined::met;
    size_t j = 0;                 // the printed values are those of grid j
    Values v;
    std::vector<double> estimate;  // of v, per node
    unsigned finePoints = 0;       // the grid that was not finite
    double lastEstimate = NAN, previousEstimate = NAN;
    unsigned lastPoints = 0, previousPoints = 0;
    // Refined::unreachable: the points the estimate says the tolerance
    // needs (0 for an adaptive mesh) and the rounding that can be there;
    // the values' own rounding when the tolerance is below it, else NaN.
    double neededPoints = 0, roundingThere = NAN, valuesRounding = NAN;
    double rate = NAN;  // how many times a halving it falls by, as log2, where slower than the order
    // Refined::unreachable: the node of the largest estimate, where the
    // mesh's steps can shrink no further (NaN: not so).
    double floorAt = NAN;
    std::shared_ptr<const Grid> failed;  // singular or Newton failed: that grid
    // An adaptive refinement's meshes: interior points and estimate of each.
    std::vector<std::pair<unsigned, double>> meshes;
    // Every grid an adaptive refinement solved, in order, with how its
    // Newton iteration went; and the grid of the mesh whose values v are
    // (order 2's own), so that it need not be solved again.
    std::vector<std::pair<unsigned, NewtonOutcome>> solved;
    std::shared_ptr<const Grid> printed;

    // Stops a refinement at an estimate that is not finite, on values of
    // `points` interior points (too large for their differences to be doubles).
    void estimateNotFinite(double e, unsigned points) {
        how = Refined::estimateNotFinite;
        lastEstimate = e;
        lastPoints = points;
    }

    // Stops a refinement whose estimates no longer fall as they should.
    void stop(Refined why, double previous, unsigned previousAt, double last, unsigned lastAt) {
        how = why;
        previousEstimate = previous;
        previousPoints = previousAt;
        lastEstimate = last;
        lastPoints = lastAt;
    }
};

// Halves the step from the ladder's first grid until the tolerance is met,
// or refining no longer helps; see the definition for the rules.
Refinement refine(const Tolerance& t, Rungs& ladder);
inline Refinement refine(const Tolerance& t, const Problem&, Ladder& ladder) { return refine(t, static_cast<Rungs&>(ladder)); }

} // namespace bvp::detail
