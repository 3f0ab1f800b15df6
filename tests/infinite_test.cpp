// An infinite end: the cut-off grown until the solution stops changing,
// the truncation's share in the estimate, the tolerance met in truth on
// the part solved, and what is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "run.h"
#include "system.h"

using namespace bvp;

// Blasius's f''(0) = 0.332057336215196 on [0, inf), f'(inf) = 1.
TEST(Infinite, BlasiusFromItsConditionAtInfinity) {
    SystemProblem p = systemProblem({"f''' = -f*f''/2"}, {"f = 0", "f' = 0"}, {"f' = 1"}, {}, 0, INFINITY);
    Settings s;
    s.tol = 1e-10;
    s.automatic = true;
    SystemResult r = solve(p, s);
    ASSERT_EQ(r.report.status, Status::solved);
    EXPECT_NEAR(r.solution.y[2][0], 0.332057336215196, 1e-10);
    EXPECT_TRUE(std::isfinite(r.report.cutoff));
    EXPECT_EQ(r.solution.x.back(), r.report.cutoff);
    EXPECT_LE(r.report.truncation, 0.5e-10);
    EXPECT_GE(r.report.cutoffs, 2u);
}

// Falkner-Skan f''' + f f'' + beta (1 - f'^2) = 0 with Blasius's ends:
// beta = 0.5 and Hiemenz's beta = 1, their published f''(0) to 1e-9.
TEST(Infinite, FalknerSkanAndHiemenz) {
    for (auto [beta, wall] : {std::pair<const char*, double>{"0.5", 0.92768003984}, {"1", 1.2325876570}}) {
        SCOPED_TRACE(beta);
        SystemProblem p = systemProblem({std::string("f''' = -f*f'' - ") + beta + "*(1 - f'^2)"}, {"f = 0", "f' = 0"},
                                        {"f' = 1"}, {}, 0, INFINITY);
        Settings s;
        s.tol = 1e-10;
        s.automatic = true;
        SystemResult r = solve(p, s);
        ASSERT_EQ(r.report.status, Status::solved);
        EXPECT_NEAR(r.solution.y[2][0], wall, 1e-9);
    }
}

// Decaying solutions met in truth on the part solved, from either form
// and on both infinite ends: e^-x on [0, inf), e^(-x^2) on (-inf, inf).
TEST(Infinite, DecayingSolutionsMetInTruth) {
    const std::vector<std::vector<std::string>> runs = {
        {"-c", "-1", "--lb", "0", "--rb", "inf", "--lvalue", "1", "--rvalue", "0", "--tol", "1e-8", "--exact",
         "exp(-x)"},
        {"-c", "-1", "-d", "exp(-(x^2))*(4*x^2-3)", "--lb", "-inf", "--rb", "inf", "--lvalue", "0", "--rvalue", "0",
         "--tol", "1e-8", "--exact", "exp(-(x^2))"},
        {"--eq", "u'' = u", "--lb", "0", "--rb", "inf", "--left", "u = 1", "--right", "u = 0", "--tol", "1e-8",
         "--exact", "u = exp(-x)"},
    };
    for (const auto& args : runs) {
        Outcome o = runBvp(with(args, {"--output", "/dev/null"}));
        SCOPED_TRACE(args[1]);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_LE(readReport(o.err).trueError, 1e-8) << o.err;
        EXPECT_NE(o.err.find(" was solved on ["), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("which the estimate includes; the output covers ["), std::string::npos) << o.err;
    }
}

TEST(Infinite, RefusedWhereItCannotBeTaken) {
    const std::vector<Expected> cases = {
        {{"-c", "-1", "--lb", "inf", "--rb", "0", "--lvalue", "1", "--rvalue", "0"}, "",
         "bvp: an infinite end needs --lb below --rb (-inf as lb, inf as rb)\n" + hint, 2},
        {{"-c", "-1", "--lb", "0", "--rb", "inf", "--periodic"}, "", "*--periodic", 2},
    };
    for (const Expected& e : cases) expectRun(e);
}

// Values asked for past the first cut-offs are in the part solved.
TEST(Infinite, AtPointsAnywhereOnTheInfiniteInterval) {
    Outcome o = runBvp({"-c", "-1", "--lb", "0", "--rb", "inf", "--lvalue", "1", "--rvalue", "0", "--tol", "1e-8",
                        "--at", "1,100", "--digits", "12", "--format", "csv"});
    ASSERT_EQ(o.status, 0) << o.err;
    double x1, y1, x2, y2;
    const size_t header = o.out.find("x,y\r\n");
    ASSERT_NE(header, std::string::npos) << o.out;
    ASSERT_EQ(std::sscanf(o.out.c_str() + header, "x,y\r\n%lf,%lf\r\n%lf,%lf", &x1, &y1, &x2, &y2), 4) << o.out;
    EXPECT_NEAR(y1, std::exp(-1.0), 1e-8);
    EXPECT_NEAR(y2, 0, 1e-8);
}

// The part solved is in every format's header, and JSON stays JSON (it
// has no number for infinity): the end is the string "inf".
TEST(Infinite, ThePartSolvedIsInTheOutput) {
    const std::vector<std::string> decay = {"-c", "-1", "--lb", "0", "--rb", "inf", "--lvalue", "1", "--rvalue", "0",
                                            "--tol", "1e-6"};
    Outcome csv = runBvp(with(decay, {"--format", "csv"}));
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out.rfind("# solved on [0, 32] of [0, inf)\r\nx,y\r\n", 0), 0u) << csv.out.substr(0, 80);
    Outcome json = runBvp(with(decay, {"--format", "json"}));
    EXPECT_NE(json.out.find("\"lb\": 0, \"rb\": \"inf\""), std::string::npos) << json.out.substr(0, 200);
    EXPECT_NE(json.out.find("\"solved_on\": [0, 32], \"cutoff_settled\": true,"), std::string::npos);
    Outcome eig = runBvp({"--eig", "2", "-Q", "x^2", "--lb", "-inf", "--rb", "inf", "--format", "csv"});
    ASSERT_EQ(eig.status, 0) << eig.err;
    EXPECT_EQ(eig.out.rfind("# solved on [-", 0), 0u) << eig.out.substr(0, 80);
    EXPECT_NE(eig.out.find("] of (-inf, inf)\nx,y0,y1\n"), std::string::npos) << eig.out.substr(0, 80);
}

// -y'' = lambda y on [0, inf) has no eigenvalue: its values fall with
// every cut-off, and the run says so and fails.
TEST(Infinite, AContinuousSpectrumIsNotMet) {
    Outcome o = runBvp({"--eig", "2", "--lb", "0", "--rb", "inf"});
    EXPECT_EQ(o.status, 4);
    EXPECT_NE(o.err.find("bvp: --eig: [0, inf) could not be cut off within the tolerance: after 20 cut-offs"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("not met for 2 of 2 eigenvalues (index 0, 1): they still changed with the cut-off"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.out.find("not met"), std::string::npos) << o.out;
}
