/*
 * Builds small expression trees from nodes and checks what calc returns at given points. Tables of
 * cases go through one helper that compares with exact equality, so expected values must match to
 * the last bit. NaN and the sign of zero can't be checked that way, and get separate assertions.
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
    // Trees made only of constants ignore this: Ln(1) is evaluated at 5 and still expects 0.
    double at;
    double value;
};

void expectValues(std::initializer_list<NodeCase> cases) {
    for (const NodeCase& c : cases) {
        // All rows share one EXPECT_EQ, so the trace is what tells which row failed.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.node->calc(c.at), c.value);
    }
}

TEST(Nodes, LeavesAndArithmetic) {
    Var x;
    expectValues({
        {"Const(2.5)", node<Const>(2.5), -7, 2.5},
        {"Var", &x, 3, 3},
        {"Negate(x)", node<Negate>(&x), 3, -3},
        {"Negate(int 4)", node<Negate>(4), 0, -4},
        {"Add", node<Add>(&x, node<Const>(1)), 3, 4},
        {"Sub(int, f) puts k on the left", node<Sub>(10, &x), 3, 7},
        {"Mult(2, x) is 2x", node<Mult>(2, &x), 3, 6},
        {"Divide(int, f)", node<Divide>(1, &x), 4, 0.25},
        {"Power(x, 2) is x^2", node<Power>(&x, 2), 3, 9},
        {"Power(2, x) is 2^x", node<Power>(2, &x), 3, 8},
        {"1/0 is +inf", node<Divide>(node<Const>(1), node<Const>(0)), 0, inf},
        {"overflow is +inf", node<Mult>(node<Const>(1e300), node<Const>(1e300)), 0, inf},
    });
}

TEST(Nodes, IeeeResultsWithoutChecks) {
    // -0.0 == 0 holds, so only signbit can tell the two apart.
    EXPECT_TRUE(std::signbit(Negate(node<Const>(0)).calc(0)));
    // A negative base with a non-integer exponent gives NaN, not the real cube root -2.
    EXPECT_TRUE(std::isnan(Power(node<Const>(-8), node<Const>(1.0 / 3)).calc(0)));
    // Both operands are +inf, and inf - inf is NaN.
    EXPECT_TRUE(std::isnan(Sub(node<Divide>(1, node<Const>(0)), node<Divide>(1, node<Const>(0))).calc(0)));
}

TEST(Nodes, ElementaryFunctions) {
    Var x;
    expectValues({
        {"Abst(-2)", node<Abst>(node<Const>(-2)), 0, 2},
        {"Abst(int -3)", node<Abst>(-3), 0, 3},
        {"Sqrt(x)", node<Sqrt>(&x), 2.25, 1.5},
        {"Sin(x)", node<Sin>(&x), 1, std::sin(1.0)},
        {"Cos(x)", node<Cos>(&x), 1, std::cos(1.0)},
        {"Tg(0)", node<Tg>(&x), 0, 0},
        {"Tg is sin/cos", node<Tg>(&x), 1.3, std::sin(1.3) / std::cos(1.3)},
        {"Ctg(0) is +inf", node<Ctg>(&x), 0, inf},
        {"Ctg is cos/sin", node<Ctg>(&x), 0.7, std::cos(0.7) / std::sin(0.7)},
        {"Ln(1)", node<Ln>(node<Const>(1)), 5, 0},
        {"Ln(0) is -inf", node<Ln>(0), 0, -inf},
        {"Exp(x)", node<Exp>(&x), 0, 1},
        {"Exp overflows to +inf", node<Exp>(&x), 1000, inf},
    });
    // The sign of -0.0 must survive here, whereas std::fabs would clear it.
    EXPECT_TRUE(std::signbit(Abst(node<Const>(-0.0)).calc(0)));
    EXPECT_TRUE(std::isnan(Abst(node<Const>(std::nan(""))).calc(0)));
    EXPECT_TRUE(std::isnan(Sqrt(node<Const>(-1)).calc(0)));
    EXPECT_TRUE(std::isnan(Ln(-1).calc(0)));
}

TEST(Nodes, SharedOperandGivesEveryParentTheSameValue) {
    Func* x = node<Var>();
    // Both p and q hold this same node: at -1.5 it gives 2.25, so p is 6.75 and q is 1.25.
    Func* square = node<Power>(x, 2);
    Func* p = node<Mult>(3, square);
    Func* q = node<Sub>(square, node<Const>(1));
    for (double at : {-1.5, 0.0, 2.0}) {
        EXPECT_EQ(p->calc(at), 3 * std::pow(at, 2));
        EXPECT_EQ(q->calc(at), std::pow(at, 2) - 1);
        // Evaluating again at the same point must not change the result.
        EXPECT_EQ(p->calc(at), p->calc(at));
    }
}

} // namespace
