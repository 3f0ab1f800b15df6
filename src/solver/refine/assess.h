// The decisions a solve makes of what it solved, for scalar problems and
// systems alike: whether the problem has a unique solution as the rows'
// conditioning sees it, whether rounding alone can decide the tolerance,
// the true error's tally, and the status the report ends with.
#pragma once

#include <cstdint>

#include "accuracy.h"
#include "solver_report.h"

namespace bvp::detail {

// The thresholds of the verdicts, in one place.
struct AssessPolicy {
    // A well-posed problem's rows lose to rounding about this many times
    // the square of their unknowns, n^2 (a second difference's condition,
    // or a first difference's over several components); a sensitivity
    // beyond that is the problem's own.
    static constexpr double schemeLoss = 1e3;
    // The growth of ||A^-1|| is looked at on a grid and its halving of at
    // most this many interior points, where it costs little.
    static constexpr unsigned long long growthGridMost = 4095;
    // ||A^-1|| of the halved grid against the grid's, with the scheme's own
    // growth taken out: about 1 when well posed; past this, the problem is
    // too close to one without a unique solution.
    static constexpr double growthLimit = 3;
};

// Whether a sensitivity is past the scheme's own loss on n unknowns.
inline bool beyondScheme(double sensitivity, double n) { return sensitivity >= AssessPolicy::schemeLoss * n * n; }

// The verdict on a problem from its printed grid's conditioning: rows that
// cannot be factored, or rounding alone able to change every digit, or an
// inverse that grows faster under halving than the scheme's (inverseGrowth,
// 0 when not measured).
Singular conditioningVerdict(bool singular, double sensitivity, double n, double inverseGrowth);

// The worst true error, where it is, and how many nodes have none, from
// the report's trueError per node: a NaN must not hide in a maximum.
void tallyTrueErrors(Report& rep);

// The status a solve ends with, from its report (notFinite,
// exactNotFinite, estimated, roundingDecides filled) and how its
// refinement stopped: `refining` when a tolerance was asked for,
// `estimateAsked` for an estimate without one.
Status statusOf(const Report& rep, bool refining, Refined how, bool estimateAsked);

// Between the methods Settings::automatic tries on one problem: whether
// another order or mesh might meet the tolerance that this run did not (it
// ran out of refining: points, rounding at its order, an estimate that
// would not settle, not into a verdict on the problem), and whether run a
// is printed rather than run b (met, or a verdict on the problem, or else
// a solution with the smaller estimate).
bool worthAnotherMethod(const Report& r);
bool preferableRun(const Report& a, const Report& b);

// Copies how a refinement stopped, with its figures, into the report.
void recordStop(Report& rep, const Refinement& r);

} // namespace bvp::detail
