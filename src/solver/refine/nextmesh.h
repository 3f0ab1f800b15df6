// Building an adaptive refinement's next mesh: where the local error
// source says to refine, how far steps may grow, and the new nodes.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "accuracy.h"

namespace bvp::detail {

// The mesh that the refinement starts from: `points` interior points
// evenly spaced, but at least leastAdaptiveIntervals intervals, so that the
// first estimate can see the solution at all.
const unsigned leastAdaptiveIntervals = 32;

// A new mesh from the step wanted on each interval of the old mesh `x`
// (increasing or decreasing): the steps vary slowly (each is within a
// factor 1.25 of the one before, which keeps the scheme's order on the new
// mesh) and exceed what is wanted where they lie by at most a quarter; it
// starts at x's first node and ends at its last. Empty when it would have
// more than `most` interior points.
std::vector<double> redistribute(const std::vector<double>& x, const std::vector<double>& want,
                                 size_t most = SIZE_MAX / 2);

// The intervals of the mesh x whose finest halving (`halvings` of them)
// has a step longer than resolvingSteps gives: always against an
// oscillation (where the mesh is too coarse for it, the discrete solution
// can fade to a line that the problem's does not have), against the other
// scales only where the halved mesh's values y bend by more than the
// target over the interval and two on each side (beside a layer, where the
// solution runs straight, long steps do no harm; they grow only where it
// bends by a sixteenth of that, so that a mesh does not swing between the
// two).
std::vector<uint64_t> unresolvedIntervals(Compiled& compiled, const std::vector<double>& x, const double* y,
                                          int halvings, double target);

// Where the threshold of the local error stands between rounds, and the
// estimate of the round before.
struct MeshThreshold {
    double value = NAN;
    double previousRound = INFINITY;
};

// The mesh after `mesh`, from its halving's values at its nodes
// (fineHere, released here), its estimate e against the target, and the
// intervals that a coarse node, an unseen feature or an unresolved scale
// mark; empty where no mesh fits within maxPoints (unresolvable: none that
// resolves every scale does).
std::vector<double> nextMesh(Compiled& compiled, const Tolerance& t, const std::vector<double>& mesh,
                             std::vector<double>& fineHere, double e, double target, int order,
                             const std::vector<uint64_t>& coarse, const std::vector<uint64_t>& unseen,
                             const std::vector<uint64_t>& unresolved, MeshThreshold& threshold, bool& unresolvable);

// The mesh after x from the local error source of each interval (its
// defect in x's scheme times its step): each interval's source brought to
// a threshold that should bring the estimate e to half the target at
// order K, at most 16 times finer a round and at most twice coarser where
// it stays far below; empty where no mesh fits within maxPoints.
std::vector<double> meshForSources(const std::vector<double>& x, const std::vector<double>& defect, double e,
                                   double target, int order, unsigned maxPoints);

} // namespace bvp::detail
