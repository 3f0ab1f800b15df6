// A caller stops a solve through Settings::cancel: every kind of solve
// ends soon after the callback says so, with a status of its own, and a
// callback that never says so changes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "bvp.h"

using namespace bvp;

namespace {

using Clock = std::chrono::steady_clock;

// True once `after` has passed since the first call; counts its calls.
struct StopAfter {
    std::chrono::milliseconds after;
    int calls = 0;
    Clock::time_point first{};
    std::function<bool()> callback() {
        return [this] {
            if (calls++ == 0) first = Clock::now();
            return Clock::now() - first >= after;
        };
    }
};

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Half a second after the callback's 0.2 s; the sanitizers slow the
// loops between two polls threefold.
#ifdef BVP_SANITIZED
const double soon = 1.7;
#else
const double soon = 0.7;
#endif

// Each of these runs for seconds or more when not stopped.
TEST(Cancel, EveryKindOfSolveStopsSoonAfterTheCallback) {
    const std::chrono::milliseconds after(200);
    Settings s;
    s.tol = 1e-12;
    s.order = 2;
    {
        // Order 2 on a uniform grid towards a layer of width 1e-6.
        Problem p = linearProblem("1e-6", "1", "0", "0", 0, 1, EndCondition::value(0), EndCondition::value(1));
        StopAfter stop{after};
        s.cancel = stop.callback();
        const auto t = Clock::now();
        Result r = solve(p, s);
        EXPECT_EQ(r.report.status, Status::cancelled);
        EXPECT_EQ(r.report.failure, Report::Failure::cancelled);
        EXPECT_LT(secondsSince(t), soon);
        EXPECT_GT(stop.calls, 1);
    }
    {
        // A continuation stops too, not only the step it was in.
        Problem p = nonlinearProblem("-l*exp(y)", 0, 1, EndCondition::value(0), EndCondition::value(0), "", "",
                                     {{"l", 0.1}});
        Settings c;
        c.points = 200000;
        StopAfter stop{after};
        c.cancel = stop.callback();
        const auto t = Clock::now();
        Continuation path = continuation(p, c, p.parameter("l"), 0.1, 3.5);
        EXPECT_EQ(path.result.report.status, Status::cancelled);
        EXPECT_LT(secondsSince(t), soon);
    }
    {
        SystemProblem p = systemProblem({"u'' = -400*u"}, {"u = 0"}, {"u = 1"}, {}, 0, 1);
        Settings t = s;
        t.tol = 1e-13;
        t.maxPoints = 4000000;
        StopAfter stop{after};
        t.cancel = stop.callback();
        const auto start = Clock::now();
        SystemResult r = solve(p, t);
        EXPECT_EQ(r.report.status, Status::cancelled);
        EXPECT_LT(secondsSince(start), soon);
    }
    {
        EigenProblem p = eigenProblem("1", "0", "1", 0, 1, EndCondition::value(0), EndCondition::value(0), false);
        EigenSettings e;
        e.last = 1999;
        StopAfter stop{after};
        e.cancel = stop.callback();
        const auto t = Clock::now();
        EigenResult r = eigenvalues(p, e);
        EXPECT_EQ(r.report.status, Status::cancelled);
        EXPECT_LT(secondsSince(t), soon);
    }
}

TEST(Cancel, ACallbackThatNeverStopsChangesNothing) {
    Problem p = linearProblem("1", "-2/(1+2*x)", "-12/(1+2*x)^2", "(1+3*x)/(1+2*x)**2", 2, 6, EndCondition::value(4),
                              EndCondition::value(8));
    Settings s;
    s.tol = 1e-10;
    s.automatic = true;
    Result plain = solve(p, s);
    s.cancel = [] { return false; };
    Result polled = solve(p, s);
    EXPECT_EQ(polled.report.status, Status::solved);
    EXPECT_EQ(polled.solution.y, plain.solution.y);
}

} // namespace
