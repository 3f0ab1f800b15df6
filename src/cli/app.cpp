#include "app.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "accuracy.h"
#include "adapt.h"
#include "cli.h"
#include "output.h"
#include "plot.h"
#include "derive.h"
#include "fdm.h"
#include "parser.h"
#include "tape.h"

namespace bvp::cli {

#ifndef BVP_VERSION
#define BVP_VERSION "unknown"
#endif

namespace {

// The formula with a caret under byte `position`; a long formula is cut to
// a window around it, marked with "...".
void showCaret(const std::string& formula, uint32_t position) {
    const size_t width = 72, before = 36;
    size_t start = 0, end = formula.size();
    if (end > width) {
        start = position > before ? position - before : 0;
        end = std::min(formula.size(), start + width);
    }
    std::string line = (start > 0 ? "..." : "") + printable(formula.substr(start, end - start)) +
                       (end < formula.size() ? "..." : "");
    size_t caret = position - start + (start > 0 ? 3 : 0);
    std::fprintf(stderr, "  %s\n  %s^\n", line.c_str(), std::string(caret, ' ').c_str());
}

// Parses one coefficient; on an error the parser has printed its line, and
// this adds which option it was and where. Returns null on an error.
// A hint for the slips people make most, from the error and the bytes at
// its position; empty when none fits.
std::string hintFor(const std::string& formula, const parseException& e, bool nonlinear) {
    size_t at = e.position;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    auto isUpper = [](char c) { return c >= 'A' && c <= 'Z'; };
    const std::string undefined = "Undefined function/variable ";
    if (e.msg.compare(0, undefined.size(), undefined) == 0) {
        std::string name = e.msg.substr(undefined.size());
        if (name == "y" || name == "dy")
            return nonlinear ? "" : "y and dy are names in -f only, which poses y'' = f(x, y, dy)";
        struct Known {
            const char* tried;
            const char* write;
        } known[] = {
            {"log", "the natural logarithm is ln"},     {"tan", "the tangent is tg"},
            {"cot", "the cotangent is ctg"},            {"pi", "there is no pi: write 3.141592653589793"},
            {"e", "there is no e: write exp(1) or 2.718281828459045"},
            {"sinh", "there is no sinh: write (exp(x)-exp(-x))/2"},
            {"cosh", "there is no cosh: write (exp(x)+exp(-x))/2"},
            {"pow", "the power is ^ or ** (x^2)"},      {"arctan", "there are no inverse functions"},
        };
        for (const Known& k : known)
            if (name == k.tried) return k.write;
        return "";
    }
    if (e.msg == "Expexted binary operation" && at < formula.size()) {
        char c = formula[at];
        if (c == ',' && at > 0 && isDigit(formula[at - 1]) && at + 1 < formula.size() && isDigit(formula[at + 1])) {
            size_t start = at, end = at + 1;
            while (start > 0 && isDigit(formula[start - 1])) --start;
            while (end < formula.size() && isDigit(formula[end])) ++end;
            return "the decimal point is '.', not ',': write " + formula.substr(start, at - start) + "." +
                   formula.substr(at + 1, end - at - 1);
        }
        if ((c == 'e' || c == 'E') && at > 0 && isDigit(formula[at - 1])) {
            // The literal as written, to show it without its exponent.
            size_t start = at;
            while (start > 0 && (isDigit(formula[start - 1]) || formula[start - 1] == '.')) --start;
            size_t end = at + 1;
            if (end < formula.size() && (formula[end] == '+' || formula[end] == '-')) ++end;
            while (end < formula.size() && isDigit(formula[end])) ++end;
            double v = std::strtod(formula.substr(start, end - start).c_str(), nullptr);
            if (!std::isfinite(v) || (v == 0 && formula.find_first_of("123456789", start) < at))
                return "formulas take no exponent, and this number is beyond the range of doubles";
            // A long way from 1, the power of ten reads better than its digits.
            std::string exponent = formula.substr(at + 1, end - at - 1);
            if (std::abs(std::atoi(exponent.c_str())) > 6) {
                if (exponent[0] == '+') exponent.erase(0, 1);
                return "formulas take no exponent: write " + formula.substr(start, at - start) + "*10^" + exponent;
            }
            // The shortest decimal without an exponent that reads back as
            // the same double: 3e-4 is 0.0003, not its 17 digits.
            char plain[400];
            auto written = std::to_chars(plain, plain + sizeof plain, v, std::chars_format::fixed);
            return "formulas take no exponent: write " + std::string(plain, written.ptr);
        }
    }
    if (at < formula.size() && isUpper(formula[at])) return "names are lower case (x, sin, exp)";
    return "";
}

// A signed operand raised to a power without brackets ('-x^2', '2*-x^2',
// '-2^2'): the language reads the sign as part of the operand, (-x)^2,
// which is not what most people mean. Returns the byte of the first such
// sign, or npos.
size_t signedPower(const std::string& f, std::string& operand) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    auto isLetter = [](char c) { return c >= 'a' && c <= 'z'; };
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    auto skip = [&](size_t i) {
        while (i < f.size() && isSpace(f[i])) ++i;
        return i;
    };
    static const char* const functions[] = {"abs", "sqrt", "sin", "cos", "tg", "ctg", "ln", "exp"};
    char before = 0;  // the last byte that is not white space
    for (size_t i = 0; i < f.size(); ++i) {
        char c = f[i];
        if (isSpace(c)) continue;
        bool unary = c == '-' && (before == 0 || before == '(' || std::strchr("+-*/^", before));
        if (!unary) {
            before = c;
            continue;
        }
        size_t start = i, j = i, signs = 0;
        while (j < f.size() && f[j] == '-') ++j, ++signs;
        size_t k = j;
        if (k < f.size() && isDigit(f[k])) {
            while (k < f.size() && (isDigit(f[k]) || f[k] == '.')) ++k;
        } else if (k < f.size() && isLetter(f[k])) {
            size_t n = k;
            while (n < f.size() && isLetter(f[n])) ++n;
            std::string name = f.substr(k, n - k);
            bool function = false;
            for (const char* fn : functions) function = function || name == fn;
            if (function) {
                before = '-';
                i = j - 1;
                continue;
            }
            k = n;
        } else if (k < f.size() && f[k] == '(') {
            int depth = 0;
            for (; k < f.size(); ++k) {
                if (f[k] == '(') ++depth;
                if (f[k] == ')' && --depth == 0) {
                    ++k;
                    break;
                }
            }
        } else {
            before = '-';
            i = j - 1;
            continue;
        }
        size_t after = skip(k);
        if (signs % 2 == 1 && after < f.size() && (f[after] == '^' || f.compare(after, 2, "**") == 0)) {
            operand = printable(f.substr(j, k - j));
            return start;
        }
        before = '-';
        i = j - 1;
    }
    return std::string::npos;
}

// Parses one coefficient; on an error the parser has printed its line, and
// this adds which option it was and where, and a hint for the usual slips.
// Returns null on an error.
Func* parseOption(const char* option, const std::string& formula,
                  const std::vector<Variable>& variables = {{"x", nullptr}}) {
    Func* f;
    try {
        f = parse(formula, variables);
    } catch (const parseException& e) {
        std::fprintf(stderr, "bvp: %s: the formula has an error at byte %u:\n", option, e.position);
        showCaret(formula, e.position);
        std::string hint = hintFor(formula, e, variables.size() > 1);
        if (!hint.empty()) std::fprintf(stderr, "bvp: hint: %s\n", hint.c_str());
        return nullptr;
    }
    std::string operand;
    size_t sign = signedPower(formula, operand);
    if (sign != std::string::npos) {
        std::string power = formula.compare(formula.find_first_not_of(" \t\n-", sign) + operand.size(), 2, "**") == 0 ? "**" : "^";
        std::fprintf(stderr,
                     "bvp: warning: %s: the sign at byte %zu belongs to its operand, so the power is of "
                     "-%s: write (-%s)%s... to say so, or -(%s%s...) for the power's negative:\n",
                     option, sign, operand.c_str(), operand.c_str(), power.c_str(), operand.c_str(), power.c_str());
        showCaret(formula, static_cast<uint32_t>(sign));
    }
    return f;
}

// An exact solution that does not meet a given end condition (beyond
// rounding) is not the solution of the problem posed: say so.
void checkExactAtEnds(const Options& o, Func* exact) {
    Func* slope = derivative(exact, nullptr);
    Tape tape;
    int y = tape.add(exact), dy = tape.add(slope);
    double xs[2] = {o.lb, o.rb};
    tape.evaluate(xs, 2);
    for (int end = 0; end < 2; ++end) {
        const EndCondition& c = end ? o.right : o.left;
        double v = tape.values(y)[end], d = tape.values(dy)[end];
        double lhs = (c.p != 0 ? c.p * v : 0) + (c.q != 0 ? c.q * d : 0);
        double scale = (c.p != 0 ? std::fabs(c.p * v) : 0) + (c.q != 0 ? std::fabs(c.q * d) : 0) + std::fabs(c.r);
        if (!std::isfinite(lhs) || std::fabs(lhs - c.r) <= 1e-9 * scale) continue;
        EndCondition got = c;
        got.r = lhs;
        std::fprintf(stderr,
                     "bvp: warning: --exact gives %s where the problem poses %s: it does not solve "
                     "the problem as posed\n",
                     describe(got, xs[end]).c_str(), describe(c, xs[end]).c_str());
    }
}

// A path as a message shows it: quoted, and safe for a terminal.
std::string quotedPath(const std::string& path) { return "'" + printable(path) + "'"; }

std::string scientific(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3e", v);
    return buf;
}

// Bytes as "1526 MiB", "39 KiB" or "120 bytes".
std::string size(double bytes) {
    char buf[64];
    if (bytes >= 1024.0 * 1024.0) std::snprintf(buf, sizeof buf, "%.0f MiB", bytes / (1024.0 * 1024.0));
    else if (bytes >= 1024.0) std::snprintf(buf, sizeof buf, "%.0f KiB", bytes / 1024.0);
    else std::snprintf(buf, sizeof buf, "%.0f bytes", bytes);
    return buf;
}

// A problem without a unique solution gets no output but this; true if so.
// Whether a is not 0 and a, b, c and d are finite at every node: then
// values that are not finite overflowed, and no coefficient is to blame.
// The flat evaluation, as the solver's, so that no formula's depth reaches
// the stack.
bool coefficientsSound(const Problem& p, const Values& g) {
    if (p.nonlinear) return false;
    Tape tape;
    int a = tape.add(p.fa), b = tape.add(p.fb), c = tape.add(p.fc), d = tape.add(p.fd);
    bool sound = true;
    // At the nodes of the finest grid the values come from: at order 4 and
    // above, a coefficient undefined there spoils the extrapolated values.
    overPoints(tape, 0, uint64_t(g.finestPoints) + 2, [&](uint64_t i) { return g.finestX(p, unsigned(i)); },
               [&](uint64_t, unsigned n) {
                   for (unsigned j = 0; j < n && sound; ++j)
                       sound = tape.values(a)[j] != 0 && std::isfinite(tape.values(a)[j]) &&
                               std::isfinite(tape.values(b)[j]) && std::isfinite(tape.values(c)[j]) &&
                               std::isfinite(tape.values(d)[j]);
                   return sound;
               });
    return sound;
}

bool reportSingular(const Problem& p, const Grid& g) {
    Singular s = singularity(p, g);
    if (s == Singular::no) return false;
    if (s == Singular::constant)
        std::fprintf(stderr,
                     "bvp: the problem as posed has no unique solution: both ends give slopes and "
                     "c(x) is 0, so a constant added to a solution gives another one (or there is "
                     "none at all); give a value or a Robin condition at one end\n");
    else if (s == Singular::sensitive)
        std::fprintf(stderr,
                     "bvp: the problem as posed has no unique solution, or is too close to one "
                     "that has none: on %u points the rounding of the equations alone can change "
                     "its solution by about %.0e times its size, so none of its digits is "
                     "determined; some non-zero y nearly solves the equation with d = 0 and these "
                     "end conditions\n",
                     g.points, g.sweep.sensitivity * DBL_EPSILON);
    else
        std::fprintf(stderr,
                     "bvp: the problem as posed has no unique solution, or is too close to one "
                     "that has none: on %u points the sweep's pivot at x = %s is negligible "
                     "against its row, so some non-zero y solves the equation with d = 0 and "
                     "these end conditions, or nearly does\n",
                     g.points,
                     shortest(g.mesh ? (*g.mesh)[g.sweep.row] : nodeX(p, g.points, unsigned(g.sweep.row))).c_str());
    return true;
}

std::string tolerancesAsked(const Options& o) {
    std::string s;
    if (o.tol > 0) s = "--tol " + shortest(o.tol);
    if (o.rtol > 0) s += (s.empty() ? "" : " and ") + std::string("--rtol ") + shortest(o.rtol);
    return s;
}

// A grid whose Newton iteration failed gets no output but this; true if so.
bool reportNewton(const Grid& g) {
    const NewtonOutcome& n = g.newton;
    const char* why = nullptr;
    switch (n.how) {
    case NewtonEnd::converged: return false;
    case NewtonEnd::notFinite:
        why = "a value is not finite (f or its derivatives are undefined at the iterate, or it "
              "overflowed); try another --guess";
        break;
    case NewtonEnd::singular:
        why = "the Jacobian is singular, so the correction is not determined; the problem may have "
              "no unique solution near this iterate; try another --guess";
        break;
    case NewtonEnd::noDescent:
        why = "no fraction of the correction reduces the residual; the problem may have no "
              "solution, or none near the guess; try another --guess";
        break;
    case NewtonEnd::iterations:
        why = "it did not converge";
        break;
    }
    std::fprintf(stderr,
                 "bvp: Newton's method failed on %u points after %u iterations (last residual "
                 "%.3e, last correction %.3e): %s\n",
                 g.points, n.iterations, n.residual, n.correction, why);
    return true;
}

int solveAndReport(const Options& o, const Problem& p, Func* exact, std::FILE* out, std::FILE* plot) {
    Ladder ladder(p, o.points, o.order);
    const size_t L = ladder.levels();
    const bool adaptive = o.adaptive;
    if (!adaptive)
        for (size_t k = 0; k < L; ++k) {
            if (reportNewton(*ladder.grid(k))) return exitNewton;
            if (reportSingular(p, *ladder.grid(k))) return exitNotFinite;
        }
    Values g = adaptive ? Values() : ladder.values(0);
    size_t j = 0;
    std::vector<double> estimate;
    Refinement r;
    bool refining = o.refine();
    // With an adaptive mesh, what follows works on the halvings of the
    // final mesh as it does on those of a uniform grid.
    std::unique_ptr<Ladder> onMesh;
    Ladder* lad = &ladder;
    if (refining) {
        r = adaptive ? adapt({o.tol, o.rtol, o.maxPointsUsed}, p, o.points, o.order)
                     : refine({o.tol, o.rtol, o.maxPointsUsed}, p, ladder);
        if (r.how == Refined::singular) {
            reportSingular(p, *r.failed);
            return exitNotFinite;
        }
        if (r.how == Refined::newtonFailed) {
            reportNewton(*r.failed);
            return exitNewton;
        }
        j = r.j;
        g = r.v;
        estimate = r.estimate;
        if (adaptive) {
            onMesh = std::make_unique<Ladder>(p, 0, o.order, g.mesh);
            lad = onMesh.get();
            j = 0;
        }
    }
    Values half;
    if (o.estimate && !refining) {
        for (size_t k = 1; k <= L; ++k) {
            if (reportNewton(*lad->grid(k))) return exitNewton;
            if (reportSingular(p, *lad->grid(k))) return exitNotFinite;
        }
        half = lad->values(1);
        if (half.notFinite() == 0) estimate = richardson(g, half, o.order);
    }
    bool estimated = refining ? !estimate.empty() && r.how != Refined::fineNotFinite
                              : o.estimate && half.notFinite() == 0;
    // The order needs the values of one more grid; say why when it is not
    // known rather than print a number that means nothing.
    double order = NAN;
    const char* noOrder = nullptr;
    if (o.estimate && estimated) {
        if (lad->pointsOf(j + L + 1) > o.maxPointsUsed) {
            noOrder = o.order == 2 ? "a quarter of the step would need more points than --max-points"
                                   : "one more halving of the step would need more points than --max-points";
        } else {
            if (reportNewton(*lad->grid(j + L + 1))) return exitNewton;
            Values v1 = lad->values(j + 1), v2 = lad->values(j + 2);
            order = observedOrder(g, v1, v2);
            if (lad->grid(j + L + 1)->notFinite() > 0)
                noOrder = o.order == 2 ? "the solution with a quarter of the step is not finite"
                                       : "the solution on the finest grid is not finite";
            else if (std::isnan(order))
                noOrder = "the grids agree to rounding";
        }
    }
    double worstEstimate = largest(estimate);
    std::vector<double> errors;
    if (exact) errors = trueErrors(p, g, exact);

    // Enough digits to show the tolerance, unless --digits says otherwise.
    int digits = o.digits;
    if (refining && !o.digitsGiven) {
        double t = targetFor({o.tol, o.rtol, o.maxPointsUsed}, g);
        if (std::isfinite(t) && t > 0)
            digits = std::min(maxDigits, std::max(digits, 1 + static_cast<int>(std::ceil(-std::log10(t) - 1e-9))));
    }
    Results results{o, p, g, digits, o.estimate && estimated ? &estimate : nullptr, exact ? &errors : nullptr};
    // Known whenever an estimate was made, --estimate or not.
    results.worstEstimate = estimated ? worstEstimate : NAN;
    results.order = order;
    results.worstTrueError = largest(errors);
    switch (o.format) {
    case Format::csv: writeCsv(out, results); break;
    case Format::json: writeJson(out, results); break;
    case Format::table: writeTable(out, results); break;
    case Format::line:
        if (adaptive) writeTable(out, results);
        else writeLine(out, results);
        break;
    }
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fprintf(stderr, "bvp: cannot write the output: %s\n", std::strerror(errno));
        return exitResources;
    }
    if (plot) writePlot(plot, results, exact);

    double coarseX;
    bool coarse;
    if (g.mesh) {
        std::vector<uint64_t> found = harmfulCoarseNodes(p, *lad->grid(j), targetFor({o.tol, o.rtol, o.maxPointsUsed}, g));
        coarse = !found.empty();
        if (coarse) coarseX = (*g.mesh)[found[0]];
    } else if (p.nonlinear) {
        const Grid& printed = *lad->grid(j);
        coarse = printed.newton.coarse;
        coarseX = nodeX(p, printed.points, unsigned(printed.newton.coarseNode));
    } else {
        coarse = firstCoarseNode(p, g.points, coarseX);
    }
    if (coarse)
        std::fprintf(stderr,
                     "bvp: warning: at x = %s the grid is too coarse for the y' term "
                     "(%s) and the solution may oscillate; use more --points\n",
                     shortest(coarseX).c_str(),
                     p.nonlinear ? "h*|df/dy'| > 2 at the solution" : "h*|b(x)| > 2*|a(x)|");
    if (o.estimate && estimated) {
        std::fprintf(stderr, "bvp: estimated error at most %.3e", worstEstimate);
        if (noOrder)
            std::fprintf(stderr, " (observed order unknown: %s)\n", noOrder);
        else
            std::fprintf(stderr, " (observed order %.2f)\n", order);
    }
    if (o.verbose)
        for (const auto& [points, e] : r.meshes)
            std::fprintf(stderr, "bvp: adaptive mesh of %u points: estimated error %.3e\n", points, e);
    if (o.verbose)
        for (const auto& [points, n] : lad->solved()) {
            if (p.nonlinear)
                std::fprintf(stderr, "bvp: solved on %u points: %u Newton iterations, residual %.3e, last correction %.3e\n",
                             points, n.iterations, n.residual, n.correction);
            else
                std::fprintf(stderr, "bvp: solved on %u points\n", points);
        }
    std::string asked = tolerancesAsked(o);
    if (refining && r.how == Refined::met) {
        std::fprintf(stderr, "bvp: %s met with %u points", asked.c_str(), g.points);
        if (g.mesh) {
            double least = INFINITY, most = 0;
            for (size_t i = 1; i < g.mesh->size(); ++i) {
                double h = std::fabs((*g.mesh)[i] - (*g.mesh)[i - 1]);
                least = std::fmin(least, h);
                most = std::fmax(most, h);
            }
            std::fprintf(stderr, " on an adaptive mesh (steps from %.3g to %.3g)", least, most);
        }
        std::fprintf(stderr, ": estimated error %.3e", worstEstimate);
        if (o.order > 2) std::fprintf(stderr, " (order %d)", o.order);
        std::fputc('\n', stderr);
    }
    // A NaN must not hide in a maximum: the check says where it failed.
    unsigned exactNotFinite = 0;
    if (exact) {
        unsigned worst = 0;
        bool any = false;
        for (unsigned i = 0; i < errors.size(); ++i) {
            if (!std::isfinite(errors[i])) {
                ++exactNotFinite;
            } else if (!any || errors[i] > errors[worst]) {
                worst = i;
                any = true;
            }
        }
        if (exactNotFinite > 0)
            std::fprintf(stderr,
                         "bvp: the exact solution, or its difference from the solution, is not finite "
                         "at %u of %u grid nodes%s\n",
                         exactNotFinite, g.nodes(),
                         any ? (", elsewhere the true error is at most " + scientific(errors[worst]) +
                                " (at x = " + shortest(g.x(p, worst)) + ")").c_str()
                             : "");
        else
            std::fprintf(stderr, "bvp: true error at most %.3e (at x = %s)\n", errors[worst],
                         shortest(g.x(p, worst)).c_str());
    }

    if (unsigned notFinite = g.notFinite()) {
        if (coefficientsSound(p, g))
            std::fprintf(stderr,
                         "bvp: the solution is not finite at %u of %u grid nodes, although a(x) is not 0 "
                         "and every coefficient is finite at them: the values overflowed, so the "
                         "solution, or the elimination on the way to it, is beyond what doubles "
                         "hold\n",
                         notFinite, g.nodes());
        else
            std::fprintf(stderr,
                         "bvp: the solution is not finite at %u of %u grid nodes; usually a(x) is 0 "
                         "somewhere, or a coefficient is infinite or undefined (division by zero, "
                         "ln or sqrt out of its domain)\n",
                         notFinite, g.nodes());
        return exitNotFinite;
    }
    if (exactNotFinite > 0 && (!refining || r.how == Refined::met)) return exitExact;
    if (o.estimate && !refining && !estimated) {
        std::fprintf(stderr,
                     "bvp: the error cannot be estimated: the solution with half the step, on %u "
                     "points, is not finite\n",
                     static_cast<unsigned>(ladder.pointsOf(L)));
        return exitNotFinite;
    }
    if (!refining) return exitSuccess;
    std::string at = o.order > 2 ? " at order " + std::to_string(o.order) : "";
    switch (r.how) {
    case Refined::met:
    case Refined::singular:
    case Refined::newtonFailed:
        return exitSuccess;
    case Refined::fineNotFinite:
        std::fprintf(stderr, "bvp: %s not met: the solution with half the step, on %u points, is not finite\n",
                     asked.c_str(), r.finePoints);
        return exitNotFinite;
    case Refined::maxPoints:
        if (!estimated) {
            std::fprintf(stderr,
                         "bvp: %s not met within %u points%s: no mesh could be estimated within them; "
                         "printed the solution on %u points, without an estimate\n",
                         asked.c_str(), o.maxPointsUsed, at.c_str(), g.points);
            return exitTolerance;
        }
        std::fprintf(stderr,
                     "bvp: %s not met within %u points%s: printed the solution with the smallest "
                     "estimated error, on %u points, with estimated error %.3e\n",
                     asked.c_str(), o.maxPointsUsed, at.c_str(), g.points, worstEstimate);
        return exitTolerance;
    case Refined::stalled:
        std::fprintf(stderr,
                     "bvp: %s is below what this problem reaches%s: the estimated error stopped "
                     "falling as the %s (%.3e on %u points), so rounding or a "
                     "singularity has taken over; printed the solution with the smallest estimated "
                     "error, on %u points, with estimated error %.3e (at this level rounding makes "
                     "the estimate itself uncertain)\n",
                     asked.c_str(), at.c_str(), g.mesh ? "mesh was refined" : "step was halved",
                     r.lastEstimate, r.lastPoints, g.points, worstEstimate);
        return exitTolerance;
    case Refined::unsettled:
        std::fprintf(stderr,
                     "bvp: %s not met: the grid solutions do not settle as the %s "
                     "(estimated error %.3e on %u points, then %.3e on %u), so the problem may "
                     "have no solution, a singularity, or features far finer than the grid; "
                     "printed the solution with the smallest estimated error, on %u points, with "
                     "estimated error %.3e\n",
                     asked.c_str(), g.mesh ? "mesh is refined" : "step is halved", r.previousEstimate,
                     r.previousPoints, r.lastEstimate, r.lastPoints,
                     g.points, worstEstimate);
        return exitTolerance;
    case Refined::estimateNotFinite:
        std::fprintf(stderr,
                     "bvp: %s not met: the estimated error on %u points is not finite (the values "
                     "are too large for their differences to be doubles)\n",
                     asked.c_str(), r.lastPoints);
        return exitTolerance;
    }
    return exitSuccess;
}

int usage(const std::string& message) {
    std::fprintf(stderr, "bvp: %s\nTry 'bvp --help' for more information.\n", message.c_str());
    return exitUsage;
}

int run(const std::vector<std::string>& args) {
    Options o;
    try {
        o = parseOptions(args);
    } catch (const UsageError& e) {
        return usage(e.message);
    }
    if (o.help || o.version) {
        std::fputs(o.help ? helpText().c_str() : "bvp " BVP_VERSION "\n", stdout);
        // Like every other output: a write that failed (a full disk, a
        // closed pipe) is an error.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "bvp: cannot write the %s: %s\n", o.help ? "help" : "version",
                         std::strerror(errno));
            return exitResources;
        }
        return exitSuccess;
    }

    Func *fa = nullptr, *fb = nullptr, *fc = nullptr, *fd = nullptr;
    // y and y' of a nonlinear equation: their values come from the solver.
    static double yValue = 0, dyValue = 0;
    Nonlinear nonlinear{};
    if (o.fGiven) {
        Func* y = new Input(0, &yValue);
        Func* dy = new Input(1, &dyValue);
        Func* f = parseOption("-f", o.f, {{"x", nullptr}, {"y", y}, {"dy", dy}});
        if (!f) return exitFormula;
        nonlinear = {f, derivative(f, y), derivative(f, dy), nullptr};
        if (o.guessGiven && !(nonlinear.guess = parseOption("--guess", o.guess))) return exitFormula;
    } else {
        fa = o.aGiven ? parseOption("-a", o.a) : new Const(1.0);
        fb = fa ? parseOption("-b", o.b) : nullptr;
        fc = fb ? parseOption("-c", o.c) : nullptr;
        fd = fc ? parseOption("-d", o.d) : nullptr;
        if (!fd) return exitFormula;
    }

    Func* exact = nullptr;
    if (o.exactGiven && !(exact = parseOption("--exact", o.exact))) return exitFormula;
    if (exact) checkExactAtEnds(o, exact);

    Problem p{fa, fb, fc, fd, o.lb, o.rb, normalized(o.left), normalized(o.right),
              o.fGiven ? &nonlinear : nullptr};
    // The files are made before solving, so that a folder that cannot be
    // written is said at once; they replace what was there only when the
    // run succeeds.
    AtomicFile output, picture;
    std::string why;
    if (!o.output.empty() && !output.open(o.output, why)) {
        std::fprintf(stderr, "bvp: cannot write %s: %s\n", quotedPath(o.output).c_str(), why.c_str());
        return exitResources;
    }
    if (!o.plot.empty() && !picture.open(o.plot, why)) {
        std::fprintf(stderr, "bvp: cannot write %s: %s\n", quotedPath(o.plot).c_str(), why.c_str());
        return exitResources;
    }
    try {
        int status = solveAndReport(o, p, exact, o.output.empty() ? stdout : output.stream(),
                                    o.plot.empty() ? nullptr : picture.stream());
        if (status != exitSuccess) return status;
        for (auto [file, name] : {std::pair<AtomicFile*, const std::string*>{&output, &o.output}, {&picture, &o.plot}})
            if (!name->empty() && !file->commit(why)) {
                std::fprintf(stderr, "bvp: cannot write %s: %s\n", quotedPath(*name).c_str(), why.c_str());
                return exitResources;
            }
        return status;
    } catch (const GridOutOfMemory& e) {
        // The arrays grow with the grid, the evaluation with the formulas;
        // the message names what was large.
        if (e.evaluationBytes < e.bytes / 100)
            std::fprintf(stderr, "bvp: out of memory: %u grid points need at least %s\n", e.points,
                         size(e.bytes).c_str());
        else
            std::fprintf(stderr,
                         "bvp: out of memory: %u grid points need at least %s, and evaluating the "
                         "formulas (%zu nodes) about %s more\n",
                         e.points, size(e.bytes).c_str(), e.nodes, size(e.evaluationBytes).c_str());
        return exitResources;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "bvp: out of memory after solving, while estimating or writing the results\n");
        return exitResources;
    }
}

} // namespace

int bvpMain(const std::vector<std::string>& args) {
    try {
        return run(args);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "bvp: out of memory while reading the command line and the formulas\n");
        return exitResources;
    }
}

} // namespace bvp::cli
