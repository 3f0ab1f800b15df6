// The command line's systems: --eq, --left, --right, --unknown and the
// "u = FORMULA" forms of --guess and --exact, to a SystemProblem, its
// checks worded with the options, the solve, the output and the report.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cerrno>

#include "derive.h"
#include "exit.h"
#include "formulas.h"
#include "output.h"
#include "plot.h"
#include "report.h"
#include "system.h"
#include "system_cli.h"

#include "derive.h"

namespace bvp::cli {

namespace {

// The option that gives each part of a system's texts.
const char* optionOf(SystemError::Part part) {
    switch (part) {
    case SystemError::Part::equation: return "--eq";
    case SystemError::Part::left: return "--left";
    case SystemError::Part::right: return "--right";
    case SystemError::Part::guess: return "--guess";
    case SystemError::Part::exact: return "--exact";
    case SystemError::Part::constant: return "--unknown";
    case SystemError::Part::condition: return "--cond";
    case SystemError::Part::breakPoint: return "--break";
    case SystemError::Part::end: return "--lb/--rb";
    }
    return "--eq";
}

std::string plural(unsigned n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string joined(const std::vector<std::string>& parts, const char* between) {
    // The separator goes before every part but the first, so an empty list gives an empty string.
    std::string s;
    for (size_t k = 0; k < parts.size(); ++k) s += (k ? between : "") + parts[k];
    return s;
}

// What the conditions must number, worded: "w'''' (4)", "lambda (1)".
std::string needs(const SystemProblem& p) {
    // An unknown w of order 4 adds "4 for w''''", and each constant adds one condition to the
    // need, since it is solved for as well.
    std::vector<std::string> parts;
    for (const SystemUnknown& u : p.unknowns)
        parts.push_back(std::to_string(u.order) + " for " + u.name + std::string(size_t(u.order), '\''));
    for (const SystemConstant& c : p.constants) parts.push_back("1 for the constant " + c.name);
    return joined(parts, ", ");
}

int checked(const Options& o, const SystemProblem& p) {
    SystemCheck c = checkSystem(p);
    if (c.code == SystemCheck::count) {
        std::string fix;
        if (c.given < c.needed)
            fix = "give " + plural(c.needed - c.given, "more condition", "more conditions") +
                  (!o.system() ? " (--cond, or an end's --lvalue, --lslope or --lrobin and their rb forms)"
                   : c.anywhere ? " (--left, --right or --cond)"
                                : " (--left or --right)") +
                  (p.constants.empty() ? "" : "; each --unknown needs one of its own");
        else
            fix = "remove " + plural(c.given - c.needed, "condition", "conditions") +
                  ", or add an --unknown constant for each extra one";
        std::string anywhere;
        if (c.anywhere)
            anywhere = ", " + std::to_string(c.anywhere) + " with --cond" +
                       (c.replacing ? " of which " + std::to_string(c.replacing) +
                                          " from one side of a break take the place of continuity"
                                    : "");
        std::fprintf(stderr,
                     "bvp: the system needs %u conditions (%s) but %s given (%u with --left, %u with --right%s): %s\n"
                     "Try 'bvp --help' for more information.\n",
                     c.needed, needs(p).c_str(), c.given == 1 ? "1 is" : (std::to_string(c.given) + " are").c_str(),
                     c.atLeft, c.atRight, anywhere.c_str(), fix.c_str());
        return exitUsage;
    }
    if (c.code == SystemCheck::dependentAnywhere) {
        std::fprintf(stderr,
                     "bvp: --cond: the conditions cannot all be independent: at some point they fix fewer components "
                     "than they number (two of them the same value, say); give conditions on other components (or "
                     "drop one)\nTry 'bvp --help' for more information.\n");
        return exitUsage;
    }
    if (c.code == SystemCheck::dependent) {
        const std::vector<std::string>& texts = c.end == 0 ? o.lefts : o.rights;
        std::vector<std::string> which, uses;
        for (unsigned k : c.conditions) which.push_back("'" + printable(texts[k]) + "'");
        for (unsigned u : c.uses) uses.push_back(p.nameOf(u));
        std::string option = c.end == 0 ? "--left" : "--right";
        std::fprintf(stderr,
                     "bvp: %s %s: %s conditions at %s use %s, so they cannot all be independent; "
                     "give conditions on other components (or drop one)\n"
                     "Try 'bvp --help' for more information.\n",
                     option.c_str(), joined(which, ", ").c_str(), std::to_string(c.conditions.size()).c_str(),
                     c.end == 0 ? "lb" : "rb",
                     uses.empty() ? "no unknown at all" : ("only " + joined(uses, ", ") + " between them").c_str());
        return exitUsage;
    }
    return exitSuccess;
}

// The decimals that show a value to its estimated error: 3e-11 gives 9.
int decimalsFor(double error, int fallback) {
    // Written as !(error > 0) so that NaN falls back too, along with zero and negative errors,
    // before the logarithm is taken.
    if (!(error > 0) || !std::isfinite(error)) return fallback;
    int d = static_cast<int>(std::floor(-std::log10(error))) - 1;
    // A large error would ask for negative decimals: 50 gives floor(-1.7) - 1 = -3, which is
    // raised to 0.
    return std::max(0, std::min(maxDigits, d));
}

std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

} // namespace

namespace {

// Why a system has no solution to print.
void reportSystemFailure(const Report& r) {
    if (r.failure == Report::Failure::singular && r.singular != Singular::pivot) {
        const char* fixes = "so the conditions do not fix every component, or nearly do not (for nonlinear "
                            "equations: near this solution, whose linearisation is singular)";
        if (r.singular == Singular::growing)
            std::fprintf(stderr,
                         "bvp: the problem as posed has no unique solution, or is too close to one that has "
                         "none: from %u points to the grid with half the step, the inverse of its equations "
                         "grows %.3g times faster than a well-posed problem's does, %s\n",
                         r.failed->points(), r.inverseGrowth, fixes);
        else if (std::isinf(r.sensitivity))
            std::fprintf(stderr,
                         "bvp: the problem as posed has no unique solution, or is too close to one that has "
                         "none: on %u points the elimination with interchanges finds a pivot negligible "
                         "against its row, so the rounding of the equations alone can change its solution "
                         "without bound, and none of its digits is determined; %s\n",
                         r.failed->points(), fixes);
        else
            std::fprintf(stderr,
                         "bvp: the problem as posed has no unique solution, or is too close to one that has "
                         "none: on %u points the rounding of the equations alone can change its solution by "
                         "about %.0e times its size, so none of its digits is determined; %s\n",
                         r.failed->points(), r.sensitivity * DBL_EPSILON, fixes);
        return;
    }
    if (r.failure == Report::Failure::singular) {
        std::fprintf(stderr,
                     "bvp: the problem as posed has no unique solution, or is too close to one that has none: "
                     "on %u points the elimination's pivot at x = %s is negligible against its row, so the "
                     "conditions do not fix every component (or, for nonlinear equations, not near this "
                     "iterate; try another --guess)\n",
                     r.failed->points(), shortest(r.singularX).c_str());
        return;
    }
    reportFailure(r);
}

// What the output says of the system as posed and solved: the equations,
// conditions and parameters (a continuation's where it ended, `reached`;
// NaN: none), and the constants found, also as the lines `constantTexts`.
SystemOutput describeSystem(const Options& o, const SystemSolution& sol, int digits, double reached,
                            std::vector<std::string>& constantTexts) {
    SystemOutput shown;
    for (size_t c = 0; c < sol.names.size(); ++c) shown.series.push_back({sol.names[c], {}, &sol.y[c]});
    // --derivative: each unknown's highest derivative as well, from its
    // equation (the ones below it are components already).
    if (o.derivative)
        for (size_t k = 0; k < sol.highest.size(); ++k)
            shown.series.push_back({sol.highestNames[k], {}, &sol.highest[k]});
    std::vector<std::string> jsonEqs, jsonLeft, jsonRight;
    for (const std::string& e : o.eqs) jsonEqs.push_back(jsonQuoted(e));
    for (const std::string& e : o.lefts) jsonLeft.push_back(jsonQuoted(e));
    for (const std::string& e : o.rights) jsonRight.push_back(jsonQuoted(e));
    const std::string lb = o.lbName.empty() ? shortest(o.lb) : o.lbName, rb = o.rbName.empty() ? shortest(o.rb) : o.rbName;
    std::string at = "at x = " + lb + ": " + joined(o.lefts, ", ");
    if (o.lefts.empty()) at = "nothing at x = " + lb;
    std::string atRight = "at x = " + rb + ": " + joined(o.rights, ", ");
    if (o.rights.empty()) atRight = "nothing at x = " + rb;
    shown.posed = printable(joined(o.eqs, ", ") + "; " + at + "; " + atRight);
    std::vector<std::string> breaks, jsonConds;
    for (double b : o.breaks) breaks.push_back(shortest(b));
    for (const std::string& c : o.conds) jsonConds.push_back(jsonQuoted(c));
    if (!o.conds.empty()) shown.posed += printable("; and " + joined(o.conds, ", "));
    if (!o.breaks.empty()) shown.posed += "; breaks at x = " + joined(breaks, ", ");
    std::vector<std::string> constantJson;
    for (size_t k = 0; k < sol.constants.size(); ++k) {
        double e = sol.constantErrors[k];
        std::string value = fixed(sol.constants[k], decimalsFor(e, digits));
        char err[32];
        std::snprintf(err, sizeof err, "%.0e", e);
        constantTexts.push_back(sol.constantNames[k] + " = " + value +
                                (std::isfinite(e) ? std::string(" (estimated error ") + err + ")" : ""));
        constantJson.push_back(jsonQuoted(sol.constantNames[k]) + ": {\"value\": " + shortest(sol.constants[k]) +
                               ", \"estimated_error\": " + (std::isfinite(e) ? shortest(e) : "null") + "}");
    }
    if (!o.params.empty()) {
        // The parameters as solved: a continuation's where it ended.
        std::vector<std::string> values;
        for (const Param& q : o.params)
            values.push_back(q.name + " = " + shortest(!std::isnan(reached) && q.name == o.continueName ? reached : q.value));
        shown.posed += "; " + joined(values, ", ");
    }
    if (!constantTexts.empty()) shown.posed += "; found " + joined(constantTexts, ", ");
    shown.problemJson = "\"eqs\": [" + joined(jsonEqs, ", ") + "], \"left\": [" + joined(jsonLeft, ", ") +
                        "], \"right\": [" + joined(jsonRight, ", ") + "]";
    if (!o.conds.empty()) shown.problemJson += ", \"conds\": [" + joined(jsonConds, ", ") + "]";
    if (!o.breaks.empty()) shown.problemJson += ", \"breaks\": [" + joined(breaks, ", ") + "]";
    if (!constantJson.empty()) shown.constantsJson = "{" + joined(constantJson, ", ") + "}";
    return shown;
}

// What is wrong in a text, said with its option, byte and caret; the exit
// status.
int sayPosingError(const SystemError& e) {
    const char* which = optionOf(e.part);
    if (e.fault == SystemError::Fault::parser) {
        e.error.message();
        std::fprintf(stderr, "bvp: %s: the formula has an error at byte %u:\n", which, e.position);
        showCaret(e.text, e.position);
        sayHint(e.text, parseException(e.error.msg, e.position, e.error.kind), false, true);
        return exitFormula;
    }
    const SystemWords words{"a --param", "--eq", [](size_t k) { return "--eq number " + std::to_string(k + 1); }};
    // A break and an end are numbers and names, not texts with bytes.
    if (e.part == SystemError::Part::breakPoint || e.part == SystemError::Part::end) {
        std::fprintf(stderr, "bvp: %s: %s\nTry 'bvp --help' for more information.\n",
                     e.part == SystemError::Part::breakPoint ? "--break" : e.index == 0 ? "--lb" : "--rb",
                     describe(e, words).c_str());
        return exitUsage;
    }
    std::fprintf(stderr, "bvp: %s: %s, at byte %u:\n", which, describe(e, words).c_str(), e.position);
    showCaret(e.text, e.position);
    return exitUsage;
}

// The system the options pose, with each parameter one constant node (the
// one a continuation steps in `continued`); exitSuccess, or the exit
// status once what is wrong in a text is said.
int posedSystem(const Options& o, SystemProblem& p, Const*& continued) {
    std::vector<std::pair<std::string, Func*>> params;
    for (const Param& q : o.params) {
        Const* constant = node<Const>(q.value, true);
        if (o.continueGiven && q.name == o.continueName) continued = constant;
        params.push_back({q.name, constant});
    }
    std::vector<SystemConstant> constants;
    for (const auto& [name, guess] : o.unknowns) constants.push_back({name, guess});
    try {
        p = systemProblem(o.eqs, o.lefts, o.rights, constants, o.lb, o.rb, o.guesses, o.exacts, params,
                          SystemPlaces{o.conds, o.breaks, o.lbName, o.rbName});
    } catch (const SystemError& e) {
        return sayPosingError(e);
    }
    // Each side of a text's '=' is a formula of its own: "-x^2" after
    // "u'' = " is the slip that it is at the start of -d.
    const std::pair<const std::vector<std::string>*, const char*> kinds[] = {
        {&o.eqs, "--eq"}, {&o.lefts, "--left"}, {&o.rights, "--right"}, {&o.guesses, "--guess"}, {&o.exacts, "--exact"}};
    for (const auto& [texts, option] : kinds)
        for (const std::string& text : *texts)
            for (size_t from = 0; from <= text.size();) {
                size_t to = std::min(text.find('=', from), text.size());
                warnSignedPowerAt(option, text, from, to);
                from = to + 1;
            }
    // A continuation in a parameter that no equation or condition uses
    // would solve the same system at every step.
    if (continued) {
        bool used = false;
        for (const SystemUnknown& u : p.unknowns) used = used || detail::dependsOn(u.f, continued);
        for (const auto* end : {&p.left, &p.right})
            for (Func* c : *end) used = used || detail::dependsOn(c, continued);
        if (!used) {
            std::fprintf(stderr, "bvp: --continue %s: no equation or condition uses %s\nTry 'bvp --help' for more information.\n",
                         o.continueName.c_str(), o.continueName.c_str());
            return exitUsage;
        }
    }
    return exitSuccess;
}

// The digits printed: --digits, or after a tolerance as many as it asks for.
int digitsFor(const Options& o, const Report& r, const SystemSolution& sol) {
    int digits = o.digits;
    if (r.refined && !o.digitsGiven) {
        double t = detail::targetFor({o.tol, o.rtol, o.maxPointsUsed}, sol.values);
        if (std::isfinite(t) && t > 0)
            digits = std::min(maxDigits, std::max(digits, 1 + static_cast<int>(std::ceil(-std::log10(t) - 1e-9))));
    }
    return digits;
}

// The solution in its format, to standard output or --output, and the
// picture; exitSuccess, or exitResources once a failed write is said.
int writeSystem(const Options& o, const Options& chosen, const SystemProblem& p, const SystemResult& result,
                int digits, const SystemOutput& shown, AtomicFile& output, AtomicFile& picture) {
    const Report& r = result.report;
    const SystemSolution& sol = result.solution;
    Problem shell{nullptr, nullptr, nullptr, nullptr, o.lb, o.rb, {}, {}};
    Results results{chosen, shell, sol.values, digits, o.estimate && r.estimated ? &r.estimate : nullptr,
                    r.trueError.empty() ? nullptr : &r.trueError};
    results.worstEstimate = r.estimated ? r.worstEstimate : NAN;
    results.order = r.order;
    results.worstTrueError = r.worstTrueError;
    results.system = &shown;
    if (r.cutoffs > 0) setSolvedPart(results, o, r.cutoff, !r.cutoffUnsettled);
    // --at: every component at those points, between the nodes by its
    // interpolant; the estimates and true errors are the nodes' and stay
    // in the report's figures.
    SystemOutput atPoints = shown;
    if (!o.at.empty()) {
        for (size_t c = 0; c < atPoints.series.size(); ++c) {
            atPoints.series[c].of = nullptr;
            for (double t : o.at)
                atPoints.series[c].own.push_back(c < sol.y.size() ? sol.at(c, t) : sol.highestAt(c - sol.y.size(), t));
        }
        results.system = &atPoints;
        results.at = &o.at;
        results.estimate = results.trueError = nullptr;
    }
    std::FILE* out = o.output.empty() ? stdout : output.stream();
    writeSolution(out, results);
    results.system = &shown;
    results.at = nullptr;
    results.estimate = o.estimate && r.estimated ? &r.estimate : nullptr;
    results.trueError = r.trueError.empty() ? nullptr : &r.trueError;
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fprintf(stderr, "bvp: cannot write the output: %s\n", std::strerror(errno));
        return exitResources;
    }
    if (!o.plot.empty()) {
        // The picture shows the estimate wherever there is one, as for one
        // equation, not only with --estimate.
        Results pictured = results;
        pictured.estimate = r.estimated ? &r.estimate : nullptr;
        std::vector<Func*> exact(shown.series.size(), nullptr);
        for (size_t k = 0; k < p.unknowns.size(); ++k) exact[p.offset(k)] = p.unknowns[k].exact;
        writeSystemPlot(picture.stream(), pictured, exact);
    }
    return exitSuccess;
}

// What stderr says after the output: the constants found, the outcome as
// for one equation, the choice, and each unknown's true error where more
// than one has an exact solution.
void reportSystem(const Options& chosen, const SystemProblem& p, SystemResult& result,
                  const std::vector<std::string>& constantTexts) {
    const Report& r = result.report;
    SystemSolution& sol = result.solution;
    for (const std::string& c : constantTexts) std::fprintf(stderr, "bvp: %s\n", c.c_str());
    // The outcome is worded as one equation's, from the same values and
    // nodes: lent to it for the while, not copied (at a million points
    // that would be megabytes more at the end of the run).
    Result scalar;
    scalar.report = r;
    std::swap(scalar.solution.values, sol.values);
    std::swap(scalar.solution.x, sol.x);
    reportOutcome(chosen, scalar);
    std::swap(scalar.solution.values, sol.values);
    std::swap(scalar.solution.x, sol.x);
    reportChoice(chosen, r, true);
    size_t withExact = 0;
    for (double e : sol.trueErrors) withExact += std::isnan(e) ? 0 : 1;
    if (withExact > 1)
        for (size_t k = 0; k < sol.trueErrors.size(); ++k)
            if (!std::isnan(sol.trueErrors[k]))
                std::fprintf(stderr, "bvp: true error of %s at most %.3e\n", p.unknowns[k].name.c_str(),
                             sol.trueErrors[k]);
}

} // namespace

int posedWithConditions(const Options& o, const Problem& given,
                        const std::vector<std::pair<std::string, Func*>>& params, SystemProblem& p) {
    try {
        p = systemOf(given, o.leftGiven, o.rightGiven, SystemPlaces{o.conds, o.breaks, "", ""}, params);
    } catch (const SystemError& e) {
        return sayPosingError(e);
    }
    return checked(o, p);
}

int runSystem(const Options& o) {
    Const* continued = nullptr;
    SystemProblem p;
    if (int status = posedSystem(o, p, continued)) return status;
    if (int status = checked(o, p)) return status;

    AtomicFile output, picture;
    std::string why;
    if (!o.output.empty() && !output.open(o.output, why)) {
        std::fprintf(stderr, "bvp: cannot write '%s': %s\n", printable(o.output).c_str(), why.c_str());
        return exitResources;
    }
    if (!o.plot.empty() && !picture.open(o.plot, why)) {
        std::fprintf(stderr, "bvp: cannot write '%s': %s\n", printable(o.plot).c_str(), why.c_str());
        return exitResources;
    }
    SystemContinuation path;
    if (continued) path = continuation(p, settingsOf(o), continued, o.continueFrom, o.continueTo);
    else path.result = solve(p, settingsOf(o));
    SystemResult& result = path.result;
    const Report& r = result.report;
    Continuation steps;
    if (continued) {
        steps.reached = path.reached;
        steps.folded = path.folded;
        steps.steps = path.steps;
        reportSteps(o, steps);
    }
    // What a tolerance alone chose is what the output and messages name.
    Options chosen = o;
    if (r.choice.why != Choice::none) {
        chosen.order = r.choice.order;
        chosen.adaptive = r.choice.adaptive;
    }
    reportChoice(chosen, r, false);
    const SystemSolution& sol = result.solution;
    if (r.failure != Report::Failure::none) {
        reportSystemFailure(r);
        return exitCodeOf(r.status);
    }

    int digits = digitsFor(o, r, sol);
    std::vector<std::string> constantTexts;
    SystemOutput shown = describeSystem(o, sol, digits, continued ? path.reached : NAN, constantTexts);
    if (int status = writeSystem(o, chosen, p, result, digits, shown, output, picture)) return status;
    reportSystem(chosen, p, result, constantTexts);
    if (!o.at.empty() && r.estimated) {
        double worst = 0;
        for (double t : o.at)
            for (size_t c = 0; c < sol.y.size(); ++c) worst = detail::largerMagnitude(worst, estimateAt(result, c, t));
        std::fprintf(stderr, "bvp: at the --at points the estimated error is at most %.3e (the interpolant's own "
                             "error included)\n",
                     worst);
    }
    if (!o.output.empty() && !output.commit(why)) {
        std::fprintf(stderr, "bvp: cannot write '%s': %s\n", printable(o.output).c_str(), why.c_str());
        return exitResources;
    }
    if (!o.plot.empty() && !picture.commit(why)) {
        std::fprintf(stderr, "bvp: cannot write '%s': %s\n", printable(o.plot).c_str(), why.c_str());
        return exitResources;
    }
    if (continued && path.folded) {
        reportFold(o, steps);
        return exitNewton;
    }
    return exitCodeOf(r.status);
}

} // namespace bvp::cli
