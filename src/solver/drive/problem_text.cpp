// Problems from formula texts, and whether an exact solution meets the
// conditions it is given with.
#include <cmath>

#include "derive.h"
#include "language.h"
#include "solve.h"
#include "tape.h"

namespace bvp {

using namespace detail;

// Reads each end's condition as p*y + q*y' = r and returns the ends the exact solution misses (0
// left, 1 right) with the left-hand side found there. The list is also empty when there is no
// exact solution.
std::vector<EndMiss> exactMissesEnds(const Problem& p) {
    std::vector<EndMiss> misses;
    if (!p.exact) return misses;
    Formulas scratch;
    // The nodes made for y' go into scratch and not into the problem's own formulas.
    Formulas::Scope scope(scratch);
    Func* slope = derivative(p.exact, nullptr);
    Tape tape;
    int y = tape.add(p.exact), dy = tape.add(slope);
    // The ends first, then the sizes of y and y' across the interval: at an
    // end where y passes through 0 (sin x at pi), its value there is
    // rounding of the size it has elsewhere, not a miss.
    const unsigned samples = 65;
    double xs[samples];
    xs[0] = p.lb;
    xs[1] = p.rb;
    // k = 2 to 64 gives the fractions 1/64 to 63/64, so neither end is sampled twice.
    for (unsigned k = 2; k < samples; ++k) xs[k] = p.lb + (p.rb - p.lb) * (k - 1) / (samples - 1);
    tape.evaluate(xs, samples);
    double sizeY = 0, sizeD = 0;
    for (unsigned k = 0; k < samples; ++k) {
        // An infinite sample would make the scale infinite, and then no finite miss would be
        // reported.
        if (std::isfinite(tape.values(y)[k])) sizeY = std::fmax(sizeY, std::fabs(tape.values(y)[k]));
        if (std::isfinite(tape.values(dy)[k])) sizeD = std::fmax(sizeD, std::fabs(tape.values(dy)[k]));
    }
    for (int end = 0; end < 2; ++end) {
        const EndCondition& c = end ? p.right : p.left;
        if (c.periodic) continue;
        double v = tape.values(y)[end], d = tape.values(dy)[end];
        // A zero coefficient drops its term outright: for sqrt(x) at 0 with q = 0, 0 times an
        // infinite y' would be NaN and the end would go unchecked.
        double lhs = (c.p != 0 ? c.p * v : 0) + (c.q != 0 ? c.q * d : 0);
        double scale = (c.p != 0 ? std::fabs(c.p) * sizeY : 0) + (c.q != 0 ? std::fabs(c.q) * sizeD : 0) +
                       std::fabs(c.r);
        // For sin x at pi with r = 0, lhs is about 1e-16 against a scale of 1 and passes; with r =
        // 0.1 the gap 0.1 exceeds 1.1e-9 and is a miss. Equality passes, so y = 0 with r = 0 does
        // too.
        if (!std::isfinite(lhs) || std::fabs(lhs - c.r) <= 1e-9 * scale) continue;
        misses.push_back({end, lhs});
    }
    return misses;
}

namespace {

// Parses into the problem's own nodes.
Func* parseInto(Problem& p, const char* which, const std::string& text, const std::vector<Variable>& names) {
    Formulas::Scope scope(*p.formulas);
    try {
        return parseFormula(text, names);
    } catch (const parseException& e) {
        // Tags the parse error with the text it came from, such as "a" or "guess".
        throw FormulaError{which, e};
    }
}

// The parameters' nodes, kept by the problem as its handles to them.
std::vector<std::pair<std::string, Func*>> paramNodes(Problem& p, const Params& params) {
    std::vector<std::pair<std::string, Func*>> nodes;
    for (const auto& [name, value] : params) {
        // Handle and formulas share this one node, so setting its v, as continuation() does,
        // changes them together. The caller must have opened the Scope.
        Const* c = node<Const>(value, true);
        p.parameters.push_back({name, c});
        nodes.push_back({name, c});
    }
    return nodes;
}

} // namespace

Problem linearProblem(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                      double lb, double rb, EndCondition left, EndCondition right, const std::string& exact,
                      const Params& params) {
    Problem p{nullptr, nullptr, nullptr, nullptr, lb, rb, left, right};
    p.formulas = std::make_shared<Formulas>();
    Formulas::Scope scope(*p.formulas);
    const std::vector<Variable> names = formulaNames(paramNodes(p, params));
    p.fa = parseInto(p, "a", a, names);
    p.fb = parseInto(p, "b", b, names);
    p.fc = parseInto(p, "c", c, names);
    p.fd = parseInto(p, "d", d, names);
    if (!exact.empty()) p.exact = parseInto(p, "exact", exact, names);
    return p;
}

Problem nonlinearProblem(const std::string& f, double lb, double rb, EndCondition left, EndCondition right,
                         const std::string& guess, const std::string& exact, const Params& params) {
    Problem p{nullptr, nullptr, nullptr, nullptr, lb, rb, left, right};
    p.formulas = std::make_shared<Formulas>();
    Formulas::Scope scope(*p.formulas);
    // Input 0 is y and input 1 is y', the order in which secondDerivative() passes its arrays.
    Func* y = node<Input>(0);
    Func* dy = node<Input>(1);
    auto constants = paramNodes(p, params);
    const std::vector<Variable> names = formulaNames(constants);
    auto nl = std::make_shared<Nonlinear>();
    // Only f may name y and y'; guess and exact are parsed without them.
    nl->f = parseInto(p, "f", f, formulaNames(constants, y, dy));
    // Differentiates by the very node that f was parsed with.
    nl->fy = derivative(nl->f, y);
    nl->fdy = derivative(nl->f, dy);
    nl->guess = guess.empty() ? nullptr : parseInto(p, "guess", guess, names);
    if (!exact.empty()) p.exact = parseInto(p, "exact", exact, names);
    p.nonlinearForm = nl;
    // A plain pointer into what nonlinearForm owns: replace both together, as continueAlong()
    // does.
    p.nonlinear = nl.get();
    return p;
}

} // namespace bvp
