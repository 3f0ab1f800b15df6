// A continuation holds each step's start only until the next replaces it:
// a program that runs many keeps the memory of one; it starts within the
// settings a direct solve takes; and what the library throws is a
// std::exception.
#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <unistd.h>

#include "bvp.h"
#include "run.h"

using namespace bvp;

namespace {

#ifndef BVP_SANITIZED
// The resident set of this process, in bytes.
double residentBytes() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return NAN;
    int read = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return read == 2 ? double(resident) * double(sysconf(_SC_PAGESIZE)) : NAN;
}

// The resident set after the 10th and after the last of `runs` runs.
std::pair<double, double> residentOver(unsigned runs, const std::function<void()>& run) {
    double tenth = NAN;
    for (unsigned k = 1; k <= runs; ++k) {
        run();
        if (k == 10) tenth = residentBytes();
    }
    return {tenth, residentBytes()};
}
#endif

// Bratu's problem y'' = -l exp(y), y(0) = y(1) = 0, from l = 0.1 up to 3.
Problem bratu() {
    return nonlinearProblem("-l*exp(y)", 0, 1, EndCondition::value(0), EndCondition::value(0), "", "", {{"l", 0.1}});
}

} // namespace

// A refining continuation starts where the settings let a direct solve
// start: with --max-points too small for 31 points' halvings it solves as
// the direct solve does, instead of asking the library for what its
// check() refuses.
TEST(Continuation, StartsWithinMaxPoints) {
    const std::vector<std::string> direct = {"-f", "-k*exp(y)", "-p", "k=2", "--lb", "0", "--rb", "1", "--lvalue",
                                             "0", "--rvalue", "0", "--tol", "1e-4", "--max-points", "10"};
    Outcome d = runBvp(direct), c = runBvp(with(direct, {"--continue", "k=1:2"}));
    EXPECT_EQ(d.status, 4) << d.err;
    EXPECT_EQ(c.status, 4) << c.err;
    EXPECT_EQ(c.out, d.out);
}

// What the library throws at a caller is a std::exception, whatever it is.
TEST(Continuation, EveryThrowIsAStdException) {
    EXPECT_THROW(linearProblem("1+", "0", "0", "0", 0, 1, EndCondition::value(0), EndCondition::value(0)),
                 std::exception);
    EXPECT_THROW(systemProblem({"u = 1"}, {"u = 0"}, {}, {}, 0, 1), std::exception);
    try {
        linearProblem("sin(", "0", "0", "0", 0, 1, EndCondition::value(0), EndCondition::value(0));
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()), "");
    }
    static_assert(std::is_base_of<std::exception, GridOutOfMemory>::value, "");
    static_assert(std::is_base_of<std::exception, RefiningOutOfMemory>::value, "");
}

// Newton's Jacobian follows the parameter a continuation steps: built
// where the parameter was 1, the derivative of k*y is k, not the 1 it
// equalled then. A problem linear in y takes at most 3 iterations a step,
// and Troesch's problem, which has no fold, reaches k = 20.
TEST(Continuation, TheJacobianFollowsTheParameter) {
    Problem linear = nonlinearProblem("k*y", 0, 1, EndCondition::value(0), EndCondition::value(1), "", "", {{"k", 1}});
    Settings s;
    s.points = 31;
    Continuation c = continuation(linear, s, linear.parameter("k"), 1, 3);
    EXPECT_EQ(c.reached, 3);
    for (const ContinuationStep& step : c.steps) EXPECT_LE(step.iterations, 3u) << "k = " << step.value;
    Problem troesch =
        nonlinearProblem("k*sinh(k*y)", 0, 1, EndCondition::value(0), EndCondition::value(1), "", "", {{"k", 1}});
    Continuation t = continuation(troesch, s, troesch.parameter("k"), 1, 20);
    EXPECT_EQ(t.reached, 20);
    EXPECT_FALSE(t.folded);
    EXPECT_EQ(t.result.report.status, Status::solved);
}

TEST(Continuation, ReachesItsEndAndLeavesTheParameterThere) {
    Problem p = bratu();
    Settings s;
    s.points = 2000;
    Continuation c = continuation(p, s, p.parameter("l"), 0.1, 3);
    EXPECT_EQ(c.reached, 3);
    EXPECT_EQ(p.parameter("l")->v, 3);
    EXPECT_GT(c.steps.size(), 2u);
    ASSERT_EQ(c.result.report.status, Status::solved);
    // The lower branch at l = 3 has y(1/2) = 0.6401467 (from the closed form).
    EXPECT_NEAR(c.result.solution(0.5), 0.6401467, 1e-6);
    EXPECT_EQ(p.parameter("nothing"), nullptr);
}

// Under the sanitizers the leak checker stands in for this measure: their
// allocator holds freed memory back.
#ifndef BVP_SANITIZED
TEST(Continuation, ManyInOneProcessKeepTheMemoryOfOne) {
    Problem p = bratu();
    Settings s;
    s.points = 200;
    auto [tenth, last] = residentOver(1000, [&] {
        Continuation c = continuation(p, s, p.parameter("l"), 0.1, 3);
        ASSERT_EQ(c.reached, 3);
    });
    EXPECT_LT(last - tenth, 1 << 20) << "after the 10th " << tenth << " bytes, after the 1000th " << last;

    std::vector<std::pair<std::string, Func*>> params;
    Const* k = nullptr;
    auto formulas = std::make_shared<Formulas>();
    SystemProblem sys;
    {
        Formulas::Scope scope(*formulas);
        k = node<Const>(1);
        params.push_back({"k", k});
        sys = systemProblem({"u'' = -k*exp(u)"}, {"u = 0"}, {"u = 0"}, {}, 0, 1, {}, {}, params);
    }
    auto [sysTenth, sysLast] = residentOver(1000, [&] {
        SystemContinuation c = continuation(sys, s, k, 0.1, 3);
        ASSERT_EQ(c.reached, 3);
    });
    EXPECT_LT(sysLast - sysTenth, 1 << 20) << "after the 10th " << sysTenth << " bytes, after the 1000th " << sysLast;
}
#endif
