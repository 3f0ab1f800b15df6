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

// Exit statuses of a solve, the same numbers the command line exits with.
enum Status {
    solved = 0,        // and the tolerance met, if one was asked for
    notFinite = 3,     // no finite solution, or no unique one
    toleranceNotMet = 4,
    newtonFailed = 6,
    exactNotFinite = 7,  // the exact solution given, or its error, is not finite at a node
};

struct Report {
    int status = solved;

    // A grid on which no solution was found: nothing else below is filled.
    enum class Failure { none, newton, singular };
    Failure failure = Failure::none;
    std::shared_ptr<const Grid> failed;  // that grid, with its sweep and Newton outcome
    Singular singular = Singular::no;
    double singularX = NAN;  // Singular::pivot: where the pivot was negligible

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
};

struct Result {
    Solution solution;
    Report report;
};

// Solves p as the settings ask. check(p, s) must have passed (a failed
// check is std::invalid_argument). The problem's ends may be given in any
// scale: P*y + Q*y' = R is normalised here.
Result solve(const Problem& p, const Settings& s);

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

// Problems from formula texts in x (and, for f, y and dy), parsed into the
// problem's own nodes, which go with its last copy. A formula with an error
// throws FormulaError. An empty exact (or guess) is none.
Problem linearProblem(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                      double lb, double rb, EndCondition left, EndCondition right, const std::string& exact = "");
Problem nonlinearProblem(const std::string& f, double lb, double rb, EndCondition left, EndCondition right,
                         const std::string& guess = "", const std::string& exact = "");

} // namespace bvp
