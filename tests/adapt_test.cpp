// The adaptive refinement's rounds against scripted meshes: no formulas,
// no binary; each script sets what round k measures (its estimate, whether
// the mesh is clean, whether its halving confirms it), and the refinement
// must stop where its rules say, printing the mesh they say.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "adapt.h"

using namespace bvp;
using namespace bvp::detail;

namespace {

// One scripted round; the mesh of round k has 31 + 8k interior points.
struct Scripted {
    double e;
    bool clean = true;
    bool confirmed = false;
    Refined how = Refined::met;  // a failure or a halving past maxPoints instead
    bool cannotConfirm = false;
};

struct Script : MeshRungs {
    const std::vector<Scripted>* rounds = nullptr;
    double level = 1;          // the value at every node
    size_t noNextAfter = 1000;  // the round whose next mesh would pass maxPoints
    size_t measured = 0, kept = 0;
    bool keptAny = false;

    static unsigned pointsOf(size_t k) { return static_cast<unsigned>(31 + 8 * k); }
    MeshRound measure(const Nodes& mesh) override {
        const size_t k = measured++;
        EXPECT_EQ(mesh->size(), pointsOf(k) + 2u);
        const Scripted& s = rounds->at(k);
        MeshRound m;
        m.how = s.how;
        if (s.how == Refined::newtonFailed) {
            m.failed = std::make_shared<Grid>();
            m.failedAt = 1;
            return m;
        }
        if (s.how != Refined::maxPoints) valuesOnly(m);
        m.estimate.assign(m.v.nodes(), s.e);
        m.e = s.e;
        m.target = 1e-6;
        // An unclean mesh here has a coarse node: its intervals are
        // resolved, and it counts towards the rounds that bring nothing.
        m.clean = s.clean;
        m.confirmed = s.confirmed;
        m.cannotConfirm = s.cannotConfirm;
        return m;
    }
    void valuesOnly(MeshRound& m) override {
        const unsigned points = pointsOf(measured - 1);
        m.v.mesh = Mesh(0, 1, points);
        m.v.own.assign(m.v.nodes(), level);
    }
    std::vector<double> next(const MeshRound&, bool&) override {
        if (measured - 1 >= noNextAfter) return {};
        std::vector<double> x(pointsOf(measured) + 2);
        for (size_t i = 0; i < x.size(); ++i) x[i] = double(i) / double(x.size() - 1);
        return x;
    }
    void keepLast() override {
        kept = measured - 1;
        keptAny = true;
    }
};

Nodes firstMesh() {
    auto x = std::make_shared<std::vector<double>>(Script::pointsOf(0) + 2);
    for (size_t i = 0; i < x->size(); ++i) (*x)[i] = double(i) / double(x->size() - 1);
    return x;
}

struct Case {
    const char* name;
    std::vector<Scripted> rounds;
    Refined how;
    int printed;  // the round printed, or -1 for none
    bool systems = false;  // the systems' policy
    size_t noNextAfter = 1000;
    double level = 1;
};

const double tol = 1e-6;

const Case cases[] = {
    // Met once a clean mesh meets the tolerance and its halving confirms.
    {"met when confirmed", {{1e-3}, {1e-5}, {5e-7}, {2e-7, true, true}}, Refined::met, 3},
    // A mesh that meets it unconfirmed goes on.
    {"met only when the halving agrees", {{1e-3}, {5e-7}, {3e-7}, {2e-7, true, true}}, Refined::met, 3},
    // A mesh with a coarse node or an unseen feature is never met, even
    // confirmed, and is printed only while no clean one is there.
    {"an unclean mesh is not met", {{1e-3, false, true}, {5e-7, false, true}, {2e-7, true, true}}, Refined::met, 2},
    // Four rounds running without an estimate better than the best by a
    // sixth after a fall at the order: a stall, printing the best.
    {"stalls after four rounds without a better one",
     {{1e-2}, {1e-3}, {1.1e-3}, {9e-4}, {1e-3}, {9.5e-4}}, Refined::stalled, 3},
    // Never falling at the order: the meshes did not settle.
    {"unsettled without a fall at the order",
     {{1e-2}, {9e-3}, {9.5e-3}, {8.9e-3}, {9.1e-3}}, Refined::unsettled, 3},
    // Unclean rounds are no strikes, but three running that bring nothing
    // below the smallest of all (by a sixth) end it.
    {"stuck on meshes still finding the solution",
     {{1e-2}, {9e-3, false}, {9.5e-3, false}, {9.9e-3, false}}, Refined::unsettled, 0},
    // The systems' policy counts no stuck rounds: the same meshes go on.
    {"the systems' policy counts no stuck rounds",
     {{1e-2}, {9e-3, false}, {9.5e-3, false}, {9.9e-3, false}, {2e-7, true, true}}, Refined::met, 4, true},
    // Far worse than a best at the level of rounding (about 3.5e-10 on
    // these meshes), with no fall at the order before: a stall for a
    // scalar problem, unsettled for a system.
    {"a jump from a best near rounding", {{1e-10}, {0.9e-10}, {5e-9}}, Refined::stalled, 1},
    {"a system's jump", {{1e-10}, {0.9e-10}, {5e-9}}, Refined::unsettled, 1, true},
    // The tolerance below the values' own rounding: unreachable at once.
    {"below the values' rounding", {{1e-3}}, Refined::unreachable, 0, false, 1000, 1e11},
    // No next mesh within maxPoints: the best so far.
    {"no next mesh", {{1e-2}, {1e-3}, {2e-3}}, Refined::maxPoints, 1, false, 2},
    // Met, but its halving would pass maxPoints: printed if the best.
    {"met but not confirmable", {{1e-2}, {5e-7, true, false, Refined::met, true}}, Refined::maxPoints, 1},
    {"unconfirmable and worse than the best",
     {{5e-7}, {9e-7, true, false, Refined::met, true}}, Refined::maxPoints, 0},
    // The first mesh's halvings pass maxPoints: its values, unestimated.
    {"the first mesh cannot be estimated", {{NAN, true, false, Refined::maxPoints}}, Refined::maxPoints, 0},
    {"a later mesh cannot be estimated",
     {{1e-2}, {1e-3}, {NAN, true, false, Refined::maxPoints}}, Refined::maxPoints, 1},
    {"Newton fails", {{1e-2}, {0, true, false, Refined::newtonFailed}}, Refined::newtonFailed, 1},
    // A system lists the mesh whose estimate is not finite among the
    // meshes; a scalar problem does not.
    {"an estimate not finite", {{1e-2}, {INFINITY}}, Refined::estimateNotFinite, 0},
    {"a system's estimate not finite", {{1e-2}, {INFINITY}}, Refined::estimateNotFinite, 0, true},
    // The halved mesh's values not finite: the best before, or this mesh
    // without an estimate when there is none.
    {"a finer mesh not finite", {{1e-2}, {0, true, false, Refined::fineNotFinite}}, Refined::fineNotFinite, 0},
    {"the first finer mesh not finite", {{0, true, false, Refined::fineNotFinite}}, Refined::fineNotFinite, 0},
};

TEST(Adapt, StopsWhereItsRulesSay) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script s;
        s.rounds = &c.rounds;
        s.noNextAfter = c.noNextAfter;
        s.level = c.level;
        Refinement r = adaptMeshes(s, firstMesh(), 2, c.systems ? AdaptPolicy::forSystems() : AdaptPolicy());
        EXPECT_EQ(r.how, c.how);
        EXPECT_EQ(s.measured, c.rounds.size());
        if (c.printed < 0) {
            EXPECT_FALSE(s.keptAny);
            continue;
        }
        ASSERT_TRUE(s.keptAny);
        EXPECT_EQ(s.kept, size_t(c.printed));
        if (c.how != Refined::newtonFailed) {
            EXPECT_EQ(r.v.points(), Script::pointsOf(c.printed));
        }
        if (c.how == Refined::met) {
            EXPECT_LE(largest(r.estimate), tol);
        }
        if (c.how == Refined::estimateNotFinite) {
            EXPECT_EQ(r.meshes.size(), c.rounds.size() - (c.systems ? 0 : 1));
        }
        if (c.how == Refined::fineNotFinite && c.rounds.size() == 1) {
            EXPECT_TRUE(r.estimate.empty());
        }
    }
}

// A round on which refining stops can be the one printed where its
// estimate is the best (a scalar problem's rounds), or not (a system's).
TEST(Adapt, TheStoppingRoundIsPrintedByPolicy) {
    // The fourth round without one better by a sixth is itself a little
    // better than the best.
    const std::vector<Scripted> rounds = {{1e-2}, {1e-3}, {1.1e-3}, {9.9e-4}, {9.8e-4}, {9.7e-4}};
    for (bool systems : {false, true}) {
        SCOPED_TRACE(systems ? "systems" : "scalar");
        Script s;
        s.rounds = &rounds;
        Refinement r = adaptMeshes(s, firstMesh(), 2, systems ? AdaptPolicy::forSystems() : AdaptPolicy());
        EXPECT_EQ(r.how, Refined::stalled);
        EXPECT_EQ(s.kept, systems ? 4u : 5u);
        // The meshes listed are every one measured.
        EXPECT_EQ(r.meshes.size(), rounds.size());
    }
}

} // namespace
