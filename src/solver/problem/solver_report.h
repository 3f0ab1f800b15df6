// What a solve reports of how it went, for every kind of problem: the
// failure, the refinement's stop, the estimate and order, the verdicts on
// conditioning and resolution, the true error and the status.
#pragma once

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "grid.h"
#include "status.h"

namespace bvp {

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
        // Refined::unreachable: below the values' own rounding, an
        // estimate falling far slower than the order, or steps that can
        // shrink no further where the error is largest.
        bool belowValues, slow, floor;
    };
    std::vector<Attempt> attempts;
    size_t printed = 0;
    int order = 2;          // the printed one's
    bool adaptive = false;
};

struct Report {
    Status status = Status::solved;
    Choice choice;  // Settings::automatic: what was chosen and tried

    // A grid on which no solution was found: nothing else below is filled.
    // Or an end where the equation is singular and cannot be treated
    // (left or right, below): nothing was solved.
    // interiorPole: a coefficient (poleOf, "a" to "d") is not finite or has
    // a pole at poleX inside the interval, which no grid can cross.
    // cancelled: Settings::cancel stopped the solve (Status::cancelled).
    enum class Failure { none, newton, singular, singularEnd, interiorPole, cancelled };
    Failure failure = Failure::none;
    double poleX = NAN;
    const char* poleOf = "";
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
    // Refined::unreachable on a mesh: the node of the largest estimate,
    // where the steps are already as short as the nodes' doubles allow
    // (NaN: not so).
    double floorAt = NAN;
    std::vector<std::pair<unsigned, double>> meshes;  // adaptive: points and estimate of each
    // An infinite end: the finite end the solution was taken to (NaN:
    // none), how many cut-offs were solved, and what the last cut-off
    // changed, which the estimate includes (the truncation's share).
    double cutoff = NAN, truncation = NAN;
    unsigned cutoffs = 0;
    bool cutoffUnsettled = false;  // the largest cut-off still changed the solution by more than the tolerance

    // The error estimate at every node, when known (refined, or estimate
    // asked for and the finer grid finite), and its largest value.
    bool estimated = false;
    std::vector<double> estimate;
    double worstEstimate = NAN;
    unsigned halfPoints = 0;  // the grid of the estimate, when it was not finite
    // With Settings::derivative, the same for y' (Solution::yp).
    std::vector<double> slopeEstimate;
    double worstSlopeEstimate = NAN;

    // With Settings::between and a tolerance: the largest estimated error
    // of the values between the nodes where they are asked for (sample()'s,
    // the interpolant's own error included), of y' too with
    // Settings::derivative (scaled to y's target as the nodes' are);
    // betweenShort when the nodes met the tolerance and those values did
    // not within maxPoints (status toleranceNotMet, the finest solution
    // that met it at the nodes kept).
    double betweenEstimate = NAN;
    bool betweenShort = false;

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
    // move the solution, and the problem's own condition in that (the
    // sensitivity beyond what the scheme's steps give any problem): about
    // 1 where the problem is well conditioned and the reach is the rounding
    // that refined values keep whatever the problem.
    double roundingReach = 0;
    double ownCondition = NAN;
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

} // namespace bvp
