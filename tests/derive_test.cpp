// Derivative graphs against the exact derivatives of every node class, at
// ordinary points and at the edges of the functions' domains, walked by calc
// and evaluated by the flat program alike.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "derive.h"
#include "parser.h"
#include "tape.h"

using namespace bvp;
using namespace bvp::detail;

namespace {

// Each row of the table is checked in two stages. The test parses the formula, builds the
// derivative graph once and walks it with calc at each point, where the closed form in exact
// judges the result. The same graph then runs as a Tape, and the walked value judges that one,
// down to the sign of zero.
struct Case {
    const char* formula;  // in x, y and dy
    const char* by;       // "y" or "dy"
    std::function<double(double x, double y, double dy)> exact;
    // Give all three numbers even where the formula ignores some: the test reads p[0] to p[2]
    // without checking the size.
    std::vector<std::vector<double>> at;  // {x, y, dy} points
};

const double pi = std::acos(-1.0);
const double inf = INFINITY;

// Keep this table below pi, which its points read while it is being initialised. Edge points are
// deliberate: sqrt y at 0 wants +inf, x/y at (3, 0) wants -inf and exp y at 800 overflows to +inf,
// while y^2 at 0 must give a plain 0 and not NaN. At pi / 2 the cosine of the rounded argument is
// tiny but not zero, so tg y wants a huge finite number.
const Case cases[] = {
    {"2.5", "y", [](double, double, double) { return 0.0; }, {{1, 2, 3}}},
    {"x", "y", [](double, double, double) { return 0.0; }, {{1, 2, 3}}},
    {"y", "y", [](double, double, double) { return 1.0; }, {{1, 2, 3}}},
    {"y", "dy", [](double, double, double) { return 0.0; }, {{1, 2, 3}}},
    {"dy", "dy", [](double, double, double) { return 1.0; }, {{1, 2, 3}}},
    {"-y", "y", [](double, double, double) { return -1.0; }, {{0, 0, 0}}},
    // abs has no derivative at 0; the graph gives 0 there, so that Newton's
    // Jacobian stays finite.
    {"abs y", "y", [](double, double y, double) { return y > 0 ? 1.0 : y < 0 ? -1.0 : 0.0; },
     {{0, -2, 0}, {0, 0, 0}, {0, 3, 0}}},
    {"sqrt y", "y", [](double, double y, double) { return 0.5 / std::sqrt(y); },
     {{0, 4, 0}, {0, 0, 0}, {0, 1e-300, 0}}},
    {"sin y", "y", [](double, double y, double) { return std::cos(y); }, {{0, 0, 0}, {0, 1, 0}, {0, pi, 0}}},
    {"cos y", "y", [](double, double y, double) { return -std::sin(y); }, {{0, 0, 0}, {0, 1, 0}}},
    {"tg y", "y", [](double, double y, double) { return 1 / (std::cos(y) * std::cos(y)); },
     {{0, 0, 0}, {0, 1, 0}, {0, pi / 2, 0}}},
    {"ctg y", "y", [](double, double y, double) { return y == 0 ? -inf : -1 / (std::sin(y) * std::sin(y)); },
     {{0, 1, 0}, {0, 0, 0}}},
    {"ln y", "y", [](double, double y, double) { return 1 / y; }, {{0, 2, 0}, {0, 0, 0}}},
    {"exp y", "y", [](double, double y, double) { return std::exp(y); }, {{0, 0, 0}, {0, 2, 0}, {0, 800, 0}}},
    {"x+y", "y", [](double, double, double) { return 1.0; }, {{1, 2, 0}}},
    {"x-y", "y", [](double, double, double) { return -1.0; }, {{1, 2, 0}}},
    {"x*y", "y", [](double x, double, double) { return x; }, {{3, 2, 0}}},
    {"y*y", "y", [](double, double y, double) { return 2 * y; }, {{0, -3, 0}}},
    {"x/y", "y", [](double x, double y, double) { return -x / (y * y); }, {{3, 2, 0}, {3, 0, 0}}},
    {"y/x", "y", [](double x, double, double) { return 1 / x; }, {{4, 2, 0}}},
    {"y^2", "y", [](double, double y, double) { return 2 * y; }, {{0, -3, 0}, {0, 0, 0}}},
    {"y^3", "y", [](double, double y, double) { return 3 * y * y; }, {{0, -2, 0}, {0, 0, 0}}},
    {"y^0.5", "y", [](double, double y, double) { return 0.5 / std::sqrt(y); }, {{0, 4, 0}, {0, 0, 0}}},
    {"2^y", "y", [](double, double y, double) { return std::pow(2, y) * std::log(2.0); }, {{0, 3, 0}}},
    {"y^y", "y", [](double, double y, double) { return std::pow(y, y) * (std::log(y) + 1); },
     {{0, 1, 0}, {0, 2.5, 0}}},
    {"sin(y^2)", "y", [](double, double y, double) { return 2 * y * std::cos(y * y); }, {{0, 1.5, 0}}},
    {"exp(sin y)", "y", [](double, double y, double) { return std::cos(y) * std::exp(std::sin(y)); },
     {{0, 0.7, 0}}},
    {"y*dy^2-x*dy", "dy", [](double x, double y, double dy) { return 2 * y * dy - x; }, {{2, 3, 5}}},
    {"exp(-y)*dy", "y", [](double, double y, double dy) { return -std::exp(-y) * dy; }, {{0, 1, 2}}},
    {"abs(abs y)", "y", [](double, double y, double) { return y > 0 ? 1.0 : y < 0 ? -1.0 : 0.0; },
     {{0, -2, 0}, {0, 2, 0}}},
};

// NaN matches only NaN. The second argument is the reference that scales the tolerance, so the
// order of the arguments matters.
bool same(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    // Infinities must agree in sign. Without this line equal infinities would fail, since inf -
    // inf is NaN, and a finite a would pass against an infinite b, since inf <= inf holds.
    if (std::isinf(a) || std::isinf(b)) return a == b;
    // Absolute up to |b| = 1, relative beyond: a wanted 12 (y^3 at y = -2) allows 1.2e-11.
    return std::fabs(a - b) <= 1e-12 * std::fmax(1.0, std::fabs(b));
}

TEST(Derivative, EveryNodeClassAgainstTheExactDerivative) {
    // The Input nodes keep the addresses of these two, so assigning them moves the point of an
    // already built graph.
    double yValue = 0, dyValue = 0;
    Func* y = node<Input>(0, &yValue);
    Func* dy = node<Input>(1, &dyValue);
    // x has no Input node: its value arrives as the argument of calc and of evaluate.
    const std::vector<Variable> names = {{"x", nullptr}, {"y", y}, {"dy", dy}};
    for (const Case& c : cases) {
        Func* f = parse(c.formula, names);
        Func* d = derivative(f, std::string(c.by) == "y" ? y : dy);
        Tape tape;
        int slot = tape.add(d);
        for (const auto& p : c.at) {
            SCOPED_TRACE(std::string("d/d") + c.by + " " + c.formula + " at x = " + std::to_string(p[0]) +
                         ", y = " + std::to_string(p[1]) + ", dy = " + std::to_string(p[2]));
            // Set both before calc, which reads them through the nodes.
            yValue = p[1];
            dyValue = p[2];
            double want = c.exact(p[0], p[1], p[2]);
            double walked = d->calc(p[0]);
            EXPECT_TRUE(same(walked, want)) << walked << " wanted " << want;
            // The order follows the Input indices, 0 for y and 1 for dy; each entry points to an
            // array with one value per point, here one.
            const double* inputs[2] = {&p[1], &p[2]};
            tape.evaluate(&p[0], 1, inputs);
            double flat = tape.values(slot)[0];
            // same() takes 0.0 and -0.0 as equal, so signbit is compared as well.
            EXPECT_TRUE(same(flat, walked) && std::signbit(flat) == std::signbit(walked))
                << flat << " from the flat program, " << walked << " walked";
        }
    }
}

// What does not depend on the variable is pruned, not built.
TEST(Derivative, IndependentPartsCostNothing) {
    double v = 0;
    Func* y = node<Input>(0, &v);
    Func* f = parse("sin(x)^2*exp(x)+y", {{"x", nullptr}, {"y", y}});
    Func* d = derivative(f, y);
    // The node's type is the point here: a sum that merely evaluates to 1 would fail. Asserting it
    // first also keeps the static_cast below valid.
    ASSERT_NE(dynamic_cast<Const*>(d), nullptr);
    EXPECT_EQ(static_cast<Const*>(d)->v, 1);
    Func* none = derivative(parse("sin x"), y);
    ASSERT_NE(dynamic_cast<Const*>(none), nullptr);
    EXPECT_EQ(static_cast<Const*>(none)->v, 0);
}

// A deep chain is differentiated without recursion.
TEST(Derivative, DeepGraphs) {
    double v = 0.5;
    Func* y = node<Input>(0, &v);
    std::string chain = "y";
    // One y and 4999 more make 5000 terms, each with derivative 1.
    for (int i = 0; i < 4999; ++i) chain += "+y";
    Func* d = derivative(parse(chain, {{"y", y}}), y);
    Tape tape;
    int slot = tape.add(d);
    double x = 0, yv = 0.5, dyv = 0;
    const double* inputs[2] = {&yv, &dyv};
    tape.evaluate(&x, 1, inputs);
    // Exact equality is fair, as sums of ones this small carry no rounding.
    EXPECT_EQ(tape.values(slot)[0], 5000);
}

} // namespace
