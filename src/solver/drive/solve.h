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

#include "func.h"
#include "parser.h"
#include "problem.h"
#include "solver_report.h"
#include "status.h"
#include "settings.h"

namespace bvp {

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
