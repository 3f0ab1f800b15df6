#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fdm.h"
#include "parser.h"

using namespace bvp;
using namespace bvp::detail;

namespace {

TEST(Fdm, NoInteriorPointsGivesTheBoundaryValues) {
    double* y = fdm(node<Const>(1), node<Const>(0), node<Const>(0), node<Const>(0), 0, 1, 3, -5, 0);
    EXPECT_EQ(y[0], 3);
    EXPECT_EQ(y[1], -5);
    delete[] y;
}

TEST(Fdm, GivenBoundaryValueSurvivesANonFiniteNeighbour) {
    double* y = fdm(node<Const>(0), node<Const>(0), node<Const>(0), node<Const>(0), 0, 1, 3, 5, 2);
    EXPECT_EQ(y[0], 3);
    EXPECT_TRUE(std::isnan(y[1]));
    EXPECT_EQ(y[3], 5);
    delete[] y;
}

TEST(Fdm, BoundaryValuesAreExact) {
    double* y = fdm(node<Const>(1), parse("-2/(1+2*x)"), parse("-12/(1+2*x)^2"),
                    parse("(1+3*x)/(1+2*x)**2"), 2, 6, 4, 8, 37);
    EXPECT_EQ(y[0], 4);
    EXPECT_EQ(y[38], 8);
    delete[] y;
}

// Manufactured solutions that the second-order scheme reproduces up to
// rounding, because their third and fourth derivatives vanish.
TEST(Fdm, ExactForLowDegreePolynomials) {
    struct Case {
        const char *a, *b, *c, *d, *y;
        double lb, rb;
    } cases[] = {
        {"1", "0", "0", "0", "1+3*x", 0, 1},  // y'' = 0: the straight line
        {"1", "0", "0", "2", "x^2", 0, 1},     // y'' = 2 with y(0)=0, y(1)=1
        {"1", "0", "0", "0", "-4-2*x", -3, 5},
        // variable coefficients: (1+x^2)y'' + x y' - y = 2 + 2x^2 + 2x^2 - x^2
        {"1+x^2", "x", "-1", "2+3*x^2", "x^2", -1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.d) + " -> " + c.y);
        Func* exact = parse(c.y);
        for (unsigned points : {1u, 4u, 99u}) {
            double* y = fdm(parse(c.a), parse(c.b), parse(c.c), parse(c.d), c.lb, c.rb,
                            exact->calc(c.lb), exact->calc(c.rb), points);
            double h = (c.rb - c.lb) / (points + 1);
            for (unsigned i = 0; i <= points + 1; ++i)
                EXPECT_NEAR(y[i], exact->calc(c.lb + i * h), 1e-11) << "node " << i;
            delete[] y;
        }
    }
}

TEST(Fdm, ErrorFallsFourfoldWhenTheStepHalves) {
    // y = sin x on [0, 3]: y'' + y = 0.
    Func* a = node<Const>(1);
    Func* zero = node<Const>(0);
    double err[2];
    unsigned pts[2] = {29, 59};
    for (int k = 0; k < 2; ++k) {
        double* y = fdm(a, zero, a, zero, 0, 3, 0, std::sin(3.0), pts[k]);
        double h = 3.0 / (pts[k] + 1), worst = 0;
        for (unsigned i = 0; i <= pts[k] + 1; ++i)
            worst = std::fmax(worst, std::fabs(y[i] - std::sin(i * h)));
        err[k] = worst;
        delete[] y;
    }
    EXPECT_NEAR(err[0] / err[1], 4, 0.1);
}

// y = x^2 solves (1+x^2)y'' + x y' - y = 2 + 3x^2 and the scheme holds it
// exactly, ends included (the ghost node's central difference is exact for
// quadratics), so what the solution misses is rounding alone. Refined, it
// stays near that of the values themselves on a million points, whatever
// the ends; the rows as eliminated lose about eps n^2 (0.5e-4 at a million
// points with values at both ends).
TEST(Fdm, RefinedSolutionsKeepTheirRoundingOnAnyGrid) {
    Func *a = parse("1+x^2"), *b = parse("x"), *c = node<Const>(-1), *d = parse("2+3*x^2");
    const double lb = -1, rb = 2;
    struct Case {
        const char* name;
        EndCondition left, right;
    } cases[] = {
        {"a slope at the right", EndCondition::value(1), EndCondition::slope(4)},
        {"a slope at the left", EndCondition::slope(-2), EndCondition::value(4)},
        {"Robin at both ends", EndCondition::robin(1, -1, 3).normalized(), EndCondition::robin(1, 1, 8).normalized()},
        {"values, refined", EndCondition::value(1), EndCondition::value(4)},
    };
    auto worst = [&](const double* y, unsigned points) {
        double h = (rb - lb) / (points + 1), e = 0;
        for (unsigned i = 0; i <= points + 1; ++i) {
            double x = i == points + 1 ? rb : lb + i * h;
            e = std::fmax(e, std::fabs(y[i] - x * x));
        }
        return e;
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (unsigned points : {999u, 999999u}) {
            LinearSolution s = solveLinear(a, b, c, d, lb, rb, k.left, k.right, points, true);
            EXPECT_TRUE(s.polished);
            EXPECT_LE(worst(s.y, points), 1e-13) << points << " points";
            delete[] s.y;
        }
    }
    // The same rows unrefined, as the scheme with two values has always
    // solved them, to the bit.
    LinearSolution plain = solveLinear(a, b, c, d, lb, rb, EndCondition::value(1), EndCondition::value(4), 999999);
    EXPECT_FALSE(plain.polished);
    EXPECT_GT(worst(plain.y, 999999), 1e-8);
    double* reference = fdm(a, b, c, d, lb, rb, 1, 4, 999999);
    for (unsigned i = 0; i <= 1000000; ++i) ASSERT_EQ(plain.y[i], reference[i]) << "node " << i;
    delete[] reference;
    delete[] plain.y;
}

// The same on a graded mesh, whose three-point rows are exact for
// quadratics too: always refined.
TEST(Fdm, RefinedOnAGradedMesh) {
    Func *a = parse("1+x^2"), *b = parse("x"), *c = node<Const>(-1), *d = parse("2+3*x^2");
    const unsigned M = 200000;
    std::vector<double> x(M + 1);
    for (unsigned i = 0; i <= M; ++i) {
        double t = double(i) / M;
        x[i] = -1 + 3 * t * t;
    }
    x[M] = 2;
    for (EndCondition right : {EndCondition::value(4), EndCondition::slope(4)}) {
        LinearSolution s = solveLinearOn(a, b, c, d, x, EndCondition::value(1), right);
        double e = 0;
        for (unsigned i = 0; i <= M; ++i) e = std::fmax(e, std::fabs(s.y[i] - x[i] * x[i]));
        EXPECT_LE(e, 1e-12) << (right.givesValue() ? "value" : "slope");
        delete[] s.y;
    }
}

std::string display(const double* v, unsigned len, const char* prf, const char* del) {
    testing::internal::CaptureStdout();
    _display(v, len, prf, del);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(Display, JoinsWithTheDelimiter) {
    const double v[] = {4, 3.4696, -0.0005};
    EXPECT_EQ(display(v, 0, "%0.3f", ", "), "");
    EXPECT_EQ(display(v, 1, "%0.3f", ", "), "4.000\n");
    EXPECT_EQ(display(v, 3, "%0.3f", ", "), "4.000, 3.470, -0.001\n");
    EXPECT_EQ(display(v, 2, "%g", "%d"), "4%d3.4696\n");
}

} // namespace
