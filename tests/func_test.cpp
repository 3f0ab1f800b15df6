/*
 * Checks that expression nodes, built by hand instead of parsed, evaluate to exact doubles at a
 * given x. Ordinary results go through a table of cases compared with ==, while NaN and the sign
 * of zero, which == cannot check, get separate assertions. The last test evaluates two trees that
 * share a subtree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "func.h"

using namespace bvp;

namespace {

const double inf = std::numeric_limits<double>::infinity();

struct NodeCase {
    const char* what;
    Func* node;
    double at;
    double value;
};

// The comparison is exact, with no tolerance, so expected values must be computed with the same
// rounding as the node. Infinities compare equal here, but a NaN expectation would fail even when
// the node returns NaN, and -0.0 would pass for 0.
void expectValues(std::initializer_list<NodeCase> cases) {
    for (const NodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.node->calc(c.at), c.value);
    }
}

TEST(Nodes, LeavesAndArithmetic) {
    Var x;
    expectValues({
        {"Const(2.5)", new Const(2.5), -7, 2.5},
        {"Var", &x, 3, 3},
        {"Negate(x)", new Negate(&x), 3, -3},
        {"Negate(int 4)", new Negate(4), 0, -4},
        {"Add", new Add(&x, new Const(1)), 3, 4},
        {"Sub(int, f) puts k on the left", new Sub(10, &x), 3, 7},
        {"Mult(2, x) is 2x", new Mult(2, &x), 3, 6},
        {"Divide(int, f)", new Divide(1, &x), 4, 0.25},
        {"Power(x, 2) is x^2", new Power(&x, 2), 3, 9},
        {"Power(2, x) is 2^x", new Power(2, &x), 3, 8},
        {"1/0 is +inf", new Divide(new Const(1), new Const(0)), 0, inf},
        {"overflow is +inf", new Mult(new Const(1e300), new Const(1e300)), 0, inf},
    });
}

// A negative base with a non-integer exponent gives NaN, not the real cube root -2, and inf - inf
// is NaN too.
TEST(Nodes, IeeeResultsWithoutChecks) {
    EXPECT_TRUE(std::signbit(Negate(new Const(0)).calc(0)));
    EXPECT_TRUE(std::isnan(Power(new Const(-8), new Const(1.0 / 3)).calc(0)));
    EXPECT_TRUE(std::isnan(Sub(new Divide(1, new Const(0)), new Divide(1, new Const(0))).calc(0)));
}

TEST(Nodes, ElementaryFunctions) {
    Var x;
    expectValues({
        {"Abst(-2)", new Abst(new Const(-2)), 0, 2},
        {"Abst(int -3)", new Abst(-3), 0, 3},
        {"Sqrt(x)", new Sqrt(&x), 2.25, 1.5},
        {"Sin(x)", new Sin(&x), 1, std::sin(1.0)},
        {"Cos(x)", new Cos(&x), 1, std::cos(1.0)},
        {"Tg(0)", new Tg(&x), 0, 0},
        {"Tg is sin/cos", new Tg(&x), 1.3, std::sin(1.3) / std::cos(1.3)},
        {"Ctg(0) is +inf", new Ctg(&x), 0, inf},
        {"Ctg is cos/sin", new Ctg(&x), 0.7, std::cos(0.7) / std::sin(0.7)},
        {"Ln(1)", new Ln(new Const(1)), 5, 0},
        {"Ln(0) is -inf", new Ln(0), 0, -inf},
        {"Exp(x)", new Exp(&x), 0, 1},
        {"Exp overflows to +inf", new Exp(&x), 1000, inf},
    });
    // The sign of -0.0 survives Abst, unlike std::fabs, which would clear it.
    EXPECT_TRUE(std::signbit(Abst(new Const(-0.0)).calc(0)));
    EXPECT_TRUE(std::isnan(Abst(new Const(std::nan(""))).calc(0)));
    EXPECT_TRUE(std::isnan(Sqrt(new Const(-1)).calc(0)));
    EXPECT_TRUE(std::isnan(Ln(-1).calc(0)));
}

// Both parents hold the same square node: at -1.5 it is 2.25, so p gives 6.75 and q gives 1.25.
// Evaluating p again after q shows that no evaluation disturbs a later one.
TEST(Nodes, SharedOperandGivesEveryParentTheSameValue) {
    Func* x = new Var();
    Func* square = new Power(x, 2);
    Func* p = new Mult(3, square);
    Func* q = new Sub(square, new Const(1));
    for (double at : {-1.5, 0.0, 2.0}) {
        EXPECT_EQ(p->calc(at), 3 * std::pow(at, 2));
        EXPECT_EQ(q->calc(at), std::pow(at, 2) - 1);
        EXPECT_EQ(p->calc(at), p->calc(at));
    }
}

} // namespace
