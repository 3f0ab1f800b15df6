// Systems and higher-order equations as written: the checks before
// solving (through the binary), manufactured systems of orders 1 to 4
// with closed forms (the order, the tolerance met in truth, the end
// kinds, an unknown constant), damping, a singular system, and the scalar
// forms posed again with --eq.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"
#include "system.h"

using namespace bvp;

namespace {

const std::string usageHint = "Try 'bvp --help' for more information.\n";

std::vector<std::string> beam() {
    return {"--eq", "w'''' = 1", "--left", "w = 0", "--left", "w' = 0", "--right", "w = 0", "--right", "w' = 0",
            "--lb", "0", "--rb", "1"};
}

} // namespace

TEST(System, CheckedBeforeSolving) {
    const std::vector<std::string> ends = {"--lb", "0", "--rb", "1"};
    const std::vector<Expected> cases = {
        // Too few and too many conditions: both counts, and what to do.
        {with({"--eq", "w'''' = 1", "--left", "w = 0", "--left", "w' = 0", "--right", "w = 0"}, ends), "",
         "bvp: the system needs 4 conditions (4 for w'''') but 3 are given (2 with --left, 1 with --right): "
         "give 1 more condition (--left or --right)\n" + usageHint, 2},
        {with({"--eq", "u'' = -k*u", "--unknown", "k=9", "--left", "u = 0", "--right", "u = 0"}, ends), "",
         "bvp: the system needs 3 conditions (2 for u'', 1 for the constant k) but 2 are given (1 with --left, "
         "1 with --right): give 1 more condition (--left or --right); each --unknown needs one of its own\n" +
             usageHint, 2},
        {with({"--eq", "u' = u", "--left", "u = 1", "--right", "u = 2"}, ends), "",
         "bvp: the system needs 1 conditions (1 for u') but 2 are given (1 with --left, 1 with --right): remove 1 "
         "condition, or add an --unknown constant for each extra one\n" + usageHint, 2},
        // Two conditions on one component at one end.
        {with({"--eq", "u'' = 0", "--left", "u = 0", "--left", "2*u = 1"}, ends), "",
         "bvp: --left 'u = 0', '2*u = 1': 2 conditions at lb use only u between them, so they cannot all be "
         "independent; give conditions on other components (or drop one)\n" + usageHint, 2},
        {with({"--eq", "u'' = 0", "--left", "u = 0", "--right", "1 = 1"}, ends), "",
         "bvp: --right '1 = 1': 1 conditions at rb use no unknown at all, so they cannot all be independent; give "
         "conditions on other components (or drop one)\n" + usageHint, 2},
        // Positioned slips.
        {with({"--eq", "u'' = 0", "--eq", " u' = 1", "--left", "u = 0", "--right", "u = 1"}, ends), "",
         "bvp: --eq: the unknown u is named twice: --eq number 1 gives its equation already, at byte 1:\n"
         "   u' = 1\n   ^\n", 2},
        {with({"--eq", "u'' = -u''", "--left", "u = 0", "--right", "u = 1"}, ends), "",
         "bvp: --eq: u'' is past what the formulas may use: u's equation is of order 2, so they may use u up "
         "to u', at byte 7:\n  u'' = -u''\n         ^\n", 2},
        {with({"--eq", "u'' = 0", "--left", "u = 0", "--right", "u' = v'"}, ends), "",
         "bvp: --right: v is not an unknown: it has no equation (--eq \"v'' = FORMULA\"), at byte 5:\n"
         "  u' = v'\n       ^\n", 2},
        {with({"--eq", "u'' = 0", "--left", "u = 0", "--right", "u = 1", "--exact", "v = x"}, ends), "",
         "bvp: --exact: v is not an unknown: it has no equation (--eq \"v'' = FORMULA\"), at byte 0:\n"
         "  v = x\n  ^\n", 2},
        {with({"--eq", "u'' = 0", "--left", "u = 2*x", "--right", "u = 1"}, ends), "",
         "bvp: --left: a condition holds at one end and cannot use x; write the end's value instead, at byte 6:\n"
         "  u = 2*x\n        ^\n", 2},
        {with({"--eq", "u''''' = 0"}, ends), "",
         "bvp: --eq: u''''': an equation gives an unknown's highest derivative, of order 1 to 4 (u' to u''''), "
         "at byte 0:\n  u''''' = 0\n  ^\n", 2},
        // A formula's own error is the parser's, with the caret in the whole text
        // (the end of an expression is said at its start, as the parser says it).
        {with({"--eq", "u'' = 0", "--left", "u = 0", "--right", "u = 1 +"}, ends), "",
         "Unexpexted end of expression at 3\nbvp: --right: the formula has an error at byte 3:\n  u = 1 +\n"
         "     ^\n", 1},
        // The options that belong to the scalar forms or to a system.
        {with({"--eq", "u'' = 0", "--lvalue", "0", "--right", "u = 1"}, ends), "",
         "bvp: --eq takes its conditions as --left and --right formulas (--left \"u = 0\"), not --lvalue, "
         "--lslope, --lrobin or their rb forms\n" + usageHint, 2},
        {{"--left", "u = 0"}, "", "bvp: --left belongs to a system and needs --eq (--eq \"u'' = FORMULA\")\n" + usageHint,
         2},
        {{"--eq", "u'' = 0", "--left", "u = 0", "--right", "u = 1"}, "",
         "bvp: --eq poses a problem of its own, which takes nothing from the built-in one: give --lb and --rb\n" +
             usageHint, 2},
        // Conditions that fix nothing: no unique solution.
        {with({"--eq", "u'' = 0", "--left", "u' = 0", "--right", "u' = 0"}, ends), "",
         "*bvp: the problem as posed has no unique solution", 3},
    };
    for (const Expected& c : cases) expectRun(c);
}

TEST(System, NoVerdictWithoutAUniqueSolution) {
    // u'' = -pi^2 u with u = 0 at both ends is solved by every multiple of
    // sin(pi x): the discrete equations are regular, their solution 0, and
    // only the growth of their inverse under halving shows the problem.
    // u'' = -9.8 u beside it is well-posed and solved.
    const std::vector<std::string> ends = {"--left", "u = 0", "--right", "u = 0", "--lb", "0", "--rb", "1"};
    const std::string growing =
        "*bvp: the problem as posed has no unique solution, or is too close to one that has none: from ";
    const std::vector<Expected> cases = {
        {with({"--eq", "u'' = -(pi^2)*u", "--tol", "1e-8", "--order", "2"}, ends), "", growing, 3},
        {with({"--eq", "u'' = -(pi^2)*u", "--estimate", "--points", "40"}, ends), "", growing, 3},
        // The same as a pair of first-order equations, with a constant that
        // has one more condition.
        {{"--eq", "u' = v", "--eq", "v' = -k*u", "--unknown", "k=1", "--left", "u = 0", "--left", "k = pi^2",
          "--right", "u = 0", "--lb", "0", "--rb", "1", "--tol", "1e-8", "--order", "2"},
         "", growing, 3},
        {with({"--eq", "u'' = -9.8*u", "--tol", "1e-8", "--order", "2"}, ends), "*", "*met with", 0},
        // Every multiple of sin 5 pi x, on an adaptive mesh; cos 5 pi x with slopes.
        {with({"--eq", "u'' = -(25*pi^2)*u", "--mesh", "adaptive"}, ends), "", growing, 3},
        {{"--eq", "u'' = -(25*pi^2)*u + 1", "--left", "u' = 0", "--right", "u' = 0", "--lb", "0", "--rb", "1",
          "--estimate", "--points", "99"},
         "", growing, 3},
        // The even solution of eps y'' - x y' + y = 0 grows as exp(x^2/2eps):
        // at eps = 0.01 the rows fix it only to rounding; at 0.05 it is solved.
        {{"--eq", "y'' = (x*y' - y)/0.01", "--left", "y = 1", "--right", "y = 2", "--lb", "-1", "--rb", "1", "--tol",
          "1e-6", "--order", "2"},
         "", "*bvp: the problem as posed has no unique solution, or is too close to one that has none", 3},
        {{"--eq", "y'' = (x*y' - y)/0.05", "--left", "y = 1", "--right", "y = 2", "--lb", "-1", "--rb", "1", "--tol",
          "1e-6", "--order", "2"},
         "*", "*met with", 0},
        // Both conditions at lb select e^-20x against e^20x: on [0, 1.2] the
        // rows hold it only to about 1e-10 of e^24 times its size. Linear
        // equations take their steps whole, so that this is said, not a
        // failed damping of Newton's method.
        {{"--eq", "u'' = 400*u", "--left", "u = 1", "--left", "u' = -20", "--lb", "0", "--rb", "1.2", "--tol",
          "1e-10", "--order", "6"},
         "", "*bvp: the problem as posed has no unique solution, or is too close to one that has none", 3},
    };
    for (const Expected& c : cases) expectRun(c);
}

TEST(System, OutputHasAColumnForEveryComponent) {
    // The clamped beam's deflection x^2 (1 - x)^2 / 24 is a quartic, which
    // the extrapolated values hold to rounding.
    Outcome r = runBvp(with(beam(), {"--points", "1", "--order", "6", "--digits", "4"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "# w'''' = 1; at x = 0: w = 0, w' = 0; at x = 1: w = 0, w' = 0; 1 interior points; columns: x w w' "
              "w'' w'''\n"
              "0 0.0000 0.0000 0.0833 -0.5000\n"
              "0.5 0.0026 0.0000 -0.0417 0.0000\n"
              "1 0.0000 0.0000 0.0833 0.5000\n");
    Outcome csv = runBvp(with(beam(), {"--points", "1", "--format", "csv"}));
    EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')), "x,w,w',w'',w'''\r");
    Outcome json = runBvp({"--eq", "y'' = -(k - 10*cos(2*x))*y", "--unknown", "k=15", "--left", "y' = 0",
                           "--left", "y = 1", "--right", "y' = 0", "--guess", "y = cos(4*x)", "--lb", "0", "--rb",
                           "pi", "--tol", "1e-10", "--order", "6", "--mesh", "uniform", "--format", "json"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"constants\": {\"k\": {\"value\": 17.0965816843"), std::string::npos) << json.out;
    EXPECT_NE(json.err.find("bvp: k = 17.0965816843"), std::string::npos) << json.err;
    EXPECT_NE(json.out.find("\"eqs\": [\"y'' = -(k - 10*cos(2*x))*y\"]"), std::string::npos);
    EXPECT_NE(json.out.find("\"mesh\": \"uniform\""), std::string::npos);
    // An adaptive mesh is said in both.
    Outcome table = runBvp(with(beam(), {"--mesh", "adaptive"})),
            adaptive = runBvp(with(beam(), {"--mesh", "adaptive", "--format", "json"}));
    EXPECT_NE(table.out.find("interior points of an adaptive mesh; columns: x w w' w'' w'''\n"), std::string::npos)
        << table.out.substr(0, 200);
    EXPECT_NE(adaptive.out.find("\"mesh\": \"adaptive\""), std::string::npos);
}

namespace {

struct Manufactured {
    const char* title;
    std::vector<std::string> eqs, left, right;
    std::vector<SystemConstant> constants;
    std::vector<std::string> exact, guess;
    double constant;  // the exact constant, when there is one
};

double trueError(const Manufactured& m, unsigned points, int order, double tol, unsigned* at = nullptr,
                 bool adaptive = false) {
    SystemProblem p = systemProblem(m.eqs, m.left, m.right, m.constants, 0, 1, m.guess, m.exact);
    Settings s;
    s.points = points;
    s.order = order;
    s.tol = tol;
    s.adaptive = adaptive;
    SystemResult r = solve(p, s);
    EXPECT_EQ(r.report.status, Status::solved);
    if (at) *at = r.solution.values.points();
    double e = r.report.worstTrueError;
    for (size_t k = 0; k < r.solution.constants.size(); ++k)
        e = std::fmax(e, std::fabs(r.solution.constants[k] - m.constant));
    return e;
}

} // namespace

TEST(System, ManufacturedOfEveryOrderAndEndKind) {
    const double pi = 3.141592653589793;
    const std::vector<Manufactured> cases = {
        {"order 1, one value", {"u' = -2*x*u"}, {"u = 1"}, {}, {}, {"u = exp(-(x^2))"}, {}, 0},
        // A pair coupled both ways: values at lb, a slope and a Robin
        // condition at rb, the other unknown's derivative in a condition.
        {"coupled pair", {"u'' = v", "v'' = u"}, {"u = 1", "v + u' = 2"}, {"v' = e", "u + u' = 2*e"}, {},
         {"u = exp(x)", "v = exp(x)"}, {}, 0},
        {"order 3", {"u''' = -u'"}, {"u = 0", "u' = 1"}, {"u = sin 1"}, {}, {"u = sin(x)"}, {}, 0},
        // Nonlinear in the unknown, with a condition on w''.
        {"order 4, nonlinear", {"w'''' = 24 + w^2 - (x^2*(1-x)^2)^2"}, {"w = 0", "w' = 0"}, {"w = 0", "w'' = 2"}, {},
         {"w = x^2*(1-x)^2"}, {}, 0},
        // A nonlinear condition and an unknown constant: the eigenvalue pi^2.
        {"eigenvalue", {"u'' = -k*u"}, {"u = 0", "u'*u' = 1"}, {"u = 0"}, {{"k", 8}},
         {"u = sin(pi*x)/pi"}, {"u = x*(1-x)"}, pi * pi},
    };
    for (const Manufactured& m : cases) {
        SCOPED_TRACE(m.title);
        // The trapezoidal scheme's error falls fourfold a halving.
        double e1 = trueError(m, 19, 2, 0), e2 = trueError(m, 39, 2, 0), e3 = trueError(m, 79, 2, 0);
        EXPECT_NEAR(std::log2(e1 / e2), 2, 0.15);
        EXPECT_NEAR(std::log2(e2 / e3), 2, 0.15);
        // And the tolerance is met in truth, at order 2 and extrapolated.
        EXPECT_LE(trueError(m, 4, 2, 1e-6), 1e-6);
        EXPECT_LE(trueError(m, 4, 6, 1e-11), 1e-11);
        // On an adaptive mesh too.
        EXPECT_LE(trueError(m, 4, 2, 1e-6, nullptr, true), 1e-6);
        EXPECT_LE(trueError(m, 4, 6, 1e-11, nullptr, true), 1e-11);
        // The order observed on a grid, its halving and theirs is the
        // scheme's, plain and extrapolated.
        for (int order : {2, 4}) {
            SystemProblem p = systemProblem(m.eqs, m.left, m.right, m.constants, 0, 1, m.guess, m.exact);
            Settings s;
            s.points = 39;
            s.order = order;
            s.estimate = true;
            const Report rep = solve(p, s).report;
            EXPECT_EQ(rep.noOrder, NoOrder::known) << "order " << order;
            EXPECT_NEAR(rep.order, order, 0.3) << "order " << order;
        }
    }
}

TEST(System, AnAdaptiveMeshPlacesItsNodesInALayer) {
    // exp(-1000 x), and its slope, fall by e across 1e-3: a uniform grid
    // needs some 10^4 points to meet 1e-8 at order 6, the mesh a few hundred
    // that it puts near x = 0. A coupled pair with the layer in one unknown
    // and the other smooth, at order 4.
    const std::vector<Manufactured> cases = {
        {"layer", {"u'' = 1e6*u"}, {"u = 1"}, {"u = 0"}, {}, {"u = exp(-1000*x)"}, {}, 0},
        {"layer in a pair", {"u'' = 1e6*u + v - x", "v' = 1"}, {"u = 1", "v = 0"}, {"u = 0"}, {},
         {"u = exp(-1000*x)", "v = x"}, {}, 0},
    };
    for (const Manufactured& m : cases) {
        SCOPED_TRACE(m.title);
        for (int order : {4, 6}) {
            unsigned points = 0;
            EXPECT_LE(trueError(m, 4, order, 1e-8, &points, true), 1e-8);
            EXPECT_LT(points, 2000u);
            // Its nodes crowd into the layer: half of them within 1/20 of
            // the interval.
            SystemProblem p = systemProblem(m.eqs, m.left, m.right, {}, 0, 1, {}, m.exact);
            Settings s;
            s.tol = 1e-8;
            s.order = order;
            s.adaptive = true;
            SystemResult r = solve(p, s);
            ASSERT_EQ(r.report.status, Status::solved);
            size_t near = 0;
            for (double x : r.solution.x) near += x < 0.05;
            EXPECT_GT(2 * near, r.solution.x.size());
        }
    }
}

// A bump 1e-3 wide at x = 3/128 lies between the nodes of the first mesh
// (steps of 1/32) and of its halving, which both see u = 0 and agree to
// rounding; only the halving's own halving has a node on it. A mesh that
// meets the tolerance is taken only once its halving meets it too, and the
// rate from the halving to its own halving, which sees the bump, is the
// first mesh's estimate: the refinement goes on to the bump and meets the
// tolerance in truth (u(3/128) = -0.0400682492 from order 8 on 8191
// points, estimated to 4e-15).
TEST(System, AnAdaptiveMeshIsMetOnlyWhenItsHalvingMeetsItToo) {
    Outcome r = runBvp({"--eq", "u'' = 1e3*exp(-1e6*(x-0.0234375)^2)", "--left", "u = 0", "--right", "u = 0", "--lb",
                        "0", "--rb", "1", "--tol", "1e-6", "--mesh", "adaptive", "--order", "2", "--points", "31",
                        "--at", "0.0234375", "--digits", "10"});
    ASSERT_EQ(r.status, 0) << r.err;
    double x = NAN, u = NAN;
    ASSERT_EQ(std::sscanf(r.out.substr(r.out.find('\n') + 1).c_str(), "%lf %lf", &x, &u), 2) << r.out;
    EXPECT_NEAR(u, -0.0400682492, 1e-6) << r.out;
}

TEST(System, RoundingGrowsAsThePointsNotTheirSquare) {
    // The first-order rows lose about epsilon a row to rounding, so their
    // solution's rounding grows as the points: 1e8 sin x to 1e-10 of its
    // size takes some 10^5 points at order 2, where a rounding that grew as
    // their square would leave about 1e-2 of it and stop the refinement.
    Outcome r = runBvp({"--eq", "u'' = -u", "--left", "u = 0", "--right", "u' = 1e8*cos(1)", "--lb", "0", "--rb",
                        "1", "--rtol", "1e-10", "--order", "2", "--exact", "u = 1e8*sin(x)"});
    ASSERT_EQ(r.status, 0) << r.err;
    Figures f = readReport(r.err);
    EXPECT_LE(f.trueError, 1e-10 * 1e8 * std::sin(1.0));
}

TEST(System, BlasiusNeedsDampingFromItsDefaultStart) {
    // From f = f' = f'' = 0 the full Newton step overshoots (the natural
    // test halves it); f''(0) is known to 12 digits.
    SystemProblem p = systemProblem({"f''' = -f*f''/2"}, {"f = 0", "f' = 0"}, {"f' = 1"}, {}, 0, 15);
    Settings s;
    s.tol = 1e-11;
    s.order = 6;
    SystemResult r = solve(p, s);
    ASSERT_EQ(r.report.status, Status::solved);
    EXPECT_NEAR(r.solution.y[2][0], 0.332057336215, 1e-11);
    // The first grid took more steps than Newton's method takes from a close start.
    ASSERT_FALSE(r.report.grids.empty());
    EXPECT_GT(r.report.grids.front().second.iterations, 5u);
}

TEST(System, ACoarseGridStartsFromAFinerOneThatConverges) {
    // eps y'' + y'^2 = 1 with y = 1 + eps ln cosh((x - 0.745)/eps), eps = 0.01:
    // from the straight line Newton's method fails on 31 and 63 points, which
    // cannot show the corner, and converges on 127; the coarse grids start
    // from that one, on a uniform grid and on an adaptive mesh.
    const double eps = 0.01;
    auto exact = [&](double x) { return 1 + eps * std::log(std::cosh((x - 0.745) / eps)); };
    for (bool adaptive : {false, true}) {
        SCOPED_TRACE(adaptive ? "adaptive" : "uniform");
        char left[64], right[64];
        std::snprintf(left, sizeof left, "y = %.17g", exact(0));
        std::snprintf(right, sizeof right, "y = %.17g", exact(1));
        SystemProblem p = systemProblem({"y'' = (1 - y'^2)/0.01"}, {left}, {right}, {}, 0, 1, {},
                                        {"y = 1 + 0.01*ln(cosh((x - 0.745)/0.01))"});
        Settings s;
        s.tol = 1e-8;
        s.order = 6;
        s.adaptive = adaptive;
        SystemResult r = solve(p, s);
        ASSERT_EQ(r.report.status, Status::solved);
        EXPECT_LE(r.report.worstTrueError, 1e-8);
        // The uniform ladder's log has the grid that failed first.
        ASSERT_FALSE(r.report.grids.empty());
        if (!adaptive) {
            EXPECT_NE(r.report.grids.front().second.how, NewtonEnd::converged);
        }
    }
}

TEST(System, ContinuationReachesWhatNewtonAloneDoesNot) {
    // Troesch's y'' = k sinh(k y) at k = 20: from the straight line Newton's
    // method fails; from the solutions at smaller k it converges. Its first
    // integral y'^2/2 - cosh(k y) is the same at both ends.
    const std::vector<std::string> troesch = {"--eq", "y'' = k*sinh(k*y)", "--left", "y = 0", "--right", "y = 1",
                                              "--lb", "0", "--rb", "1", "--tol", "1e-8", "--order", "6", "--mesh",
                                              "adaptive", "--format", "csv"};
    EXPECT_EQ(runBvp(with(troesch, {"--param", "k=20"})).status, 6);
    Outcome r = runBvp(with(troesch, {"--continue", "k=1:20", "--verbose"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("bvp: continuation: k = 20 solved"), std::string::npos);
    std::vector<std::vector<double>> rows;
    for (size_t at = r.out.find('\n') + 1; at < r.out.size(); at = r.out.find('\n', at) + 1) {
        double x, y, yp;
        ASSERT_EQ(std::sscanf(r.out.c_str() + at, "%lf,%lf,%lf", &x, &y, &yp), 3);
        rows.push_back({x, y, yp});
    }
    ASSERT_GT(rows.size(), 2u);
    double first = rows.front()[2] * rows.front()[2] / 2 - 1,
           last = rows.back()[2] * rows.back()[2] / 2 - std::cosh(20.0);
    EXPECT_NEAR(first, last, 1e-8 * std::cosh(20.0));
    EXPECT_EQ(rows.back()[0], 1);
    // A linear system needs no path: it is solved at the end value alone.
    Outcome linear = runBvp({"--eq", "u'' = -k*u", "--left", "u = 0", "--right", "u = 1", "--lb", "0", "--rb", "1",
                             "--continue", "k=1:2", "--verbose", "--points", "7"});
    ASSERT_EQ(linear.status, 0) << linear.err;
    EXPECT_NE(linear.err.find("bvp: continuation: k = 2 solved"), std::string::npos);
    EXPECT_EQ(linear.err.find("k = 1 solved"), std::string::npos);
    EXPECT_NE(linear.out.find("; k = 2;"), std::string::npos) << linear.out;
}

TEST(System, ScalarProblemsPosedWithEqAgreeWithF) {
    struct Case {
        std::vector<std::string> f, eq;
    } cases[] = {
        {{"-f", "-1*exp y", "--lvalue", "0", "--rvalue", "0"}, {"--eq", "y'' = -exp(y)", "--left", "y = 0", "--right", "y = 0"}},
        {{"-f", "5*sinh(5*y)", "--lvalue", "0", "--rvalue", "1"},
         {"--eq", "y'' = 5*sinh(5*y)", "--left", "y = 0", "--right", "y = 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.eq[1]);
        const std::vector<std::string> common = {"--lb", "0", "--rb", "1", "--points", "9", "--tol", "1e-9",
                                                 "--order", "6", "--mesh", "uniform", "--format", "csv", "--digits",
                                                 "12"};
        Outcome f = runBvp(with(c.f, with(common, {"--points", "19"}))), eq = runBvp(with(c.eq, common));
        ASSERT_EQ(f.status, 0) << f.err;
        ASSERT_EQ(eq.status, 0) << eq.err;
        // y at x = 0.5, which both grids have: within the two estimates.
        auto middle = [](const std::string& out) {
            size_t row = out.find("\n0.5,");
            return std::stod(out.substr(row + 5));
        };
        EXPECT_NEAR(middle(f.out), middle(eq.out), 2e-9);
    }
}

namespace {

// The line format of a system gives every column a line, as the table's
// columns run: u, u', v, v'.
// --at gives every component at those points, between the nodes by its
// interpolant, in every format; the figures stay the nodes'. --derivative
// gives each unknown's highest derivative too.
TEST(System, AtPointsGiveEveryComponentThere) {
    const std::vector<std::string> sine = {"--eq", "u'' = -u", "--left", "u = 0", "--right", "u = 1", "--lb", "0",
                                           "--rb", "1", "--at", "0.5,0.25"};
    Outcome csv = runBvp(with(sine, {"--format", "csv"}));
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out, "x,u,u'\r\n0.5,0.5692395891171572,1.0461016101712208\r\n"
                       "0.25,0.29379989465500184,1.1541332747825825\r\n");
    Outcome table = runBvp(with(sine, {"--tol", "1e-8", "--format", "table"}));
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find(", interpolated at the --at points; columns: x u u'\n0.5 0.569746963 1.042914823\n"),
              std::string::npos)
        << table.out;
    // --derivative adds each unknown's highest derivative, from its equation.
    Outcome second = runBvp(with(sine, {"--tol", "1e-8", "--format", "table", "--derivative"}));
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("columns: x u u' u''\n0.5 0.569746963 1.042914823 -0.569746963\n"), std::string::npos)
        << second.out;
    Outcome nodes = runBvp({"--eq", "u' = -2*x*u", "--left", "u = 1", "--lb", "0", "--rb", "1", "--points", "1",
                            "--derivative", "--format", "csv"});
    EXPECT_EQ(nodes.out.substr(0, 8), "x,u,u'\r\n") << nodes.out;
    // Within the tolerance of u = sin x / sin 1 there.
    std::istringstream rows(table.out.substr(table.out.find('\n') + 1));
    double x, u, du;
    while (rows >> x >> u >> du) {
        EXPECT_NEAR(u, std::sin(x) / std::sin(1.0), 1e-8);
        EXPECT_NEAR(du, std::cos(x) / std::sin(1.0), 1e-6);
    }
}

// A system's texts get the hints and the warning that -a to -f get: a
// function run together with its operand, and a signed operand raised to
// a power on either side of an '='.
TEST(System, TextsGetTheFormulasHintsAndWarnings) {
    Outcome r = runBvp({"--eq", "u'' = sinx", "--left", "u = 0", "--right", "u = 1", "--lb", "0", "--rb", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bvp: hint: a function and its operand need a blank or brackets: sin x or sin(x)\n"),
              std::string::npos)
        << r.err;
    r = runBvp({"--eq", "u'' = -x^2", "--left", "-u^2 = 0", "--right", "u = 1", "--lb", "0", "--rb", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("bvp: warning: --eq: the sign at byte 6 belongs to its operand, so the power is of -x"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("bvp: warning: --left: the sign at byte 0 belongs to its operand, so the power is of -u"),
              std::string::npos)
        << r.err;
    // y is no name of a system's: no hint about -f.
    r = runBvp({"--eq", "u'' = y", "--left", "u = 0", "--right", "u = 1", "--lb", "0", "--rb", "1"});
    EXPECT_EQ(r.err.find("hint"), std::string::npos) << r.err;
}

TEST(System, TheLineFormatHasALineForEveryColumn) {
    Outcome r = runBvp({"--eq", "u'' = v", "--eq", "v'' = u", "--left", "u = 1", "--left", "v = 1", "--right",
                        "u = exp(1)", "--right", "v = exp(1)", "--lb", "0", "--rb", "1", "--points", "3",
                        "--format", "line"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "1.000, 1.283, 1.647, 2.115, 2.718\n0.988, 1.273, 1.639, 2.110, 2.714\n"
              "1.000, 1.283, 1.647, 2.115, 2.718\n0.988, 1.273, 1.639, 2.110, 2.714\n");
}

} // namespace

// A tolerance alone chooses the order and the mesh for a system as for one
// equation: each meets it in truth, with what the verbose line says was
// chosen, on few points.
TEST(System, AToleranceAloneChoosesTheOrderAndTheMeshAndMeetsItInTruth) {
    // Bratu's u'' + e^u = 0: u = -2 ln(cosh((x - 1/2) t/2) / cosh(t/4)), t = sqrt(2) cosh(t/4).
    double t = 1;
    for (int k = 0; k < 100; ++k) t = std::sqrt(2.0) * std::cosh(t / 4);
    char theta[32];
    std::snprintf(theta, sizeof theta, "%.17g", t);
    const std::string bratu = "u = -2*ln(cosh((x-0.5)*" + std::string(theta) + "/2)/cosh(" + theta + "/4))";
    const std::vector<std::string> unit = {"--lb", "0", "--rb", "1"};
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* tol;
        const char* chose;
        unsigned mostPoints;
    } cases[] = {
        {"beam", with(beam(), {"--exact", "w = x^2*(1-x)^2/24"}), "1e-10",
         "chose order 6 on an adaptive mesh: the eigenvalues of the equations' Jacobian along Newton's start set "
         "no scale of their own",
         100},
        {"coupled pair", with({"--eq", "u'' = v", "--eq", "v'' = u", "--left", "u = 0", "--left", "v = 0", "--right",
                               "u = sinh(1)+sin(1)", "--right", "v = sinh(1)-sin(1)", "--exact", "u = sinh(x)+sin(x)",
                               "--exact", "v = sinh(x)-sin(x)"},
                              unit),
         "1e-10", "chose order 6 on an adaptive mesh", 100},
        {"Bratu", with({"--eq", "u'' = -exp(u)", "--left", "u = 0", "--right", "u = 0", "--exact", bratu}, unit),
         "1e-8", "chose order 4 on an adaptive mesh", 100},
        {"reaction layer", with({"--eq", "u'' = 1e6*u", "--left", "u = 1", "--right", "u = 0", "--exact",
                                 "u = exp(-1000*x)"},
                                unit),
         "1e-8", "chose order 8 on an adaptive mesh: the eigenvalues of the equations' Jacobian along Newton's "
                 "start set a scale of 0.001, 0.001 of the interval: a layer",
         1000},
        {"convection layer", with({"--eq", "y'' = (1 - y')/1e-4", "--left", "y = 0", "--right", "y = 0", "--exact",
                                   "y = x-(1-exp(-x/1e-4))/(1-exp(-1/1e-4))"},
                                  unit),
         "1e-8", "set a scale of 0.0001, 0.0001 of the interval: a layer", 1000},
        {"oscillation", {"--eq", "y'' = -400*y", "--left", "y = 0", "--right", "y = 1", "--lb", "0", "--rb", "10",
                         "--exact", "y = sin(20*x)/sin(200)"},
         "1e-6", "chose order 8 on a uniform grid: the eigenvalues of the equations' Jacobian along Newton's start "
                 "set a wavelength of 0.314 (32 over the interval) throughout",
         10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome r = runBvp(with(c.args, {"--tol", c.tol, "--verbose"}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.chose), std::string::npos) << r.err;
        Figures f = readReport(r.err);
        EXPECT_LE(f.trueError, std::atof(c.tol)) << r.err;
        EXPECT_LE(f.tolPoints, c.mostPoints) << r.err;
    }
}

// What the first choice cannot meet is tried on the other mesh, and where
// the limit stopped both, a larger --max-points is named; --order or --mesh
// given are done as given, with no choice made.
TEST(System, AToleranceAloneFallsBackAndWhatIsGivenIsDoneAsGiven) {
    const std::vector<std::string> layer = {"--eq", "u'' = 1e6*u", "--left", "u = 1", "--right", "u = 0",
                                            "--lb", "0", "--rb", "1", "--tol", "1e-8", "--verbose"};
    Outcome few = runBvp(with(layer, {"--max-points", "200"}));
    EXPECT_EQ(few.status, 4);
    EXPECT_NE(few.err.find("bvp: order 4 on an adaptive mesh did not meet --tol 1e-08 (the next grid would pass "
                           "--max-points; estimated error"),
              std::string::npos)
        << few.err;
    const std::string last = "bvp: --tol 1e-08 is met by none of the methods tried, order 4 on an adaptive mesh (the "
                             "next grid would pass --max-points) and order 4 on a uniform grid (the next grid would "
                             "pass --max-points); printed order 4 on an adaptive mesh; a larger --max-points may "
                             "meet it\n";
    ASSERT_GE(few.err.size(), last.size());
    EXPECT_EQ(few.err.substr(few.err.size() - last.size()), last);
    // The beam's quartic at order 2 on a uniform grid or an adaptive mesh:
    // the second differences' error, refined as asked; one of the two
    // given, the other is chosen and the given one kept.
    const struct {
        std::vector<std::string> given;
        const char* chose;  // "" for no choice
        const char* met;
    } given[] = {
        {{"--order", "2", "--mesh", "uniform"}, "", "bvp: --tol 1e-06 met with 1023 points: estimated error"},
        {{"--order", "2", "--mesh", "adaptive"}, "", "bvp: --tol 1e-06 met with 408 points on an adaptive mesh"},
        {{"--order", "8", "--mesh", "uniform"}, "", "bvp: --tol 1e-06 met with 63 points: estimated error 0.000e+00 (order 8)"},
        {{"--order", "2"}, "bvp: --tol 1e-06 with --order 2 chose an adaptive mesh: ",
         "bvp: --tol 1e-06 met with 408 points on an adaptive mesh"},
        {{"--mesh", "uniform"}, "bvp: --tol 1e-06 with --mesh uniform chose order 8: ",
         "bvp: --tol 1e-06 met with 63 points: estimated error 0.000e+00 (order 8)"},
    };
    for (const auto& g : given) {
        SCOPED_TRACE(g.given[1]);
        Outcome r = runBvp(with(with(beam(), {"--tol", "1e-6", "--verbose"}), g.given));
        EXPECT_EQ(r.status, 0) << r.err;
        if (*g.chose) EXPECT_NE(r.err.find(g.chose), std::string::npos) << r.err;
        else EXPECT_EQ(r.err.find("chose"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(g.met), std::string::npos) << r.err;
    }
}

// A tolerance holds at the --at points in truth for a system too, the
// cubic Hermite's own error included: u'' = -u, whose nodes met 1e-10 on
// 31 points while u at 0.7 was 1.1e-8 off.
TEST(System, AToleranceHoldsAtTheAtPoints) {
    for (const char* tol : {"1e-8", "1e-10", "1e-12"}) {
        SCOPED_TRACE(tol);
        Outcome r = runBvp({"--eq", "u'' = -u", "--left", "u = 0", "--right", "u = 1", "--lb", "0", "--rb", "1.5",
                            "--tol", tol, "--at", "0.3,0.7,1.2", "--format", "csv"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("bvp: at the --at points the estimated error is at most"), std::string::npos) << r.err;
        std::istringstream rows(r.out);
        std::string line;
        std::getline(rows, line);
        int n = 0;
        for (double x, u, du; std::getline(rows, line); ++n) {
            ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf", &x, &u, &du), 3) << line;
            EXPECT_LE(std::fabs(u - std::sin(x) / std::sin(1.5)), std::atof(tol)) << x;
        }
        EXPECT_EQ(n, 3);
    }
}

// A hanging chain of length 3 between (-1, 0) and (1, 0): from the
// straight guess the length condition cannot see the shape, which is the
// guess's fault, not the problem's (it was called a problem without a
// unique solution); from a curved one, a sinh(1/a) = 1.5.
TEST(System, ASingularJacobianAtTheGuessesIsTheirs) {
    const std::vector<std::string> chain = {"--eq", "y'' = sqrt(1+y'^2)/a", "--eq", "s' = sqrt(1+y'^2)", "--unknown",
                                            "a=1", "--left", "y = 0", "--left", "s = 0", "--right", "y = 0",
                                            "--right", "s = 3", "--lb", "-1", "--rb", "1", "--tol", "1e-8"};
    Outcome straight = runBvp(chain);
    EXPECT_EQ(straight.status, 6);
    EXPECT_NE(straight.err.find("the Jacobian at the guesses is singular"), std::string::npos) << straight.err;
    EXPECT_EQ(straight.err.find("no unique solution"), std::string::npos) << straight.err;
    Outcome curved = runBvp(with(chain, {"--guess", "y = x^2 - 1", "--guess", "s = 1.5*(x+1)"}));
    ASSERT_EQ(curved.status, 0) << curved.err;
    const size_t at = curved.err.find("bvp: a = ");
    ASSERT_NE(at, std::string::npos) << curved.err;
    const double a = std::atof(curved.err.c_str() + at + 9);
    EXPECT_NEAR(a * std::sinh(1 / a), 1.5, 1e-7);
}

// A system whose equations are not finite at an end from the start says
// so, where it said to try another --guess; off the end it is solved.
TEST(System, AnEndWhereTheEquationsAreNotFiniteIsSaid) {
    const std::vector<std::string> ball = {"--eq", "u'' = -2/x*u' - u", "--left", "u' = 0", "--right", "u = 0.5",
                                           "--rb", "1", "--tol", "1e-6"};
    Outcome r = runBvp(with(ball, {"--lb", "0"}));
    EXPECT_EQ(r.status, 6);
    EXPECT_NE(r.err.find("the equations are not finite at the end x = 0 from the start"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("try another --guess"), std::string::npos) << r.err;
    EXPECT_EQ(runBvp(with(ball, {"--lb", "0.001"})).status, 0);
}

// A refinement's first grid of 31 points is lowered where --max-points
// cannot hold its halvings and estimate, for the order asked or chosen:
// the tolerance is not met, with the solution that fits, and nothing fails.
TEST(System, ARefinementStartsBelow31PointsWhereMaxPointsCannotHoldIt) {
    const struct {
        std::vector<std::string> args;
        const char* printed;
    } cases[] = {
        {{"--order", "2", "--max-points", "63"}, "not met within 63 points: printed the solution with the smallest "
                                                 "estimated error, on 31 points"},
        {{"--order", "2", "--max-points", "62"}, "not met within 62 points: printed the solution with the smallest "
                                                 "estimated error, on 15 points"},
        {{"--order", "8", "--mesh", "uniform", "--max-points", "200"}, "on 7 points"},
        {{"--max-points", "40"}, "not met within 40 points"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 1]);
        Outcome r = runBvp(with(with(beam(), {"--tol", "1e-8"}), c.args));
        EXPECT_EQ(r.status, 4) << r.err;
        EXPECT_NE(r.err.find(c.printed), std::string::npos) << r.err;
    }
}

// Between the nodes every component is the quintic Hermite of its value
// and its first two derivatives (the one after it, the equation, and the
// equation's derivative along the solution): its error falls as h^6, so
// on 63 intervals of order 8 the midpoints hold the nodes' accuracy, where
// a cubic's h^4 would leave 1e-10; and the estimate there is not below it.
TEST(System, ValuesBetweenTheNodesHoldTheNodesAccuracy) {
    SystemProblem p = systemProblem({"u'' = -u"}, {"u = 0"}, {"u = 1"}, {}, 0, 1, {}, {"u = sin(x)/sin(1)"});
    Settings s;
    s.order = 8;
    s.points = 62;
    s.estimate = true;
    SystemResult r = solve(p, s);
    ASSERT_EQ(r.report.status, Status::solved);
    const SystemSolution& sol = r.solution;
    double worst[2] = {0, 0};
    for (size_t i = 0; i + 1 < sol.x.size(); ++i) {
        const double t = (sol.x[i] + sol.x[i + 1]) / 2;
        const double exact[2] = {std::sin(t) / std::sin(1), std::cos(t) / std::sin(1)};
        for (size_t c = 0; c < 2; ++c) {
            const double e = std::fabs(sol.at(c, t) - exact[c]);
            worst[c] = std::fmax(worst[c], e);
            EXPECT_GE(estimateAt(r, c, t), e) << c << " at " << t;
        }
    }
    EXPECT_LT(worst[0], 1e-12);
    EXPECT_LT(worst[1], 1e-12);
}
