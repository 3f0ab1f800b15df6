// The knobs of the refinements' stop rules, and the adaptive refinement's
// rule over its rounds, shared by scalar problems and systems.
#pragma once

namespace bvp {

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
    // is rounding's mark: stop at once.
    double jumpFactor = 30;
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
    // jump. A scalar mesh's rounds count only once clean, where a jump is
    // rounding's; a system's count from the first, where a jump can be a
    // feature coming into view as well.
    bool fell() const { return fellAtOrder; }
    bool jumped() const { return jump; }

private:
    AdaptPolicy policy;
    int strikes = 0;
    bool fellAtOrder = false, jump = false;
};

} // namespace bvp
