// The knobs of the refinements' stop rules, and the adaptive refinement's
// rule over its rounds, shared by scalar problems and systems.
#pragma once

#include <cmath>

namespace bvp::detail {

// A uniform refinement halves the step; see refine() for the rules.
struct RefinePolicy {
    // Halvings running whose estimate did not fall (near rounding: by
    // nearRoundingFall against the best so far) before refining stops.
    int strikeLimit = 2;
    double nearRoundingFall = 1.5;
    // An estimate falling at least at the order less this counts as at
    // the order; one falling at no more than half the order towards a grid
    // past slowFallPast times maxPoints, slowFallLimit times running, would
    // never get there.
    double orderSlack = 0.5;
    double slowFallPast = 16;
    int slowFallLimit = 2;
};

// An adaptive refinement moves its nodes: the meshes are not halvings of
// each other, so the estimate need not fall every round.
struct AdaptPolicy {
    // Rounds running that bring nothing better than the best by betterBy
    // before refining stops.
    int strikeLimit = 4;
    double betterBy = 1.2;
    // A mesh this many times worse than a best near the level of rounding
    // is rounding's mark: stop at once. A scalar mesh's rounds count only
    // once clean, where a jump is rounding's, and the stop is a stall; a
    // system's count from the first, where a jump can be a feature coming
    // into view as well.
    double jumpFactor = 30;
    bool jumpIsStall = true;
    // Rounds running, each refining further, that bring no mesh's estimate
    // below the smallest of all by stuckBetterBy: stuckRounds ending on a
    // clean mesh, one fewer on a mesh still finding the solution (0: not
    // counted). Then refining does not find it (a = 0, a singularity,
    // features finer than any mesh).
    int stuckRounds = 4;
    double stuckBetterBy = 1.2;
    // After such a round, a next mesh whose rounding passes the tolerance
    // this many times is not made: it would cost the most of all and is not
    // sure to help.
    double nextRoundingMargin = 100;
    // Whether the meshes listed include one whose estimate is not finite.
    bool listsUnestimated = false;
    // Whether a round on which refining stops (stalled, unsettled) can be
    // the one printed when its estimate is the best.
    bool stoppingRoundPrinted = true;

    // A system's rounds as they run today: no clean checks to count, no
    // stuck rounds.
    static AdaptPolicy forSystems() {
        AdaptPolicy p;
        p.jumpIsStall = false;
        p.stuckRounds = 0;
        p.listsUnestimated = true;
        p.stoppingRoundPrinted = false;
        return p;
    }
};

// The uniform refinement's stop rules, fed one halving at a time.
class HalvingStops {
public:
    explicit HalvingStops(RefinePolicy policy = {}) : policy(policy) {}
    // This halving's estimate e against the one before and the best so
    // far, with the level of rounding of its values; `resolved` when the
    // grids resolve the coefficients' scales, `counts` when the grid before
    // was one whose estimate counts: whether refining has stopped helping.
    // Rounding can only be what stops the estimate where it is as small as
    // the sweep's rounding can make it: there it must keep falling by
    // nearRoundingFall against the best so far (noise goes up and down,
    // and each fall by chance would otherwise start the count again).
    // Above it, the grid is still finding features it does not resolve (a
    // layer, a peak), and the estimate falls slowly before it falls at the
    // order's rate: only an estimate that no longer falls at all means no
    // solution or a singularity. Grids whose step is too long for the
    // scales the coefficients set cannot see the solution, so what they do
    // is no verdict.
    bool stopsAt(double e, double previous, double bestSoFar, double roundingLevel, bool resolved, bool counts) {
        near = e <= roundingLevel;
        bool strike = near ? e > std::fmin(previous, bestSoFar) / policy.nearRoundingFall : e >= previous;
        if (strike && !near && !resolved) strike = false;
        if (!counts || !strike) {
            strikes = 0;
            return false;
        }
        return ++strikes == policy.strikeLimit;
    }
    // Whether the last estimate lay at the level of rounding.
    bool nearRounding() const { return near; }
    // Whether an estimate falling at `rate` (log2 a halving) counts as
    // falling at the order K.
    bool atOrder(double rate, int K) const { return rate >= K - policy.orderSlack; }
    // A fall far slower than the order towards a grid of `need` points;
    // whether it is the slowFallLimit-th running, past slowFallPast times
    // maxPoints (a halving where it rose in between does not undo a slow
    // fall; a rate of exactly K/2, computed from rounded estimates, lies on
    // either side of it).
    bool slowTooLong(double rate, int K, double need, unsigned maxPoints) {
        slowFalls = rate <= K / 2.0 + 0.01 && need > policy.slowFallPast * maxPoints ? slowFalls + 1 : 0;
        return slowFalls == policy.slowFallLimit;
    }

private:
    RefinePolicy policy;
    int strikes = 0, slowFalls = 0;
    bool near = false;
};

// Eigenvalues are extrapolated by index over halvings of a uniform grid.
struct EigenPolicy {
    int columns = 6;       // of the Romberg table beyond the grids' own values
    int leastHalvings = 2;  // before a value can be met
    int mostHalvings = 20;
    // The slowest order extrapolation leaves still quarters the error on a
    // halving: an estimate that falls less than slowFall times is not
    // following the expansion (a jump between nodes, a singularity).
    double slowFall = 3;
    // Halvings running without a better estimate, or falling slowly,
    // after which a value makes no progress.
    int sinceBestLimit = 2;
    int slowLimit = 2;
};

// The stop rule of one eigenvalue's halvings, fed one halving at a time.
class ValueStops {
public:
    explicit ValueStops(EigenPolicy policy = {}) : policy(policy) {}
    // This halving's estimate, and whether it is the best so far.
    bool better(double estimate) {
        slow = estimate > last / policy.slowFall ? slow + 1 : 0;
        // Settled: the estimate fell on this halving.
        fell = estimate < last;
        last = estimate;
        if (!(estimate < best)) {
            ++sinceBest;
            return false;
        }
        best = estimate;
        sinceBest = 0;
        return true;
    }
    bool fellLast() const { return fell; }
    // Whether halving on can still bring it closer.
    bool progressing() const { return sinceBest < policy.sinceBestLimit && slow < policy.slowLimit; }

private:
    EigenPolicy policy;
    double last = INFINITY, best = INFINITY;
    int sinceBest = 0, slow = 0;
    bool fell = false;
};

// The adaptive refinement's stop rule, fed one round at a time.
class MeshStops {
public:
    explicit MeshStops(AdaptPolicy policy = {}) : policy(policy) {}
    // This round's estimate e, the round before's, and the best before this
    // one, with the level of rounding of its values and the scheme's order:
    // whether refining has stopped helping.
    bool stopsAt(double e, double previous, double best, double roundingLevel, int order);
    // Whether an estimate ever fell at the order's rate (then a stop is a
    // stall, else the meshes did not settle), and whether the stop was a
    // jump (a stall where the policy says so).
    bool fell() const { return fellAtOrder; }
    bool jumped() const { return jump; }
    bool stalled() const { return fellAtOrder || (policy.jumpIsStall && jump); }

private:
    AdaptPolicy policy;
    int strikes = 0;
    bool fellAtOrder = false, jump = false;
};

} // namespace bvp::detail
