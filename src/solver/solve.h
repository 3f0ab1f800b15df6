// The solver's one entry: a problem and settings in, the solution and a
// report of how it was reached out. Nothing here prints or exits; a caller
// words the report (the command line in its messages, a program as it
// likes). Only running out of memory escapes, as GridOutOfMemory,
// RefiningOutOfMemory or std::bad_alloc.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "accuracy.h"
#include "func.h"
#include "newton.h"
#include "parser.h"
#include "singular.h"
#include "status.h"
#include "sweep.h"

namespace bvp {

// The largest number of interior points of any grid: the solver keeps two
// arrays of doubles, so this is 1.6 GB of memory.
const unsigned mostPoints = 100000000;

// How to solve. Without tol and rtol the grid of `points` interior points
// is solved once (and its halvings, for order > 2 or estimate); with either,
// the grid is refined until the estimate meets it.
struct Settings {
    unsigned points = 4;
    int order = 2;          // 2, 4, 6 or 8: extrapolated to this order at the nodes
    bool adaptive = false;  // a mesh refined where the error is large (tol 1e-6 unless given)
    bool estimate = false;  // also estimate the error and the observed order
    double tol = 0;         // 0: not asked for
    double rtol = 0;        // relative to max|y|; 0: not asked for
    unsigned maxPoints = mostPoints;  // the most interior points any grid may have
    // Whether the solution's y, y' and y'' at the nodes (and so its
    // interpolant) are made; x always is. A program that needs only the
    // values may save their time and 24 bytes a node.
    bool arrays = true;
    // An adaptive refinement's first mesh, nodes from lb to rb; null: the
    // points evenly spaced (a continuation starts each solve on the mesh
    // the one before ended with).
    std::shared_ptr<const std::vector<double>> startMesh;
    bool derivative = false;  // estimate y' too, and refine until it meets tol and rtol as well
    // Values between the nodes will be asked for (sample()): y' is estimated
    // too, since its error enters them, but not refined for.
    bool between = false;
    // With tol or rtol: the order and the mesh are the solver's to choose
    // (order and adaptive are not read), from the scales the coefficients
    // set; Report::choice says what it chose and why. Without either it
    // does nothing.
    bool automatic = false;
    bool refine() const { return tol > 0 || rtol > 0; }
    // An adaptive mesh needs a tolerance to refine to.
    static constexpr double adaptiveTol = 1e-6;
};

// What check() finds wrong with a problem's interval and the grids its
// settings will solve, with the numbers a message needs.
struct Check {
    enum Code {
        ok,
        emptyInterval,      // lb == rb
        intervalTooLong,    // rb - lb is not a finite double
        stepTooLong,        // the first grid's step squared is not finite
        pointsOverMax,      // points > maxPoints
        stepTooShort,       // the finest grid's step squared is below the normal doubles
        finestOverMax,      // the grids the settings need go past maxPoints
        badOrder,           // order is not 2, 4, 6 or 8
        badTolerance,       // tol or rtol is negative or not finite
        periodicGrid,       // periodic ends need a uniform grid of at least 2 points
    };
    Code code = ok;
    double step = 0;                    // stepTooLong: the first grid's; stepTooShort: the finest's
    unsigned long long finest = 0;      // the finest grid's interior points
    explicit operator bool() const { return code == ok; }
};

// The problem's interval and the settings, checked before anything is
// solved; the formulas are not looked at.
Check check(const Problem& p, const Settings& s);

// Why the observed order is not known.
enum class NoOrder {
    known,          // it is: Report::order
    pastMaxPoints,  // the grid it needs has more points than maxPoints
    notFinite,      // the solution on that grid is not finite
    rounding,       // the grids agree to rounding
};

// What a solve with Settings::automatic chose, and why.
struct Choice {
    enum Why {
        none,         // not automatic: the settings' order and mesh
        smooth,       // no scale of the coefficients is short against the interval
        oscillation,  // c/a > 0 sets a wavelength short against it, alike everywhere
        layer,        // |b/a| or sqrt(-c/a) sets a scale short against it, somewhere
        periodic,     // periodic ends take a uniform grid
    };
    Why why = none;
    // The shortest scale the coefficients set (1/|b/a|, 1/sqrt|c/a|; of
    // -df/dy' and -df/dy along Newton's start, with -f; for a system, of the
    // eigenvalues of its Jacobian along Newton's start: where none is short,
    // 1/|lambda| of the largest), and the interval's length; NaN where none
    // is set.
    double scale = NAN, length = NAN;
    // Each order and mesh tried, in order; the last is the one printed
    // unless `printed` says otherwise.
    struct Attempt {
        int order;
        bool adaptive;
        Status status;
        Refined stop;
        unsigned points;  // printed
        double estimate;
        // Refined::unreachable: below the values' own rounding, or an
        // estimate falling far slower than the order.
        bool belowValues, slow;
    };
    std::vector<Attempt> attempts;
    size_t printed = 0;
    int order = 2;          // the printed one's
    bool adaptive = false;
};

// A layer narrower than this part of the interval is where a uniform grid
// spends its points on the whole interval for a few intervals' worth of
// feature: there the adaptive mesh goes first.
constexpr double layerShare = 1.0 / 100;

struct Report {
    Status status = Status::solved;
    Choice choice;  // Settings::automatic: what was chosen and tried

    // A grid on which no solution was found: nothing else below is filled.
    // Or an end where the equation is singular and cannot be treated
    // (left or right, below): nothing was solved.
    enum class Failure { none, newton, singular, singularEnd };
    Failure failure = Failure::none;
    std::shared_ptr<const Grid> failed;  // that grid, with its sweep and Newton outcome
    Singular singular = Singular::no;
    double singularX = NAN;  // Singular::pivot: where the pivot was negligible

    // How each end was treated (singular.h).
    EndTreatment left, right;

    // The refinement, when tol or rtol was asked for (refined is then set).
    bool refined = false;
    Refined stop = Refined::met;
    unsigned finePoints = 0;  // Refined::fineNotFinite: the grid that was not finite
    double lastEstimate = NAN, previousEstimate = NAN;
    unsigned lastPoints = 0, previousPoints = 0;
    // Refined::unreachable: the points the tolerance needs (0 on an
    // adaptive mesh) and the rounding that can be there; the values' own
    // rounding when the tolerance is below it, else NaN.
    double neededPoints = 0, roundingThere = NAN, valuesRounding = NAN;
    double rate = NAN;  // how many times a halving it falls by, as log2, where slower than the order
    std::vector<std::pair<unsigned, double>> meshes;  // adaptive: points and estimate of each

    // The error estimate at every node, when known (refined, or estimate
    // asked for and the finer grid finite), and its largest value.
    bool estimated = false;
    std::vector<double> estimate;
    double worstEstimate = NAN;
    unsigned halfPoints = 0;  // the grid of the estimate, when it was not finite
    // With Settings::derivative, the same for y' (Solution::yp).
    std::vector<double> slopeEstimate;
    double worstSlopeEstimate = NAN;

    // The observed order, asked for with estimate.
    double order = NAN;
    NoOrder noOrder = NoOrder::known;

    // Every grid solved, in order: interior points and Newton's outcome.
    std::vector<std::pair<unsigned, NewtonOutcome>> grids;

    // A node where the step is too coarse for the y' term (h*|b| > 2|a|,
    // or h*|df/dy'| > 2 at the solution), where the solution may oscillate.
    bool coarse = false;
    double coarseX = NAN;

    // Against the exact solution, when the problem has one.
    std::vector<double> trueError;  // per node
    unsigned exactNotFinite = 0;    // nodes where it is not finite
    unsigned worstTrueAt = 0;       // the node of the largest finite one
    double worstTrueError = NAN;    // largest(trueError)

    // How much the rounding of the equations can change the printed grid's
    // solution, against its largest value (estimated for linear problems
    // where an estimate or a tolerance vouches for it; 0 when not).
    double sensitivity = 0;
    // With roundingDecides: how far the rounding of the equations alone can
    // move the solution.
    double roundingReach = 0;
    // ||A^-1|| of the grid with half the step against the printed grid's,
    // with the rows' scale taken out: about 1 for a well-posed problem
    // (0 when not estimated).
    double inverseGrowth = 0;
    // The tolerance was met by the estimate, but the rounding of the
    // equations alone can change the solution by more (status 4).
    bool roundingDecides = false;

    // Nodes where the solution is not finite, and whether a is non-zero
    // and every coefficient finite at every node (then the values overflowed).
    unsigned notFinite = 0;
    bool coefficientsSound = false;
};

struct Solution {
    Values values;            // what the grid or mesh holds, with its nodes
    std::vector<double> x;    // the nodes
    std::vector<double> y;    // the solution at them
    std::vector<double> yp;   // y' at them, to the order of y
    // The solution at any t in [lb, rb]: the quintic Hermite interpolant of
    // y, y' and y'' (from the equation) between the nodes, which is C2 and
    // whose own error is O(h^6). NaN outside the interval.
    double operator()(double t) const;
    std::vector<double> ypp;  // y'' at the nodes, from the equation
    // y' of the interpolant at t: O(h^5) itself, and y' at the nodes.
    double slope(double t) const;
    // The interpolant's own error at t, of y (nu = 0) or of y' (nu = 1):
    // its error term, C (t - x[i])^3 (t - x[i+1])^3, with C from how far
    // the interpolant over two intervals lies from it at the midpoint (the
    // larger C of the two such neighbours). 0 at the nodes; NaN outside
    // the interval or with fewer than three nodes.
    double interpolationError(double t, int nu = 0) const;
};

struct Result {
    Solution solution;
    Report report;
};

// y (and y') of a solution at chosen points of [lb, rb], through the
// interpolant, with their estimated errors: the larger estimate of the two
// nodes beside each point plus the interpolant's own error there, and for
// y what the error of y' at the nodes adds through the interpolant (empty
// when the report has no estimate; slopes, and their part in y's
// estimate, only with Settings::derivative or between).
struct Sampled {
    std::vector<double> y, yp, estimate, slopeEstimate;
};
Sampled sample(const Result& r, const std::vector<double>& t);

// Copies how a refinement stopped, with its figures, into the report.
void recordStop(Report& rep, const Refinement& r);

// Between the methods Settings::automatic tries on one problem: whether
// another order or mesh might meet the tolerance that this run did not (it
// ran out of refining: points, rounding at its order, an estimate that
// would not settle, not into a verdict on the problem), and whether run a
// is printed rather than run b (met, or a verdict on the problem, or else
// a solution with the smaller estimate).
bool worthAnotherMethod(const Report& r);
bool preferableRun(const Report& a, const Report& b);

// Solves p as the settings ask. check(p, s) must have passed (a failed
// check is std::invalid_argument). The problem's ends may be given in any
// scale: P*y + Q*y' = R is normalised here.
Result solve(const Problem& p, const Settings& s);

// A solution's interpolant as Newton's start, for a solve that begins
// where an earlier one ended.
struct SolutionStart : StartCurve {
    Solution solution;
    explicit SolutionStart(Solution s) : solution(std::move(s)) {}
    double at(double x) const override { return solution(x); }
};

// One value of a continuation's parameter, and how its solve went.
struct ContinuationStep {
    double value;
    bool solved;          // Newton converged on every grid
    unsigned iterations;  // Newton's iterations on the first grid
};

struct Continuation {
    Result result;       // at the last value solved
    double reached = NAN;  // that value
    bool folded = false;   // the values past it all failed, down to the least step
    std::vector<ContinuationStep> steps;  // every value tried, in order
};

// Solves p with `parameter` (a constant of its formulas) set to `from`,
// then at values towards `to`, each solve of a nonlinear problem starting
// from the previous solution: in geometric steps when from and to have the
// same sign and differ by more than a factor 10, else in arithmetic ones.
// A step doubles after a solve that took few Newton iterations and halves
// after a failure, down to a millionth of the way. A solve that refines
// starts on at least 31 points, and on the grid or mesh the solve before
// ended with. The parameter is left at the last value
// solved. A linear problem is solved at `to` alone.
Continuation continuation(const Problem& p, const Settings& s, Const* parameter, double from, double to);

// The ends whose condition the problem's exact solution does not meet
// beyond rounding, each with the left side p*y + q*y' that it gives there,
// in the scale the condition was given in.
struct EndMiss {
    int end;       // 0 at lb, 1 at rb
    double gives;  // p*y + q*y' of the exact solution
};
std::vector<EndMiss> exactMissesEnds(const Problem& p);

// A formula of a problem with an error: which one ("a" .. "d", "f",
// "guess" or "exact") and the parser's record.
struct FormulaError {
    std::string which;
    parseException error;
};

// Named constants of a problem's formulas.
using Params = std::vector<std::pair<std::string, double>>;

// Problems from formula texts in x (and, for f, y and dy) in the language
// of language.h (pi, e, sinh .. erfc, exponents, the parameters), parsed
// into the problem's own nodes, which go with its last copy. A formula
// with an error throws FormulaError. An empty exact (or guess) is none.
// Problem::parameter(name) is the handle a continuation steps:
//     bvp::Problem p = bvp::nonlinearProblem("-l*exp(y)", 0, 1, v0, v0, "", "", {{"l", 0.1}});
//     bvp::Continuation c = bvp::continuation(p, s, p.parameter("l"), 0.1, 3);
Problem linearProblem(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                      double lb, double rb, EndCondition left, EndCondition right, const std::string& exact = "",
                      const Params& params = {});
Problem nonlinearProblem(const std::string& f, double lb, double rb, EndCondition left, EndCondition right,
                         const std::string& guess = "", const std::string& exact = "", const Params& params = {});

} // namespace bvp
