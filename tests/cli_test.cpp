#include <gtest/gtest.h>

#include <chrono>

#include <string>
#include <vector>

#include "cli.h"
#include "parser.h"
#include "run.h"

using namespace bvp;
using namespace bvp::cli;

namespace {

const std::string builtIn = "4.000, 3.470, 3.648, 4.450, 5.886, 8.000\n";

std::string repeat(const std::string& s, size_t n) {
    std::string r;
    r.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) r += s;
    return r;
}

// Whole runs of the binary: standard output, standard error and status.
const Expected golden[] = {
    {{}, builtIn, "", 0},
    {{"-a", "1", "-b", "-2/(1+2*x)", "-c", "-12/(1+2*x)^2", "-d", "(1+3*x)/(1+2*x)**2", "--lb",
      "2", "--rb", "6", "--lvalue", "4", "--rvalue", "8", "--points", "4"},
     builtIn, "", 0},
    {{"--lb=2", "--rb=6.0", "--points=4", "--digits=3", "--lvalue", "4e0"}, builtIn, "", 0},
    {{"--digits", "0"}, "4, 3, 4, 4, 6, 8\n", "", 0},
    {{"--digits", "1", "--points", "0"}, "4.0, 8.0\n", "", 0},
    // y'' = 2 on [0, 1], y(0) = 0, y(1) = 1: the scheme is exact for x^2.
    {{"-b", "0", "-c", "0", "-d", "2", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "1",
      "--points", "3"},
     "0.000, 0.062, 0.250, 0.562, 1.000\n", "", 0},
    {{"--table", "--points", "1", "--digits", "5"},
     "# a(x)y'' + b(x)y' + c(x)y = d(x) with a = 1, b = -2/(1+2*x), c = -12/(1+2*x)^2, "
     "d = (1+3*x)/(1+2*x)**2; y(2) = 4, y(6) = 8; 1 interior points; columns: x y\n"
     "2 4.00000\n4 4.03810\n6 8.00000\n",
     "", 0},
    // Blanks, tabs and line feeds in a formula do not break the "#" line.
    {{"--table", "--points", "0", "-b", "0 +\tx\n", "-c", "0", "-d", "0", "--lb", "-1", "--rb",
      "-0.5", "--lvalue", "4", "--rvalue", "8"},
     "# a(x)y'' + b(x)y' + c(x)y = d(x) with a = 1, b = 0 + x , c = 0, d = 0; y(-1) = 4, "
     "y(-0.5) = 8; 0 interior points; columns: x y\n-1 4.000\n-0.5 8.000\n",
     "", 0},

    // Errors in formulas: the parser's line, then the option and a caret.
    {{"-b", "-2/(*x)", "-c", "-12/(1+2*x)^2", "-d", "(1+3*x)/(1+2*x)**2", "--lb", "2", "--rb", "6", "--lvalue", "4", "--rvalue", "8"}, "",
     "Expression expected at 4\nbvp: -b: the formula has an error at byte 4:\n  -2/(*x)\n      ^\n",
     1},
    {{"-d", "sin(", "-b", "-2/(1+2*x)", "-c", "-12/(1+2*x)^2", "--lb", "2", "--rb", "6", "--lvalue", "4", "--rvalue", "8"}, "",
     "Unexpexted end of expression at 0\nbvp: -d: the formula has an error at byte 0:\n  sin(\n  ^\n",
     1},
    {{"-a", "1+", "-b", "y", "-c", "-12/(1+2*x)^2", "-d", "(1+3*x)/(1+2*x)**2", "--lb", "2", "--rb", "6", "--lvalue", "4", "--rvalue", "8"}, "",
     "Unexpexted end of expression at 0\nbvp: -a: the formula has an error at byte 0:\n  1+\n  ^\n", 1},
    {{"-c", "x\r", "-b", "-2/(1+2*x)", "-d", "(1+3*x)/(1+2*x)**2", "--lb", "2", "--rb", "6", "--lvalue", "4", "--rvalue", "8"}, "",
     "Expexted binary operation at 1\nbvp: -c: the formula has an error at byte 1:\n  x?\n   ^\n", 1},
    // Bytes that could drive a terminal are never echoed.
    {{"-b", "x\x1b[31m\xff+1", "-c", "-12/(1+2*x)^2", "-d", "(1+3*x)/(1+2*x)**2", "--lb", "2", "--rb", "6", "--lvalue", "4", "--rvalue", "8"}, "",
     "Expexted binary operation at 1\nbvp: -b: the formula has an error at byte 1:\n"
     "  x?[31m?+1\n   ^\n",
     1},
    {{"-b", "\xc3\xa9", "-c", "-12/(1+2*x)^2", "-d", "(1+3*x)/(1+2*x)**2", "--lb", "2", "--rb", "6", "--lvalue", "4", "--rvalue", "8"}, "",
     "Expression expected at 0\nbvp: -b: the formula has an error at byte 0:\n  ??\n  ^\n", 1},
    {{"-b", "1+" + repeat("x*", 50) + "y" + repeat("+x", 50)}, "",
     "Undefined function/variable y at 102\nbvp: -b: the formula has an error at byte 102:\n"
     "  ..." + repeat("x*", 18) + "y" + repeat("+x", 17) + "+...\n" +
         std::string(2 + 3 + 36, ' ') + "^\n" + "bvp: hint: y and dy are names in -f only, which poses y'' = f(x, y, dy)\n",
     1},

    // Usage errors.
    {{"--frobnicate"}, "", "bvp: unknown option '--frobnicate'\n" + hint, 2},
    {{"--frobnicate=1"}, "", "bvp: unknown option '--frobnicate'\n" + hint, 2},
    {{"-x"}, "", "bvp: unknown option '-x'\n" + hint, 2},
    {{"points"}, "", "bvp: unexpected argument 'points' (bvp takes options only)\n" + hint, 2},
    {{"-b"}, "", "bvp: option -b needs a value\n" + hint, 2},
    {{"--points", "4", "--lb"}, "", "bvp: option --lb needs a value\n" + hint, 2},
    {{"--table=1"}, "", "bvp: option --table takes no value\n" + hint, 2},
    {{"--lb", "abc"}, "", "bvp: --lb: 'abc' is not a finite decimal number\n" + hint, 2},
    {{"--rb", "1e"}, "", "bvp: --rb: '1e' is not a finite decimal number\n" + hint, 2},
    {{"--lvalue", "nan"}, "", "bvp: --lvalue: 'nan' is not a finite decimal number\n" + hint, 2},
    {{"--rvalue", "inf"}, "", "bvp: --rvalue: 'inf' is not a finite decimal number\n" + hint, 2},
    {{"--lb", "5x"}, "", "bvp: --lb: '5x' is not a finite decimal number\n" + hint, 2},
    {{"--lb", ""}, "", "bvp: --lb: '' is not a finite decimal number\n" + hint, 2},
    {{"--lb", "0x10"}, "", "bvp: --lb: '0x10' is not a finite decimal number\n" + hint, 2},
    {{"--lb", " 1"}, "", "bvp: --lb: ' 1' is not a finite decimal number\n" + hint, 2},
    {{"--rb", "1e999"}, "", "bvp: --rb: '1e999' is out of range\n" + hint, 2},
    {{"--lb", "\x1b]0;x\x07"}, "", "bvp: --lb: '?]0;x?' is not a finite decimal number\n" + hint, 2},
    {{"--points", "-1"}, "", "bvp: --points: '-1' is not a whole number from 0 to 100000000\n" + hint, 2},
    {{"--points", "2.5"}, "", "bvp: --points: '2.5' is not a whole number from 0 to 100000000\n" + hint, 2},
    {{"--points", "+3"}, "", "bvp: --points: '+3' is not a whole number from 0 to 100000000\n" + hint, 2},
    {{"--points", "100000001"}, "",
     "bvp: --points: '100000001' is not a whole number from 0 to 100000000\n" + hint, 2},
    {{"--points", "99999999999999999999"}, "",
     "bvp: --points: '99999999999999999999' is not a whole number from 0 to 100000000\n" + hint, 2},
    {{"--digits", "18"}, "", "bvp: --digits: '18' is not a whole number from 0 to 17\n" + hint, 2},
    {{"--digits", "-1"}, "", "bvp: --digits: '-1' is not a whole number from 0 to 17\n" + hint, 2},
    {{"--lb", "6"}, "", "bvp: --lb and --rb are both 6: the interval is empty\n" + hint, 2},
    {{"--lb", "1e308", "--rb", "-1e308"}, "",
     "bvp: --lb 1e+308 and --rb -1e+308: the interval is too long for doubles\n" + hint, 2},
    {{"--lb", "0", "--rb", "-0"}, "", "bvp: --lb and --rb are both 0: the interval is empty\n" + hint, 2},
    {{"--lb", repeat("9", 400)}, "",
     "bvp: --lb: '" + repeat("9", 60) + "...' is out of range\n" + hint, 2},

    // a = 0 with b = c = 0 makes every pivot zero.
    {{"-a", "0", "-b", "0", "-c", "0", "--points", "2", "--digits", "1", "-d", "(1+3*x)/(1+2*x)**2", "--lb", "2", "--rb", "6", "--lvalue", "4", "--rvalue", "8"}, "4.0, nan, nan, 8.0\n",
     "bvp: the solution is not finite at 2 of 4 grid nodes; usually a(x) is 0 somewhere, or a "
     "coefficient is infinite or undefined (division by zero, ln or sqrt out of its domain)\n",
     3},
    // Every coefficient is sound, but y = 10^305 x (x - 1000) / 2 is not a double.
    {{"-b", "0", "-c", "0", "-d", "10^305", "--lb", "0", "--rb", "1000", "--lvalue", "0", "--rvalue", "0",
      "--points", "3", "--digits", "1"},
     "0.0, -inf, -inf, -inf, 0.0\n",
     "bvp: the solution is not finite at 3 of 5 grid nodes, although a(x) is not 0 and every coefficient "
     "is finite at them: the values overflowed, so the solution, or the elimination on the way to it, is "
     "beyond what doubles hold\n",
     3},
    // At higher orders the values come from finer grids too: a coefficient
    // undefined at a node of one of them (x = 0.5 on 9 points) is what
    // spoils them, whatever the printed grid's nodes show.
    {{"-b", "0", "-c", "0", "-d", "abs(x-0.5)/(x-0.5)", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue",
      "0", "--points", "4", "--digits", "1", "--order", "4"},
     "0.0, nan, nan, nan, nan, 0.0\n",
     "bvp: the solution is not finite at 4 of 6 grid nodes; usually a(x) is 0 somewhere, or a "
     "coefficient is infinite or undefined (division by zero, ln or sqrt out of its domain)\n",
     3},
    {{"-b", "0", "-c", "0", "-d", "abs(x-0.5)/(x-0.5)", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue",
      "0", "--points", "4", "--digits", "1", "--order", "8"},
     "0.0, nan, nan, nan, nan, 0.0\n",
     "bvp: the solution is not finite at 4 of 6 grid nodes; usually a(x) is 0 somewhere, or a "
     "coefficient is infinite or undefined (division by zero, ln or sqrt out of its domain)\n",
     3},
    {{"-b", "0", "-c", "0", "-d", "10^305", "--lb", "0", "--rb", "1000", "--lvalue", "0", "--rvalue", "0",
      "--points", "3", "--digits", "1", "--order", "4"},
     "0.0, nan, nan, nan, 0.0\n",
     "bvp: the solution is not finite at 3 of 5 grid nodes, although a(x) is not 0 and every coefficient "
     "is finite at them: the values overflowed, so the solution, or the elimination on the way to it, is "
     "beyond what doubles hold\n",
     3},
    {{"-d", "ln(x-5)", "--points", "1", "-b", "-2/(1+2*x)", "-c", "-12/(1+2*x)^2", "--lb", "2", "--rb", "6", "--lvalue", "4", "--rvalue", "8"}, "4.000, nan, 8.000\n",
     "bvp: the solution is not finite at 1 of 3 grid nodes; usually a(x) is 0 somewhere, or a "
     "coefficient is infinite or undefined (division by zero, ln or sqrt out of its domain)\n",
     3},
};

TEST(Binary, GoldenRuns) {
    for (const Expected& g : golden) expectRun(g);
}

TEST(Binary, HelpAndVersion) {
    for (const char* flag : {"-h", "--help"}) {
        Outcome r = runBvp({"--points", "3", flag, "--frobnicate"});
        EXPECT_EQ(r.out, helpText());
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    for (const char* piece : {"(built-in: -2/(1+2*x))", "0..100000000", "65536 bytes",
                              "256 levels", "10000 levels", "2 usage error"})
        EXPECT_NE(helpText().find(piece), std::string::npos) << piece;
    Outcome v = runBvp({"--version"});
    EXPECT_EQ(v.out.rfind("bvp ", 0), 0u);
    EXPECT_EQ(v.status, 0);
}

TEST(Binary, ManyPointsTable) {
    Outcome r = runBvp({"--points", "99999", "--table", "-b", "0", "-c", "0", "-d", "0",
                        "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "1"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    size_t rows = 0;
    for (char ch : r.out) rows += ch == '\n';
    EXPECT_EQ(rows, 1 + 100001u);
    EXPECT_NE(r.out.find("\n0.5 0.500\n"), std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - 9), "\n1 1.000\n");
}

TEST(Binary, MemoryThatCannotBeHadIsAnError) {
#ifdef BVP_SANITIZED
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space, so ulimit -v cannot "
                    "bound the program's memory";
#endif
    // The message names what could not be had: the grid that failed (here
    // the one with a quarter of the step), or the formulas' evaluation, or
    // the formulas themselves.
    const std::string chain = "x" + repeat("+x", 9999);
    struct Case {
        std::vector<std::string> args;
        const char* limit;
        std::string err;
    } cases[] = {
        {{"--points", "100000000"}, "ulimit -v 500000",
         "bvp: out of memory: 100000000 grid points need at least 1526 MiB\n"},
        {{"--points", "10000000", "--estimate"}, "ulimit -v 400000",
         "bvp: out of memory: 40000003 grid points need at least 610 MiB\n"},
        {withBuiltIn({"-b", chain}), "ulimit -v 9000",
         "bvp: out of memory: 4 grid points need at least 96 bytes, and evaluating the formulas "
         "(20022 nodes) about 39 MiB more\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        Outcome r = runBvp(c.args, c.limit);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 5);
    }
    // So little that parsing itself fails (it aborted once): where exactly
    // the limit falls depends on the size of the program and its libraries
    // (below about 6.1 MB the C++ run time cannot even start here).
    Outcome r = runBvp(withBuiltIn({"-b", chain}), "ulimit -v 6500");
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_NE(r.err.find("bvp: out of memory"), std::string::npos) << r.err;
}

// Refining that no longer pays ends at once, whatever it ends with, and
// says why: a tolerance far below the rounding of a solution of size 1e10
// (uniform and adaptive, with -f), and an adaptive mesh whose estimate
// does not fall at all (a = 0). They took 168 s and 6.9 GB, 68 s, and 35 s
// and 4.9 GB.
TEST(Binary, RefiningThatStopsPayingEndsFast) {
#ifdef BVP_SANITIZED
    const std::string limits = "ulimit -t 40";
#else
    const std::string limits = "ulimit -t 10; ulimit -v 500000";
#endif
    const std::vector<std::string> newton = {"-f", "cos(x)*(-(y)-sin(y))*exp((x*3.37))", "--lb", "2", "--rb", "6",
                                             "--lvalue", "-1e10", "--rslope", "3", "--tol", "1e-10"};
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--points", "31", "--order", "2", "--mesh", "uniform"},
         "bvp: --tol 1e-10 is below what this problem reaches: rounding alone leaves about 2.2e-06 in values of "
         "this size (estimated error 3.327e+01 on 131071 points, falling as the step is halved)"},
        {{"--points", "100000", "--mesh", "adaptive", "--order", "2"},
         "bvp: --tol 1e-10 is below what this problem reaches: rounding alone leaves about 2.2e-06 in values of "
         "this size"},
        {{"-a", "0/cos(x)", "-b", "1.52", "-c", "6.13", "-d", "(1+3*x)/(1+2*x)**2", "--lb", "0", "--rb", "4",
          "--lslope", "-2", "--rrobin", "0,-2,-1", "--points", "100", "--rtol", "1e-6", "--mesh", "adaptive",
          "--order", "2"},
         "bvp: --rtol 1e-06 not met: the grid solutions do not settle as the mesh is refined"},
        // A random campaign's slowest: an adaptive mesh heading for 2e7
        // points where rounding has taken over (27 s). (Its other, an
        // estimate falling twofold beside a pole, is said at once now.)
        {{"-f", "y^3", "--lb", "-1", "--rb", "1", "--lvalue", "1e-3", "--rvalue", "-2", "--points", "4", "--tol",
          "1e-14", "--mesh", "adaptive", "--order", "2"},
         "bvp: --tol 1e-14 not met: the estimated error did not fall on the last mesh"},
    };
    for (Case& c : cases) {
        if (c.args[0] == "--points") c.args.insert(c.args.begin(), newton.begin(), newton.end());
        SCOPED_TRACE(c.args.back());
        Outcome r = runBvp(c.args, limits);
        EXPECT_EQ(r.status, 4) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_NE(r.out, "");
    }
}

// A refinement towards a pole of a coefficient inside the interval would
// run to --max-points (tens of seconds, gigabytes): the pole is found
// first and said, with status 2. Roots and jumps of a coefficient are no
// poles, and a single grid still reports what its nodes show.
TEST(Binary, APoleInsideTheIntervalIsSaidAtOnce) {
    const std::string said = " inside the interval: the difference equations cannot cross it; solve on each side "
                             "of it, with the conditions that hold there\n";
    const Expected cases[] = {
        {{"-a", "(tg(ctg(x))*sin(8*2)+2-exp(sin(3.141592653589793)))", "-b", "-(1)", "-c", "cos(9*x)*cos(x)/x", "-d",
          "-(x)", "--lb", "-1", "--rb", "2.141592653589793", "--lvalue", "3", "--rvalue", "8", "--points", "1",
          "--mesh", "adaptive"},
         "", "bvp: a(x) is not finite, or has a pole, at x = -0.5669115049410094" + said, 2},
        {{"-a", "1+x*x", "-b", "abs(x-0.5)", "-d", "1/(x-0.3)", "--lb", "0", "--rb", "1", "--lrobin", "-1,1,0",
          "--rvalue", "100", "--tol", "1e-14", "--order", "2", "--format", "line"},
         "", "bvp: d(x) is not finite, or has a pole, at x = 0.3" + said, 2},
    };
    for (const Expected& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        expectRun(c);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
    }
    // A root of c, and a steep step of d through 0: solved to the tolerance.
    for (const char* d : {"0", "tanh(1000*(x-0.5))"}) {
        Outcome r = runBvp({"-c", "cos(9*x)", "-d", d, "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "1",
                            "--tol", "1e-6", "-b", "0"});
        EXPECT_EQ(r.status, 0) << d << ": " << r.err;
    }
}

// The adaptive mesh's memory is bounded by --max-points: a next mesh
// past what can be estimated is refused before its nodes are made (this
// run needs 40 MB for 1e6 points: its meshes, refined, reach a smaller
// estimate and so the larger meshes), and memory that runs out between the
// solves says it was refining, not writing.
TEST(Binary, TheAdaptiveMeshKeepsToItsMemory) {
#ifdef BVP_SANITIZED
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space, so ulimit -v cannot "
                    "bound the program's memory";
#endif
    const std::vector<std::string> layer = {"-a", "0.0001", "-b", "1", "-c", "0", "-d", "0", "--lb", "0", "--rb", "1",
                                            "--lvalue", "0", "--rvalue", "1", "--mesh", "adaptive", "--order", "2",
                                            "--tol", "1e-13"};
    std::vector<std::string> bounded = layer;
    bounded.insert(bounded.end(), {"--max-points", "1000000"});
    Outcome r = runBvp(bounded, "ulimit -v 45000");
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("not met within 1000000 points"), std::string::npos) << r.err;
    r = runBvp(layer, "ulimit -v 45000");
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_NE(r.err.find("bvp: out of memory while refining the mesh, after solving on a mesh of "),
              std::string::npos)
        << r.err;
}

// A system's uniform refinement that runs out of memory between its solves
// says so and ends with status 5, as a scalar problem's does.
TEST(Binary, ASystemsRefinementOutOfMemorySaysSo) {
#ifdef BVP_SANITIZED
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space, so ulimit -v cannot "
                    "bound the program's memory";
#endif
    Outcome r = runBvp({"--eq", "u'''' = 24", "--left", "u = 0", "--left", "u' = 0", "--right", "u = 0", "--right",
                        "u' = 0", "--lb", "0", "--rb", "1", "--tol", "1e-13", "--mesh", "uniform", "--order", "2"},
                       "ulimit -v 200000");
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_NE(r.err.find("bvp: out of memory while refining the grid, after solving on a grid of "), std::string::npos)
        << r.err;
}

// A system's grid of a million points, the whole run, within 48 bytes a
// point for each first-order component: three times one equation's 16. The
// band of its rows and their copies took 252 MB for two components and
// 768 MB for four.
TEST(Binary, ASystemsGridKeepsToThreeTimesOneEquationsMemoryForEachComponent) {
#ifdef BVP_SANITIZED
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space, so ulimit -v cannot "
                    "bound the program's memory";
#endif
    const struct {
        std::vector<std::string> system;
        const char* limit;  // KB: 48 000 a component
    } cases[] = {
        {{"--eq", "u' = -u", "--left", "u = 1"}, "ulimit -v 48000"},
        {{"--eq", "u'' = -u", "--left", "u = 0", "--right", "u = 1"}, "ulimit -v 96000"},
        {{"--eq", "u'' = -v", "--eq", "v'' = u", "--left", "u = 0", "--left", "v = 0", "--right", "u = 1", "--right",
          "v = 1"},
         "ulimit -v 192000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        Outcome r = runBvp(with(c.system, {"--lb", "0", "--rb", "1", "--points", "1000000"}), c.limit);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1000003) << r.err;
    }
}

// The whole run, formats included, fits a small stack: nothing large lives
// on it.
TEST(Binary, EveryFormatRunsInASmallStack) {
#ifdef BVP_SANITIZED
    GTEST_SKIP() << "the sanitizers' own frames need more stack than the program";
#endif
    for (const char* format : {"line", "table", "csv", "json"}) {
        SCOPED_TRACE(format);
        Outcome roomy = runBvp({"--format", format, "--estimate"});
        Outcome small = runBvp({"--format", format, "--estimate"}, "ulimit -s 72");
        EXPECT_EQ(small.status, 0);
        EXPECT_EQ(small.out, roomy.out);
        EXPECT_EQ(small.err, roomy.err);
    }
    EXPECT_EQ(runBvp({}, "ulimit -s 72").out, builtIn);
}

// Where doubles run out: a step whose square overflows or underflows is
// refused before solving, and a NaN in the exact solution is not hidden in
// its summary.
TEST(Binary, EdgesOfTheDoubles) {
    const Expected cases[] = {
        {{"-b", "0", "-c", "0", "-d", "0", "--lb", "0", "--rb", "1e160", "--lvalue", "0", "--rvalue", "1",
          "--points", "3"},
         "",
         "bvp: --lb 0 and --rb 1e+160 with --points 3: the step 2.5e+159 is too long, its square is "
         "not a finite double; use more --points or a shorter interval\n" + hint,
         2},
        {{"--lb", "0", "--rb", "1e-150", "--tol", "1e-3"}, "",
         "bvp: --lb 0 and --rb 1e-150: the step can be as short as 9.999999900000001e-159 on "
         "100000000 points, and its square is below the normal doubles; use a longer interval "
         "(rescale x)\n" + hint,
         2},
        {{"--lb", "0", "--rb", "1e-150", "--digits", "1"}, "4.0, 4.8, 5.6, 6.4, 7.2, 8.0\n", "", 0},
        {{"--exact", "ln(x-3)", "--digits", "1"}, "4.0, 3.5, 3.6, 4.5, 5.9, 8.0\n",
         "bvp: warning: --exact gives y(6) = 1.0986122886681098 where the problem poses y(6) = 8: it "
         "does not solve the problem as posed\n"
         "bvp: the exact solution, or its difference from the solution, is not finite at 2 of 6 grid "
         "nodes, elsewhere the true error is at most 6.901e+00 (at x = 6)\n",
         7},
        // sin(pi) is 1.2e-16, rounding of the size 1 that sin has
        // elsewhere: no miss of y(pi) = 0. An exact solution 1e-8 off is.
        {{"-d", "-sin(x)", "--lb", "0", "--rb", "3.141592653589793", "--lvalue", "0", "--rvalue", "0", "--exact",
          "sin(x)", "--points", "3"},
         "0.000, 0.745, 1.053, 0.745, 0.000\n", "bvp: true error at most 5.303e-02 (at x = 1.5707963267948966)\n", 0},
        {{"-d", "-sin(x)", "--lb", "0", "--rb", "3.141592653589793", "--lvalue", "0", "--rvalue", "0", "--exact",
          "sin(x)+1e-8", "--points", "3"},
         "0.000, 0.745, 1.053, 0.745, 0.000\n",
         "bvp: warning: --exact gives y(0) = 1e-08 where the problem poses y(0) = 0: it does not solve the problem "
         "as posed\nbvp: warning: --exact gives y(3.141592653589793) = 1.000000012246468e-08 where the problem "
         "poses y(3.141592653589793) = 0: it does not solve the problem as posed\nbvp: true error at most "
         "5.303e-02 (at x = 1.5707963267948966)\n",
         0},
        {{"--exact", "ln(x-30)", "--digits", "1"}, "4.0, 3.5, 3.6, 4.5, 5.9, 8.0\n",
         "bvp: the exact solution, or its difference from the solution, is not finite at 6 of 6 grid "
         "nodes\n",
         7},
    };
    for (const Expected& c : cases) expectRun(c);
}

// Every limit from both sides, through the binary: the last accepted input
// solves, the first refused one gets the parser's diagnostic and status 1.
struct LimitCase {
    const char* what;
    std::string formula;
    std::string diagnostic;  // empty: accepted
    std::string same = "";   // when accepted: a short formula that must solve the same
};

std::vector<LimitCase> limitCases() {
    return {
        {"length at the limit", "x" + std::string(maxFormulaLength - 1, ' '), "", "x"},
        {"length past the limit", "x" + std::string(maxFormulaLength, ' '),
         "Formula is longer than 65536 bytes at 65536"},
        {"brackets at the limit", repeat("(", 255) + "x" + repeat(")", 255), "", "x"},
        {"brackets past the limit", repeat("(", 256) + "x" + repeat(")", 256),
         "Formula is nested deeper than 256 levels at 256"},
        {"functions at the limit", repeat("sin ", 255) + "x", ""},
        {"functions past the limit", repeat("sin ", 256) + "x",
         "Formula is nested deeper than 256 levels at 1024"},
        {"powers at the limit", repeat("1^", 255) + "x", "", "1"},
        {"powers past the limit", repeat("1^", 256) + "x",
         "Formula is nested deeper than 256 levels at 512"},
        {"flat chain at the limit", "x" + repeat("+x", 9999), "", "10000*x"},
        {"flat chain past the limit", "x" + repeat("+x", 10000),
         "Formula is deeper than 10000 levels at 19999"},
        {"negated chain past the limit", "-x" + repeat("*x", 9999),
         "Formula is deeper than 10000 levels at 19998"},
        {"hostile brackets", repeat("(", 100000), "Formula is longer than 65536 bytes at 65536"},
        {"hostile brackets within length", repeat("(", 60000),
         "Formula is nested deeper than 256 levels at 256"},
        {"hostile functions", repeat("sin ", 16000),
         "Formula is nested deeper than 256 levels at 1024"},
        {"hostile powers", repeat("2^", 30000), "Formula is nested deeper than 256 levels at 512"},
        {"hostile flat chain", "x" + repeat("+x", 30000),
         "Formula is deeper than 10000 levels at 19999"},
        {"hostile minus run", repeat("-", 60000) + "x", "", "x"},
        {"hostile number", "0." + repeat("9", 60000), "", "1"},
    };
}

TEST(Binary, FormulaLimitsOnBothSides) {
    for (const LimitCase& c : limitCases()) {
        SCOPED_TRACE(c.what);
        // A small stack proves the margin: the deepest accepted inputs are
        // parsed and evaluated within 256 KiB (sanitizers need more), on a
        // few points too, where shallow graphs are walked, and through the
        // end rows and the nonlinear solver.
#ifdef BVP_SANITIZED
        const std::string stack = "ulimit -s 1024";
#else
        const std::string stack = "ulimit -s 256";
#endif
        Outcome r = runBvp(withBuiltIn({"-d", c.formula, "--points", "3"}), stack);
        if (c.diagnostic.empty()) {
            Outcome slope = runBvp(withBuiltIn({"-d", c.formula, "--points", "3", "--lslope", "1"}), stack);
            EXPECT_EQ(slope.status, 0) << slope.err;
            Outcome f = runBvp(withBuiltIn({"-f", c.formula, "--points", "3"}), stack);
            EXPECT_TRUE(f.status == 0 || f.status == 6) << f.err;
            EXPECT_LT(f.status, 128) << "killed by a signal";
            // The diagnosis of a solution that is not finite evaluates the
            // coefficients again.
            Outcome nan = runBvp(withBuiltIn({"-a", c.formula, "-d", "ln(x-5)", "--points", "3"}), stack);
            EXPECT_EQ(nan.status, 3) << nan.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
            EXPECT_NE(r.out, "");
            if (!c.same.empty()) {
                EXPECT_EQ(r.out, runBvp(withBuiltIn({"-d", c.same, "--points", "3"})).out);
            }
        } else {
            EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.diagnostic + "\n");
            EXPECT_NE(r.err.find("bvp: -d: the formula has an error"), std::string::npos);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.status, 1);
        }
    }
}

TEST(Options, DefaultsAreTheBuiltInProblem) {
    Options o = parseOptions({});
    EXPECT_FALSE(o.aGiven);
    EXPECT_EQ(o.b, "-2/(1+2*x)");
    EXPECT_EQ(o.c, "-12/(1+2*x)^2");
    EXPECT_EQ(o.d, "(1+3*x)/(1+2*x)**2");
    EXPECT_EQ(o.lb, 2);
    EXPECT_EQ(o.rb, 6);
    EXPECT_EQ(o.left.r, 4);
    EXPECT_TRUE(o.left.givesValue());
    EXPECT_EQ(o.right.r, 8);
    EXPECT_TRUE(o.right.givesValue());
    EXPECT_EQ(o.points, 4u);
    EXPECT_EQ(o.digits, 3);
    EXPECT_FALSE(o.table);
}

TEST(Options, ValuesMayStartWithMinusAndTheLastOneWins) {
    Options o = parseOptions({"-b", "-2/(1+2*x)", "--lb", "-1.5e1", "--lb=-3", "-a", "--", "--lb",
                              "--points", "100000000", "--digits=17", "--table"});
    EXPECT_EQ(o.b, "-2/(1+2*x)");
    EXPECT_EQ(o.lb, -3);
    EXPECT_TRUE(o.aGiven);
    EXPECT_EQ(o.a, "--lb");
    EXPECT_EQ(o.points, 100000000u);
    EXPECT_EQ(o.digits, 17);
    EXPECT_TRUE(o.table);
    EXPECT_EQ(parseOptions({"--rb=.5"}).rb, 0.5);
    EXPECT_EQ(parseOptions({"--rb", "5."}).rb, 5);
    EXPECT_EQ(parseOptions({"--rb", "+1E+1"}).rb, 10);
    EXPECT_THROW(parseOptions({"-d=x"}), UsageError);  // "=" belongs to long options only
}

TEST(Options, Printable) {
    EXPECT_EQ(printable("a\tb\nc\rd\x7f\x80\xff~ "), "a b c?d???~ ");
    EXPECT_EQ(shortest(2.8), "2.8");
    EXPECT_EQ(shortest(1e-7), "1e-07");
}

} // namespace
