#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fdm.h"
#include "parser.h"
#include "tape.h"

using namespace bvp;
using namespace bvp::detail;

namespace {

uint64_t bitsOf(double v) {
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

double fromBits(uint64_t u) {
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

uint64_t hashOf(const double* y, unsigned n) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned i = 0; i < n; ++i) {
        h ^= bitsOf(y[i]);
        h *= 1099511628211ull;
    }
    return h;
}

// The built-in problem's solution as the plain tree walk computes it (pow
// at every Power node, seven walks a point), fixed to the bit.
TEST(BitIdentity, BuiltInProblemSolutionIsFixed) {
    Func* a = node<Const>(1.0);
    Func* b = parse("-2/(1+2*x)");
    Func* c = parse("-12/(1+2*x)^2");
    Func* d = parse("(1+3*x)/(1+2*x)**2");
    const uint64_t four[] = {0x4010000000000000ull, 0x400bc359663761e8ull, 0x400d2f44f92db8bcull,
                             0x4011cd2ef7bba79cull, 0x40178b1cdf553b34ull, 0x4020000000000000ull};
    struct Case {
        unsigned points;
        uint64_t hash, middle;
    } cases[] = {
        {4, 0x22b10c900a16776full, 0x400d2f44f92db8bcull},
        {1000, 0x3dd9b78f711fe1beull, 0x400f98796109e04full},
        {100000, 0x300ed018801f0d7dull, 0x400f9c8f80539138ull},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.points);
        for (auto solver : {fdm, fdmPlain}) {
            double* y = solver(a, b, c, d, 2, 6, 4, 8, k.points);
            EXPECT_EQ(hashOf(y, k.points + 2), k.hash);
            EXPECT_EQ(bitsOf(y[(k.points + 1) / 2]), k.middle);
            if (k.points == 4) {
                for (int i = 0; i < 6; ++i) EXPECT_EQ(bitsOf(y[i]), four[i]) << i;
            }
            delete[] y;
        }
    }
}

const double inf = std::numeric_limits<double>::infinity();

// Points that reach every edge of the operations: signed zeros, tiny and
// huge values, infinities, NaN, and ordinary ones.
std::vector<double> edgePoints() {
    std::vector<double> xs = {0.0,    -0.0,     1.0,     -1.0,    2.0,   0.5,     3.0,  -2.5,
                              1e-300, -1e-300,  1e300,   -1e300,  inf,   -inf,    NAN,  -NAN,
                              DBL_MIN, DBL_TRUE_MIN, DBL_MAX, M_PI / 2, M_PI, 1e-8, 710, -745};
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-20, 20);
    for (int i = 0; i < 300; ++i) xs.push_back(u(rng));
    return xs;
}

void expectSameAsCalc(Func* f, const std::string& what) {
    SCOPED_TRACE(what);
    std::vector<double> xs = edgePoints();
    Tape tape;
    int slot = tape.add(f);
    for (size_t i0 = 0; i0 < xs.size(); i0 += Tape::block) {
        unsigned n = static_cast<unsigned>(std::min<size_t>(Tape::block, xs.size() - i0));
        tape.evaluate(&xs[i0], n);
        for (unsigned j = 0; j < n; ++j) {
            double want = f->calc(xs[i0 + j]), got = tape.values(slot)[j];
            // Which NaN comes out of an operation on two NaNs is the
            // processor's choice of operand order, which the compiler may
            // swap in a commutative operation ('x*exp(-x^2)' at x = NaN
            // meets NaN and -NaN): a NaN must stay a NaN, and every other
            // result must match to the bit.
            if (std::isnan(want) && std::isnan(got)) continue;
            ASSERT_EQ(bitsOf(got), bitsOf(want)) << "x = " << xs[i0 + j] << ": " << got << " vs " << want;
        }
    }
}

TEST(BitIdentity, TapeMatchesCalcOnFormulas) {
    const char* formulas[] = {
        "x", "7", "-x", "--x", "x+1", "1-x", "x*x", "x/3", "3/x", "x^2", "x**2", "2^x", "x^x",
        "x^0.5", "x^-2", "(-x)^2", "x^2^2", "abs x", "abs(-x)", "sqrt x", "sin x", "cos x", "tg x",
        "ctg x", "ln x", "exp x", "exp(x)^2", "-2/(1+2*x)", "-12/(1+2*x)^2", "(1+3*x)/(1+2*x)**2",
        "sin x^2 + cos x^2", "x*exp(-x^2)/sqrt(abs x)", "ln(1+x^2)-2*ln(abs x)", "1/0", "0/0",
        "x-x", "x/x", "(x+1)^2-(x+1)^2", "tg(x)*ctg(x)", "exp x - exp x + 1",
        "2*(1+2*x)^2 + 3*(1+2*x)**2",  // the same subgraph twice, shared by the tape
        "sqrt(x^2)", "(100000*x)^2", "(0.000001*x)^2",
    };
    for (const char* text : formulas) expectSameAsCalc(parse(text), text);
}

// Random graphs over every node class, with subgraphs shared and the
// exponent 2 frequent, so that folding, sharing and the square path are
// all exercised.
Func* randomFormula(std::mt19937_64& rng, std::vector<Func*>& made, int depth) {
    std::uniform_int_distribution<int> pick(0, 19);
    int k = depth <= 0 ? pick(rng) % 3 : pick(rng);
    Func* f;
    auto sub = [&] { return randomFormula(rng, made, depth - 1); };
    const double constants[] = {0, -0.0, 1, -1, 2, 2, 0.5, 3, -7.25, 1e10, 1e-10, 1e200};
    switch (k) {
    case 0: f = node<Var>(); break;
    case 1: f = node<Const>(constants[rng() % 12]); break;
    case 2: f = made.empty() ? node<Var>() : made[rng() % made.size()]; break;
    case 3: f = node<Negate>(sub()); break;
    case 4: f = node<Abst>(sub()); break;
    case 5: f = node<Sqrt>(sub()); break;
    case 6: f = node<Sin>(sub()); break;
    case 7: f = node<Cos>(sub()); break;
    case 8: f = node<Tg>(sub()); break;
    case 9: f = node<Ctg>(sub()); break;
    case 10: f = node<Ln>(sub()); break;
    case 11: f = node<Exp>(sub()); break;
    case 12: f = node<Add>(sub(), sub()); break;
    case 13: f = node<Sub>(sub(), sub()); break;
    case 14: f = node<Mult>(sub(), sub()); break;
    case 15: f = node<Divide>(sub(), sub()); break;
    case 16: f = node<Power>(sub(), sub()); break;
    default: f = node<Power>(sub(), 2); break;
    }
    made.push_back(f);
    return f;
}

TEST(BitIdentity, TapeMatchesCalcOnRandomFormulas) {
    std::mt19937_64 rng(2026);
    for (int i = 0; i < 400; ++i) {
        std::vector<Func*> made;
        Func* f = randomFormula(rng, made, 6);
        expectSameAsCalc(f, "random formula " + std::to_string(i));
    }
}

// A node class the tape does not know is evaluated through its calc.
struct Cube : Func {
    Func* f;
    explicit Cube(Func* f) : f(f) {}
    double calc(double x) const override {
        double v = f->calc(x);
        return v * v * v;
    }
};

TEST(BitIdentity, UnknownNodeClassesFallBackToCalc) {
    expectSameAsCalc(node<Add>(node<Cube>(node<Var>()), node<Const>(1)), "cube(x)+1");
    expectSameAsCalc(node<Cube>(node<Power>(node<Var>(), 2)), "cube(x^2)");
}

// Squaring without pow must give pow's bits on every input. Checked on
// more than 10^8 inputs: every odd integer whose square is an exact tie
// between two doubles (where pow and v*v disagree most), random bit
// patterns (every exponent), random values in the range where v*v is used,
// and the edges.
TEST(BitIdentity, SquareIsPowOnAHundredMillionInputs) {
    Tape tape;
    int slot = tape.add(node<Power>(node<Var>(), 2));
    // volatile: with a known 2.0 the compiler would turn pow into v*v.
    volatile double two = 2.0;
    double xs[Tape::block];
    unsigned n = 0;
    uint64_t tried = 0, wrong = 0;
    auto flush = [&] {
        tape.evaluate(xs, n);
        for (unsigned j = 0; j < n; ++j) {
            double want = std::pow(xs[j], two);
            double got = tape.values(slot)[j];
            if (bitsOf(got) != bitsOf(want) && !(std::isnan(want) && std::isnan(got)) && ++wrong < 5)
                ADD_FAILURE() << std::hexfloat << xs[j];
        }
        tried += n;
        n = 0;
    };
    auto check = [&](double v) {
        xs[n++] = v;
        if (n == Tape::block) flush();
    };
    for (double v : std::initializer_list<double>{0.0, -0.0, inf, -inf, NAN, DBL_MIN, -DBL_MIN, DBL_TRUE_MIN, DBL_MAX, 0x1p-400,
                     0x1p400, 0x1p-401, 0x1p401, 0x1.fffffffffffffp-401, 0x1.0000000000001p400,
                     1.0, 2.0, 0.5, 0x1p511, 0x1p512, 0x1p-537, 0x1p-538, 0x1.6a09e667f3bcdp0,
                     0x1.6a09e667f3bccp0, 94906265.0, 94906267.0, 134217727.0, 134217729.0})
        for (double s : {1.0, -1.0}) check(s * v);
    for (uint64_t m = 94906267; m < 134217728; m += 2) check(static_cast<double>(m));
    std::mt19937_64 rng(1);
    for (int i = 0; i < 41000000; ++i) check(fromBits(rng()));
    std::uniform_real_distribution<double> wide(-40, 40);
    for (int i = 0; i < 41000000; ++i) check(std::ldexp(1 + (rng() >> 12) * 0x1p-52, int(wide(rng) * 10)));
    flush();
    EXPECT_GE(tried, 100000000u);
    EXPECT_EQ(wrong, 0u);
}

} // namespace
