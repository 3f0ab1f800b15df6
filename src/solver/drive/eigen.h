// Eigenvalues by index of the Sturm-Liouville problem
//     -(p(x) y')' + q(x) y = lambda w(x) y   on [lb, rb],
// with the homogeneous form of a value, slope or Robin condition at each
// end, periodic ends, or an end where p vanishes (a singular end, taken in
// its limit form). Nothing here prints or exits.
//
// The three-point scheme with p at the half nodes makes a tridiagonal
// pencil whose eigenvalues are numbered by the Sturm count: the number of
// negative pivots of T - lambda W is the number of discrete eigenvalues
// below lambda, so bisection finds the k-th one and no other. Its error
// expands in even powers of the step (about k^4 h^2 at first), which
// Richardson extrapolation over halved grids removes, as for the
// boundary-value problems.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "func.h"
#include "parser.h"
#include "problem.h"
#include "status.h"

namespace bvp {

struct EigenSettings {
    unsigned first = 0, last = 0;  // the indices asked for, first <= last
    unsigned points = 0;           // interior points of the first grid; 0: from `last`
    double tol = 0, rtol = 0;      // neither given: tol = defaultTol
    unsigned maxPoints = 100000000;
    bool functions = false;  // also the eigenfunctions
    // The part of the tolerance the values are to meet (an infinite end's
    // cut-offs leave the rest to their truncation).
    double share = 1;
    // As Settings::cancel: true stops the run, with Status::cancelled.
    std::function<bool()> cancel;
    static constexpr double defaultTol = 1e-8;
    // Indices below this one: a face refuses the others (their grids would
    // not fit maxPoints' limit with the points an index needs).
    static constexpr unsigned indexLimit = 1000000;
    // The work a run may take: the values asked for times the intervals of
    // the first grid (from `points`, else 4 (last + 2)), at most this much,
    // which 2000 eigenvalues from index 0 take (some 8 s on one core), or
    // one on 10^7 points. A face refuses more.
    static constexpr double workLimit = 2.01e7;
    double work() const {
        const double intervals = points ? double(points) + 1 : std::max(16.0, 4 * (double(last) + 2));
        return (double(last) - double(first) + 1) * intervals;
    }
};

// How an end was treated, and its class.
struct EigenEnd {
    // singular: p vanishes there, and the equation is taken in its limit
    // form; principal: p vanishes or q or w is not finite there, and the
    // eigenfunctions are the principal solutions there (the grid graded
    // towards it); infinite: cut off, with y = 0 at the cut-off.
    enum Kind { value, condition, periodic, singular, principal, infinite } kind = value;
    // regular: p, q and w finite there and p positive. Else limit-circle
    // (both solutions square-integrable with w there) or limit-point (one
    // only), oscillatory or not; irregular: a behaviour the classification
    // does not take (p or w not like a power of the distance, q/p stronger
    // than its inverse square).
    enum Class { regular, limitCircle, limitPoint, limitCircleOscillatory, irregular } cls = regular;
    int order = 0;  // singular: p vanishes there like |x - end|^order
    double limitW = 0, limitQ = 0;  // singular: the limits of w/p and q/p there
    // singular and principal: the solutions there behave like |x - end|^r
    // for r = exponent (the one taken) and other (with a logarithm where
    // they are equal); principal: the grid's points crowd there like the
    // power `grading` of their index.
    double exponent = 0, other = 0;
    int grading = 1;
    double cutoff = 0;  // infinite: the finite end the last solve took
};

// "regular", "limit circle", "limit point", "limit circle, oscillatory"
// or "irregular"; and the kind of treatment, "value", "condition",
// "periodic", "limit form", "principal" or "cut off".
const char* className(EigenEnd::Class c);
const char* kindName(EigenEnd::Kind k);

struct Eigenvalue {
    unsigned index = 0;
    double value = 0, estimate = 0;
    bool met = false;       // the estimate meets the tolerance and fell on the last halving
    unsigned points = 0;    // interior points of the finest grid it used
    int order = 2;          // of the extrapolated value
};

struct EigenReport {
    // solved: every eigenvalue met; notTreated: the problem cannot be
    // treated (fault); notFinite: a coefficient not finite there;
    // toleranceNotMet: some eigenvalue not met.
    Status status = Status::solved;
    enum class Fault {
        none,
        badSettings,       // first > last, a tolerance not positive, lb >= rb
        tooFewPoints,      // the grids the settings allow are too coarse for the indices
        pNotPositive,      // p <= 0 inside
        wNotPositive,      // w <= 0 at a node
        notFinite,         // p, q or w not finite where the scheme needs it
        singularEnd,       // an end of a class that cannot be treated (EigenReport::left or right says which)
        infiniteEnd,       // an infinite end with periodic ends
        overflow,          // the recurrence that counts eigenvalues overflows on the way to them
    } fault = Fault::none;
    double faultX = 0;
    const char* coefficient = "";  // "p", "q" or "w", for the fault
    EigenEnd left, right;
    double target = 0;  // the tolerance the values had to meet
    // An infinite end: the cut-offs solved, and whether the last two agreed
    // to half the tolerance (else the status is toleranceNotMet).
    unsigned cutoffs = 0;
    bool cutoffSettled = true;
    double truncation = NAN;  // the largest change of a value on the last cut-off, which its estimate includes
    const char* refused = "";  // singularEnd: why that end cannot be treated
    std::vector<unsigned> grids;  // interior points of every grid solved
};

struct EigenResult {
    std::vector<Eigenvalue> values;
    // With functions: the nodes of the first grid and each eigenfunction
    // there (from the finest grid solved), normalised to int w y^2 = 1 and
    // positive at the first node right of lb where it is not 0.
    std::vector<double> x;
    std::vector<std::vector<double>> functions;
    EigenReport report;
    // Eigenfunction k between the nodes: the cubic through the four nodes
    // nearest t; NaN outside the interval.
    double at(size_t k, double t) const;
};

EigenResult eigenvalues(const EigenProblem& p, const EigenSettings& s);

// A problem from formula texts in x; a formula with an error throws
// FormulaError (which: "p", "q" or "w").
EigenProblem eigenProblem(const std::string& p, const std::string& q, const std::string& w, double lb, double rb,
                          EndCondition left, EndCondition right, bool periodic);

} // namespace bvp
