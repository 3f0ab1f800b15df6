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

// True once `after` has passed since the first call; counts its calls,
// and keeps when it first said to stop.
struct StopAfter {
    std::chrono::milliseconds after;
    int calls = 0;
    Clock::time_point first{}, stopped{};
    bool said = false;
    std::function<bool()> callback() {
        return [this] {
            if (calls++ == 0) first = Clock::now();
            const bool stop = Clock::now() - first >= after;
            if (stop && !said) stopped = Clock::now(), said = true;
            return stop;
        };
    }
};

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Half a second after the callback first says to stop; the sanitizers
// slow the loops between two polls threefold.
#ifdef BVP_SANITIZED
const double soon = 1.5;
#else
const double soon = 0.5;
#endif

// Runs solve(callback) with a callback that says to stop after 0.2 s:
// the run must end with Status::cancelled soon after it first says so
// (timed from then, so that a machine slow to reach the first poll does
// not count), having asked the callback more than once.
template <class Solve>
void expectStoppedSoon(const char* what, Solve solve) {
    SCOPED_TRACE(what);
    StopAfter stop{std::chrono::milliseconds(200)};
    EXPECT_EQ(solve(stop.callback()), Status::cancelled);
    ASSERT_TRUE(stop.said);
    EXPECT_LT(secondsSince(stop.stopped), soon);
    EXPECT_GT(stop.calls, 1);
}

// Each of these runs for seconds or more when not stopped.
TEST(Cancel, EveryKindOfSolveStopsSoonAfterTheCallback) {
    Settings s;
    s.tol = 1e-12;
    s.order = 2;
    // Order 2 on a uniform grid towards a layer of width 1e-6.
    expectStoppedSoon("scalar", [&](std::function<bool()> cancel) {
        Problem p = linearProblem("1e-6", "1", "0", "0", 0, 1, EndCondition::value(0), EndCondition::value(1));
        Settings t = s;
        t.cancel = std::move(cancel);
        Result r = solve(p, t);
        EXPECT_EQ(r.report.failure, Report::Failure::cancelled);
        return r.report.status;
    });
    // A continuation stops too, not only the step it was in.
    expectStoppedSoon("continuation", [&](std::function<bool()> cancel) {
        Problem p = nonlinearProblem("-l*exp(y)", 0, 1, EndCondition::value(0), EndCondition::value(0), "", "",
                                     {{"l", 0.1}});
        Settings c;
        c.points = 2000000;
        c.cancel = std::move(cancel);
        return continuation(p, c, p.parameter("l"), 0.1, 3.5).result.report.status;
    });
    expectStoppedSoon("system", [&](std::function<bool()> cancel) {
        SystemProblem p = systemProblem({"u'' = -400*u"}, {"u = 0"}, {"u = 1"}, {}, 0, 1);
        Settings t = s;
        t.tol = 1e-13;
        t.maxPoints = 4000000;
        t.cancel = std::move(cancel);
        return solve(p, t).report.status;
    });
    expectStoppedSoon("eigenvalues", [&](std::function<bool()> cancel) {
        EigenProblem p = eigenProblem("1", "0", "1", 0, 1, EndCondition::value(0), EndCondition::value(0), false);
        EigenSettings e;
        e.last = 1999;
        e.cancel = std::move(cancel);
        return eigenvalues(p, e).report.status;
    });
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
