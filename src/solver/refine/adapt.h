// An adaptive non-uniform mesh: refined where the estimated error is large
// until the tolerance is met, for layers that a uniform grid needs millions
// of points to resolve.
#pragma once

#include <cstdint>

#include "accuracy.h"
#include "nextmesh.h"
#include "stop_rules.h"

namespace bvp::detail {

// The nodes where h*|b| > 2|a| (with the local step) and the solution
// there, or at a neighbour, lies more than `target` off the line through its
// neighbours' values. The sign change that the test warns of lets odd and
// even nodes oscillate, and a turn the step cannot follow shows the same
// way; where the solution runs straight to within the tolerance (on either
// side of a layer, flat or with a steady slope) it does no harm that the
// estimate would not show, and removing it there would take steps of
// 2|a|/|b| over the whole interval (half a million of them at a = 1e-6).
std::vector<uint64_t> harmfulCoarseNodes(Compiled& compiled, const Grid& g, double target);



// The most meshes tried before giving up.
const unsigned maxMeshes = 60;

// One mesh of an adaptive refinement, solved with its halvings and
// measured.
struct MeshRound {
    // met: its values are measured. Else why not: maxPoints (its halvings
    // would pass maxPoints), newtonFailed or singular (`failed` is that
    // grid, halving `failedAt`), fineNotFinite (the halved mesh's values),
    // estimateNotFinite.
    Refined how = Refined::met;
    std::shared_ptr<const Grid> failed;
    size_t failedAt = 0;
    unsigned finePoints = 0;
    Values v;
    std::shared_ptr<const Grid> printed;  // the mesh's own grid, where the kind keeps it
    std::vector<double> estimate;         // of v, per node
    double e = NAN, target = NAN;         // the largest estimate, and what v must meet
    // Clean: no harmful coarse node, no feature between the nodes, no
    // interval too long for the coefficients' scales (resolved: none of the
    // last); a mesh that is not is still finding the solution.
    bool clean = true, resolved = true, unseen = false;
    // Clean and met: whether the halved mesh's values meet the tolerance as
    // well, or (cannotConfirm) its halving would pass maxPoints.
    bool confirmed = false, cannotConfirm = false;
};

// A round whose values met its target, seen with the halved mesh's values
// (finer) and theirs halved again (quarter): where the differences fall
// slower than the order (y' unbounded at an end), the order's estimate
// understates, and the rate they show (observedRichardson) raises it.
// Whether the round still meets its target; a mesh it does not is refined
// on, graded towards the end by its sources.
bool meetsAtObservedRate(MeshRound& m, const Values& finer, const Values& quarter, int order);

// What an adaptive refinement reads of a problem: each kind solves a mesh
// and measures it, makes the next mesh from the round it measured last,
// and keeps the round that is to be printed.
class MeshRungs {
public:
    virtual ~MeshRungs() = default;
    virtual MeshRound measure(const Nodes& mesh) = 0;
    // The values (and grid) of the mesh measured last, where it could not
    // be estimated (maxPoints) and nothing else is there to print.
    virtual void valuesOnly(MeshRound& m) = 0;
    // The next mesh (empty: none within maxPoints; `unresolvable` when no
    // mesh will resolve the solution).
    virtual std::vector<double> next(const MeshRound& m, bool& unresolvable) = 0;
    // The round measured last is the one printed (or the one that failed).
    virtual void keepLast() {}
};

// The adaptive refinement's rounds from the mesh `first`: the stop rules
// of one machine for every kind, their knobs the policy's (see adapt()
// for what they are).
Refinement adaptMeshes(MeshRungs& kind, Nodes first, int order, AdaptPolicy policy = {});

// Refines a mesh until the estimate of the order-K values (from the mesh
// with every interval halved, as on a uniform grid) meets the tolerance at
// every node, and so does the estimate of the halved mesh's values (three
// successive meshes agree), with no node where the y' term outweighs y''
// (h*|b| > 2|a| with the local step). Each round splits the intervals whose
// local resolution is too coarse (how far the halved mesh's value at the
// midpoint lies from the line through its ends, against a threshold that
// starts at a quarter of the tolerance and falls while the estimate misses
// it) into as many equal pieces as bring it below, splits the intervals
// beside a coarse node, and then halves any interval more than twice as
// long as a neighbour, so that the steps vary smoothly and the scheme
// keeps its order. It stops as the uniform
// refinement does: met; the next mesh past maxPoints; four rounds running
// without an estimate better than the best by a sixth (rounding or a
// singularity); a
// solution or estimate that is not finite; a singular system or a failed
// Newton iteration (Refinement::failed is that grid).
// A mesh whose finest halving's step is long against the scale that c/a
// sets (an oscillation's, anywhere; a layer's width sqrt|a/c|, where the
// solution bends) is neither met nor the best, and gives no verdict of
// "unsettled": its estimate can agree on a solution it cannot see, or
// rise, and those intervals are split towards the step that resolves them.
// A given `start` mesh (lb and rb its ends) is the first one instead of
// the evenly spaced one.
Refinement adapt(const Tolerance& t, Compiled& compiled, unsigned points, int order, Nodes start = nullptr);
// The same with the problem's formulas compiled for it.
inline Refinement adapt(const Tolerance& t, const Problem& p, unsigned points, int order, Nodes start = nullptr) {
    Compiled compiled(p);
    return adapt(t, compiled, points, order, std::move(start));
}

} // namespace bvp::detail
