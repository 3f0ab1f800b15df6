// Systems of equations of orders 1 to 4, written as they are
// (u'' = f(x, u, u', v, ...)), with conditions at the ends that are any
// formulas in the unknowns and their derivatives, and unknown constants.
//
// The solver builds the first-order form itself: the state z holds every
// unknown and its derivatives below its order, then the constants (whose
// derivative is 0). It is discretised by the trapezoidal scheme
//     (z[i+1] - z[i])/h_i = (F(x[i], z[i]) + F(x[i+1], z[i+1]))/2
// on any mesh. The scheme is symmetric, so its error expands in even
// powers of the step: a grid and its halvings extrapolate (Romberg) and
// estimate the error as the scalar problems' do, through the same Rungs.
// Newton's method takes the exact Jacobian from derivative graphs of the
// formulas; each step is one banded elimination with row interchanges, in
// O(N) for a fixed number of components.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "func.h"
#include "parser.h"
#include "problem.h"
#include "solve.h"

namespace bvp {

// What is wrong with a system before it is solved.
struct SystemCheck {
    enum Code {
        ok,
        count,        // the conditions do not number components()
        dependent,    // the conditions at an end cannot fix as many components as they number
        dependentAnywhere,  // so with conditions anywhere: at some point they fix too few components
    };
    Code code = ok;
    unsigned needed = 0, given = 0, atLeft = 0, atRight = 0;
    unsigned anywhere = 0;   // conditions anywhere, among `given`
    unsigned replacing = 0;  // of them, those that take a continuity row's place at a break (not in `given`)
    int end = 0;         // dependent: 0 at lb, 1 at rb
    std::vector<unsigned> conditions;  // dependent: those conditions (indices at that end)
    std::vector<unsigned> uses;        // the components they use between them
    explicit operator bool() const { return code == ok; }
};

// The count (a condition from one side of a break counts for none: it
// takes the place of a continuity row), and whether each end's
// conditions could be independent at all from the components they use (every set of k of them must use k
// components together; a condition that uses none fixes nothing).
SystemCheck checkSystem(const SystemProblem& p);

// One grid's solution in the state's components, node-major: z[i*n + c].
struct SystemGrid {
    Mesh mesh;
    std::vector<double> z;
    NewtonOutcome newton;
    bool singular = false;  // the Jacobian's elimination met a negligible pivot
    double singularX = NAN;
    unsigned points() const { return mesh.points(); }
    unsigned nodes() const { return points() + 2; }
};

struct SystemSolution {
    Values values;                  // every component, component-major
    std::vector<double> x;          // the nodes
    std::vector<std::string> names;  // of the components of y: "u", "u'", ...
    std::vector<std::vector<double>> y;  // per component (the constants not among them)
    std::vector<std::string> constantNames;
    std::vector<double> constants;       // the found constants
    std::vector<double> constantErrors;  // their estimated errors (NaN: none)
    std::vector<double> trueErrors;      // per unknown with an exact solution (NaN: none)
    // Per component of y: the component that is its derivative, or -1 for
    // an unknown's highest one (which its equation gives).
    std::vector<int> derivative;
    // Per unknown, its highest derivative (u'' for an equation u'' = f) at
    // the nodes, from its equation, and its name.
    std::vector<std::string> highestNames;
    std::vector<std::vector<double>> highest;
    // Per unknown, the derivative of `highest` along the solution, from its
    // equation: f_x + the sum over the components of f_z times their
    // derivatives (empty: none).
    std::vector<std::vector<double>> highestSlope;

    // Component c between the nodes: the quintic Hermite through its
    // values, its derivative's (the next component, or for an unknown's
    // highest one its equation's `highest`) and its second derivative's
    // (the one after, `highest`, or `highestSlope`), O(h^6); the cubic
    // Hermite of the first two where the second is not at hand, O(h^4);
    // else the cubic through the four nodes nearest t; NaN outside the
    // interval.
    double at(size_t c, double t) const;
    // Unknown k's highest derivative between the nodes: the cubic through
    // the four nodes nearest t.
    double highestAt(size_t k, double t) const;
    // The derivative at the nodes that at(c, t) takes: the next component,
    // or an unknown's highest from its equation (null: none).
    const std::vector<double>* slopeOf(size_t c) const;
    // The second derivative at the nodes that at(c, t) takes (null: none).
    const std::vector<double>* secondOf(size_t c) const;
};

struct SystemResult {
    SystemSolution solution;
    Report report;  // as a scalar solve's; the estimate per node is the worst component's
};

// The estimated error of solution.at(c, t): the larger estimate of the two
// nodes beside t (the worst component's), what that error in the
// derivatives adds through the Hermite weights, and the interpolant's own
// error, twice C |(t - a)(t - b)|^k (k = 3 for the quintic, 2 for the
// cubic) with C from how far the interpolant over two intervals lies from
// it at the midpoint. The node's estimate at a node; NaN without an
// estimate or outside the nodes.
double estimateAt(const SystemResult& r, size_t c, double t);

// Solves the system as the settings ask: the grid, its halvings for the
// order, the estimate and --tol/--rtol's refinement on a uniform grid or an
// adaptive mesh, as for the scalar problems; with Settings::automatic and a
// tolerance, the order and the mesh chosen from the scales of the
// linearised first-order form (Report::choice). checkSystem(p) and check()
// on its interval must have passed.
SystemResult solve(const SystemProblem& p, const Settings& s);

struct SystemContinuation {
    SystemResult result;   // at the last value solved
    double reached = NAN;  // that value
    bool folded = false;   // the values past it all failed, down to the least step
    std::vector<ContinuationStep> steps;
};

// The system solved at `parameter` (a constant of its formulas) = from,
// then at values towards `to`, each solve starting from the solution
// before, with the steps of the scalar problems' continuation: geometric
// when from and to have one sign and differ by more than a factor 10, else
// arithmetic; doubled after an easy solve, halved after a failure, down to
// a millionth of the way. A linear system is solved at `to` alone. The
// parameter is left at the last value solved.
SystemContinuation continuation(const SystemProblem& p, const Settings& s, Const* parameter, double from, double to);

// Whether every formula of the system and its conditions is linear in the
// components (their derivatives by the components use none of them).
bool isLinear(const SystemProblem& p);

// A slip in a system's texts: which text (an equation, a condition at
// either end, a guess, an exact solution, a constant's name), which one of
// its kind (0-based), the text, the byte, and what is wrong, with the
// names it concerns. A face words it (describe() does, in its words).
struct SystemError : std::exception {
    enum class Part { equation, left, right, guess, exact, constant, condition, breakPoint, end };
    enum class Fault {
        noEquals,             // there is no '=' (form: how to write it)
        secondEquals,         // a second '=' (form)
        notAName,             // the left side is not an unknown's name (form)
        badOrder,             // name with `order` primes: not of order 1 to 4
        formulaName,          // name is already a name in formulas
        namedTwice,           // name already has equation `other` (an unknown) or is constant `other`
        isParameter,          // name is a parameter's
        constantHasEquation,  // the constant name is an unknown with an equation
        conditionUsesX,       // a condition holds at one end and cannot use x
        pastOrder,            // name (base with primes) is past base's equation of `order`
        noEquation,           // name has no equation
        derivativeGiven,      // a guess or exact solution gives name's derivative
        parser,               // the formula's own error: `error`
        needsPoint,           // a condition anywhere reads name without a point: name(X)
        pointOutside,         // the point lies outside [lb, rb]
        integralOfPoint,      // an integral's formula reads name at a point
        tooManyPoints,        // more than maxPointsInside breaks and points inside
        pointsOnAReversedInterval,  // a point inside or a break where rb is below lb
        sideAwayFromBreak,    // a value from one side ("u(X-)") where X is no break
        pointNotNumber,       // the point is not a number: `error` says why
        breakOutside,         // a break not inside (lb, rb)
        endNotConstant,       // an unknown end's name is no --unknown constant
        pointsWithUnknownEnd, // a point inside or a break with an unknown end
        endGuessBeyond,       // the unknown end's guess is not beyond the other end
    };
    Part part = Part::equation;
    size_t index = 0;
    std::string text;
    uint32_t position = 0;
    Fault fault = Fault::parser;
    std::string name, base;  // the name concerned; pastOrder: the unknown it derives
    std::string form;        // noEquals, secondEquals, notAName: the form to write
    int order = 0;
    size_t other = 0;
    parseException error{"", 0};
    // The face's describe() words it; this is for a caller that catches any
    // std::exception.
    const char* what() const noexcept override {
        return fault == Fault::parser ? error.msg.c_str() : "a system's texts do not pose a system";
    }
};

// The words a face gives describe(): its name for a parameter, the option
// or keyword that poses an equation, and how it names the equation of an
// index.
struct SystemWords {
    std::string parameter;                          // "a --param"
    std::string equationOption;                     // "--eq", in a hint to write one
    std::function<std::string(size_t)> equationAt;  // "--eq number 2"
};

// What is wrong, as a clause after the part's name ("there is no '=': ...").
std::string describe(const SystemError& e, const SystemWords& words);

// A system from its texts: equations "u'' = FORMULA", conditions
// "EXPR = EXPR", constants and their guesses, guesses and exact solutions
// "u = FORMULA", in the language of language.h with the parameters.
// Throws SystemError.
//
// With `places`, conditions anywhere too: "EXPR = EXPR" whose values are
// u(X), u'(X), ... at points X (numbers, lb, rb and the parameters;
// "X-" and "X+" from below and above a break), int(FORMULA) for the
// integral over [lb, rb] of a formula in x and the unknowns, and the
// constants; breaks inside the interval; an end that is a constant (by
// its name).
// The most breaks and points inside the interval, together.
const size_t maxPointsInside = 64;

struct SystemPlaces {
    std::vector<std::string> conditions;
    std::vector<double> breaks;
    std::string lbName, rbName;
};

SystemProblem systemProblem(const std::vector<std::string>& eqs, const std::vector<std::string>& left,
                            const std::vector<std::string>& right, const std::vector<SystemConstant>& constants,
                            double lb, double rb, const std::vector<std::string>& guesses = {},
                            const std::vector<std::string>& exacts = {},
                            const std::vector<std::pair<std::string, Func*>>& params = {},
                            const SystemPlaces& places = {});

// A scalar problem (linear, or y'' = f(x, y, y')) as a system of one
// unknown y of order 2, with its end conditions where given (leftGiven,
// rightGiven) and the conditions anywhere of `places`, which read y and
// y': how a scalar problem with conditions anywhere is solved. The
// problem's nodes must outlive it. Throws SystemError.
SystemProblem systemOf(const Problem& p, bool leftGiven, bool rightGiven, const SystemPlaces& places,
                       const std::vector<std::pair<std::string, Func*>>& params = {});

// The solution of such a system as the scalar problem's: y, y' and y''
// (from the equation) at the nodes, the values of y alone, the report.
Result scalarOf(SystemResult r);

} // namespace bvp
