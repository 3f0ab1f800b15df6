// bvp.solve: its keywords checked and worded as the command line words
// its options, a scalar problem or a system solved without the GIL, and
// what the result says in one sentence.
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "language.h"
#include "shared.h"

namespace bvp_python {

namespace {

// What the result says, in one sentence.
std::string messageOf(const bvp::Report& rep, const bvp::Values& values, const bvp::Settings& s);

// The message, and where an infinite end was taken.
std::string withCutoff(const bvp::Report& rep, std::string message) {
    // No cut-off was made, so both ends were finite or none needed cutting, and the message goes
    // out unchanged. Otherwise just one of the three endings below is added, after a semicolon, to
    // whatever messageOf found, success or failure.
    if (rep.cutoffs == 0) return message;
    // Three significant digits are enough for a sentence: 12.3456 becomes 12.3, and 0.00012345
    // becomes 0.000123. The longest result, such as -1.23e-308, fits well within the 32 bytes.
    auto shortest = [](double v) {
        char b[32];
        std::snprintf(b, sizeof b, "%.3g", v);
        return std::string(b);
    };
    // Asked first, because this ending says that the cut-off did not settle; the last one would
    // claim that the truncation is already counted in the estimate.
    if (rep.cutoffUnsettled)
        return message + "; the infinite end could not be cut off within the tolerance (the solution still changed "
                         "by " + shortest(rep.truncation) + " at x = " + shortest(rep.cutoff) + ")";
    // A truncation that is not finite is no amount that could be quoted, so this ending gives just
    // the place of the cut and says nothing of the estimate.
    if (!std::isfinite(rep.truncation)) return message + "; the infinite end cut off at x = " + shortest(rep.cutoff);
    return message + "; the infinite end taken at x = " + shortest(rep.cutoff) + " (what the last cut-off changed, " +
           shortest(rep.truncation) + ", is in the estimate)";
}

// The tests run from the gravest outcome to the mildest, and the first that applies returns: a
// failed solve, values that are not finite, a solve without refinement, a shortfall between the
// nodes, and last the reason why refinement stopped. A new outcome has to be placed by that order,
// or a later and milder sentence could hide it. The numbers are written into the one buffer, where
// snprintf cuts off a text that is too long instead of running past the end.
std::string messageOf(const bvp::Report& rep, const bvp::Values& values, const bvp::Settings& s) {
    char buf[400];
    // The failed grid is read under this failure alone; the other branches do not touch
    // rep.failed, so a new one should not assume that it is set.
    if (rep.failure == bvp::Report::Failure::newton) {
        const bvp::NewtonOutcome& n = rep.failed->newton;
        const bvp::Mesh& mesh = rep.failed->mesh;
        // No iteration was made and the bad point is exactly an end of the mesh: the equation
        // itself breaks down there, so the usual advice to try another guess would mislead. The
        // comparison with the ends is exact, so a point just inside, or a NaN, falls through to
        // the general message below.
        if (n.how == bvp::NewtonEnd::notFinite && n.iterations == 0 &&
            (n.notFiniteX == mesh.left() || n.notFiniteX == mesh.right()))
            return "Newton's method failed at the start: the equations are not finite at the end x = " +
                   shortest(n.notFiniteX) + " (a coefficient singular there), which no guess changes; a system is "
                   "not taken in a limit form at a singular end: pose a second-order equation with a, b, c, d or f, "
                   "or start the interval off the singularity";
        std::snprintf(buf, sizeof buf,
                      "Newton's method failed on %u points after %u iterations (last residual %.3e); "
                      "try another guess",
                      rep.failed->points(), n.iterations, n.residual);
        return buf;
    }
    if (rep.failure == bvp::Report::Failure::singular)
        return "the problem as posed has no unique solution, or is too close to one that has none";
    // The message is put together as a string because it starts with the coefficient's name: with
    // poleOf "b" and poleX 0.5 it begins "b(x) is not finite, or has a pole, at x = 0.5".
    if (rep.failure == bvp::Report::Failure::interiorPole)
        return std::string(rep.poleOf) + "(x) is not finite, or has a pole, at x = " + shortest(rep.poleX) +
               " inside the interval: the difference equations cannot cross it";
    if (rep.failure == bvp::Report::Failure::singularEnd)
        return "the equation is singular at an end where its limit form does not apply, or the condition given "
               "there is not the one it implies";
    // The values are first read here, after each failure above has returned, so a failed solve
    // needs no usable values to get its message.
    const unsigned points = values.points();
    if (rep.notFinite > 0) {
        std::snprintf(buf, sizeof buf, "the solution is not finite at %u of %u nodes", rep.notFinite,
                      values.nodes());
        return buf;
    }
    if (rep.status == bvp::Status::exactNotFinite) return "the exact solution, or its difference from the solution, is not finite at some node";
    // Without refinement there is no tolerance to judge, so the sentence just counts the points.
    // The one exception is an estimate that was asked for and could not be made, which has to be
    // said since the caller would look for it.
    if (!rep.refined) {
        if (s.estimate && !rep.estimated) return "the error cannot be estimated: the solution with half the step is not finite";
        std::snprintf(buf, sizeof buf, "solved on %u points", points);
        return buf;
    }
    // This comes before the switch on rep.stop, so that a tolerance met at the nodes but missed
    // between them is not reported as simply met. It gives both estimates, the one at the nodes
    // and the one between them.
    if (rep.betweenShort) {
        std::snprintf(buf, sizeof buf,
                      "tolerance not met between the nodes within max_points %u: the nodes meet it on %u points "
                      "(estimated error %.3e), sol(t) between them not (estimated error %.3e)",
                      s.maxPoints, points, rep.worstEstimate, rep.betweenEstimate);
        return buf;
    }
    // A case that breaks must have filled buf, since the return after the switch hands it out. The
    // two that write nothing, estimateNotFinite and default, return their own text for that
    // reason.
    switch (rep.stop) {
    case bvp::Refined::met:
        std::snprintf(buf, sizeof buf, "tolerance met with %u points: estimated error %.3e", points, rep.worstEstimate);
        break;
    case bvp::Refined::maxPoints:
        std::snprintf(buf, sizeof buf,
                      "tolerance not met within max_points %u: the solution with the smallest estimated error, "
                      "on %u points, has estimated error %.3e",
                      s.maxPoints, points, rep.worstEstimate);
        break;
    case bvp::Refined::stalled:
        std::snprintf(buf, sizeof buf,
                      "tolerance below what this problem reaches: the estimated error stopped falling "
                      "(rounding or a singularity); best %.3e on %u points",
                      rep.worstEstimate, points);
        break;
    case bvp::Refined::unreachable:
        std::snprintf(buf, sizeof buf,
                      "tolerance not met: below the rounding of the values, or of the grid that would meet "
                      "it; best %.3e on %u points",
                      rep.worstEstimate, points);
        break;
    case bvp::Refined::unsettled:
        std::snprintf(buf, sizeof buf,
                      "tolerance not met: the grid solutions do not settle as the step is halved; best %.3e on %u points",
                      rep.worstEstimate, points);
        break;
    // The count is rep.finePoints and not points: the grid named is the finer one whose solution
    // was not finite, while points counts the solution that is returned.
    case bvp::Refined::fineNotFinite:
        std::snprintf(buf, sizeof buf, "tolerance not met: the solution on %u points is not finite", rep.finePoints);
        break;
    case bvp::Refined::estimateNotFinite:
        return "tolerance not met: the estimated error is not finite";
    default:
        return "";
    }
    return buf;
}

// The keyword that gives each part of a system's texts.
std::string keywordOf(bvp::SystemError::Part part) {
    // There is no default here, so a compiler that checks switches over enums can point out a new
    // Part that has no keyword yet. Both ends share "lb/rb", because the part does not tell which
    // of them is meant.
    switch (part) {
    case bvp::SystemError::Part::equation: return "eqs";
    case bvp::SystemError::Part::left: return "left";
    case bvp::SystemError::Part::right: return "right";
    case bvp::SystemError::Part::guess: return "guesses";
    case bvp::SystemError::Part::exact: return "exact";
    case bvp::SystemError::Part::constant: return "unknowns";
    case bvp::SystemError::Part::condition: return "conds";
    case bvp::SystemError::Part::breakPoint: return "breaks";
    case bvp::SystemError::Part::end: return "lb/rb";
    }
    return "eqs";
}

// continuation=(name, from, to): the parameter stepped and its range.
struct Stepped {
    // Must be one of the keys of params. steppedFrom refuses any other name, and both solvers rely
    // on that when they look for the parameter's node by it.
    std::string name;
    // Both are finite once steppedFrom has returned. Their order is not checked there, so from may
    // lie above to, for stepping downwards.
    double from = NAN, to = NAN;
};

// None gives an empty optional, which later means a single solve without stepping. bindSolve calls
// this before it splits into systems and scalar problems, so both kinds get the same checks.
std::optional<Stepped> steppedFrom(const py::object& given, const std::map<std::string, double>& params) {
    if (given.is_none()) return std::nullopt;
    auto t = castKeyword<std::tuple<std::string, double, double>>(given, "continuation", "(name, from, to)");
    Stepped c{std::get<0>(t), std::get<1>(t), std::get<2>(t)};
    // Without this test solveSystem would find no node for the name, and its parameter pointer
    // would still be null when the continuation starts.
    if (!params.count(c.name))
        throw py::value_error("continuation: " + c.name + " is not one of params; give its name there too");
    if (!std::isfinite(c.from) || !std::isfinite(c.to)) throw py::value_error("continuation: from and to must be finite");
    return c;
}

// What is wrong in a system's texts, in the keywords' words.
[[noreturn]] void raiseSystemError(const bvp::SystemError& e) {
    // The words in which describe() speaks of things to a Python caller. Equations are counted
    // from 0 as in a Python list, so the second one is named "eqs[1]".
    const bvp::SystemWords words{"one of params", "eqs:", [](size_t k) { return "eqs[" + std::to_string(k) + "]"; }};
    std::string hint;
    // A hint is made for a parser fault alone, where e.error holds the parser's message and kind;
    // it stays empty for the other faults and is then left out of the text below.
    if (e.fault == bvp::SystemError::Fault::parser)
        hint = formulaHint(e.text, bvp::parseException(e.error.msg, e.position, e.error.kind), false, true);
    // For a break or an end the message leaves out the list index, the quoted text and the byte
    // position, and is just the keyword and the description, as in "breaks: ...".
    if (e.part == bvp::SystemError::Part::breakPoint || e.part == bvp::SystemError::Part::end)
        throw py::value_error(keywordOf(e.part) + ": " + describe(e, words));
    // An example of the layout: part left, index 0, text "u = = 1" and position 4 give "left[0]:
    // 'u = = 1': ... at byte 4", followed by the hint in brackets if there is one.
    throw py::value_error(keywordOf(e.part) + "[" + std::to_string(e.index) + "]: '" + e.text + "': " +
                          describe(e, words) + " at byte " + std::to_string(e.position) +
                          (hint.empty() ? "" : " (hint: " + hint + ")"));
}

// The count and the independence of a system's conditions.
void raiseOnSystemCheck(const bvp::SystemProblem& p) {
    // Returns quietly when the check finds neither a wrong count nor dependent conditions. Both
    // callers run it once the system is built and before the solve, so an ill-posed system raises
    // ValueError and does not come back as a failed status.
    bvp::SystemCheck c = bvp::checkSystem(p);
    // The parts that are zero are left out: 2 needed and 3 given, with 1 left, 1 right and 1
    // anywhere, reads "the system needs 2 conditions but 3 are given (1 left, 1 right, 1 conds)".
    if (c.code == bvp::SystemCheck::count)
        throw py::value_error("the system needs " + std::to_string(c.needed) + " conditions but " +
                              std::to_string(c.given) + " are given (" + std::to_string(c.atLeft) + " left, " +
                              std::to_string(c.atRight) + " right" +
                              (c.anywhere ? ", " + std::to_string(c.anywhere) + " conds" : std::string()) +
                              (c.replacing ? ", of which " + std::to_string(c.replacing) + " replace continuity at a break"
                                           : std::string()) +
                              ")");
    if (c.code == bvp::SystemCheck::dependent)
        throw py::value_error(std::string("the conditions at ") + (c.end == 0 ? "lb" : "rb") +
                              " cannot all be independent: some use too few components between them");
    if (c.code == bvp::SystemCheck::dependentAnywhere)
        throw py::value_error("the conditions cannot all be independent: at some point they fix fewer components "
                              "than they number");
}

// A system from eqs, left and right (lists of texts), unknowns {name:
// guess}, guesses and exact (lists of "u = FORMULA").
PySystemSolution solveSystem(const std::vector<std::string>& eqs, py::object left, py::object right,
                             const std::map<std::string, double>& unknowns,
                             const std::optional<std::vector<std::string>>& guesses, py::object exact, double lb,
                             double rb, const bvp::SystemPlaces& places, unsigned points, int order, double tol, double rtol, bool estimate,
                             unsigned maxPoints, const std::map<std::string, double>& params, bool adaptive,
                             bool keepOrder, bool keepMesh, const std::optional<Stepped>& stepped) {
    bvp::Settings s;
    s.points = points;
    s.order = order;
    s.tol = tol;
    s.rtol = rtol;
    s.adaptive = adaptive;
    // An adaptive mesh needs a tolerance to work towards, so one is put in when the caller gave
    // none. This must follow the lines that set tol and rtol, since refine() judges by the
    // settings as they stand.
    if (s.adaptive && !s.refine()) s.tol = bvp::Settings::adaptiveTol;
    s.estimate = estimate;
    s.maxPoints = maxPoints;
    // A tolerance chooses whichever of the order and the mesh is not given.
    s.automatic = s.refine() && !(keepOrder && keepMesh);
    // sol(t) can be asked for anywhere.
    s.between = true;
    // These say what the caller fixed, which the values themselves cannot: order 2 may be a wish
    // or just the default. With tol and order=4 but no mesh, keepOrder is true and keepMesh false,
    // so the order stays at 4 and the mesh is left to be chosen.
    s.keepOrder = keepOrder;
    s.keepMesh = keepMesh;
    // A scalar problem without formulas or conditions, made only because bvp::check takes one. It
    // lets the ends and the settings be checked before any text is parsed, so a bad setting is
    // reported ahead of a bad formula.
    bvp::Problem shell{nullptr, nullptr, nullptr, nullptr, lb, rb, {}, {}};
    // An infinite end skips this check; bindSolve has by then made sure that lb lies below rb in
    // that case.
    if (!std::isinf(lb) && !std::isinf(rb)) raiseOnCheck(bvp::check(shell, s), lb, rb, s);
    std::vector<bvp::SystemConstant> constants;
    // A std::map is walked in the order of its keys, so the constants are numbered by name and not
    // as the caller wrote them: {"b": 1, "a": 2} gives a first and then b.
    for (const auto& [name, guess] : unknowns) constants.push_back({name, guess});
    std::vector<std::string> exacts;
    if (!exact.is_none()) exacts = castKeyword<std::vector<std::string>>(exact, "exact", "a list of texts \"u = FORMULA\"");
    PySystemSolution out;
    // Holds the nodes of the parameters, which the problem's formulas point to without owning
    // them. It therefore has to live until the solve is over.
    auto formulas = std::make_shared<bvp::Formulas>();
    bvp::SystemProblem p;
    // Points to the stepped parameter's node inside formulas and does not own it. It stays null
    // when no continuation is asked for, and is then not used.
    bvp::Const* parameter = nullptr;
    {
        // The parameters' nodes and the parsed texts are made while this scope is open, and the
        // block ends it before the solve starts.
        bvp::Formulas::Scope scope(*formulas);
        std::vector<std::pair<std::string, bvp::Func*>> named;
        for (const auto& [name, value] : params) {
            bvp::Const* constant = bvp::node<bvp::Const>(value, true);
            // The very node the formulas read is remembered, not a copy of its value, so that the
            // continuation can change the parameter without parsing the texts again.
            if (stepped && name == stepped->name) parameter = constant;
            named.push_back({name, constant});
        }
        try {
            auto texts = [](const py::object& given, const char* name) {
                // None and an empty list mean the same here: no conditions at that end. Whether
                // the system then has enough of them is left to raiseOnSystemCheck, which also
                // counts conds.
                return given.is_none() ? std::vector<std::string>{}
                                       : castKeyword<std::vector<std::string>>(given, name, "a list of condition texts");
            };
            p = bvp::systemProblem(eqs, texts(left, "left"), texts(right, "right"), constants, lb, rb,
                                   guesses.value_or(std::vector<std::string>{}), exacts, named, places);
        } catch (const bvp::SystemError& e) {
            // This does not return, so p is a complete problem whenever the code after the block
            // is reached.
            raiseSystemError(e);
        }
    }
    raiseOnSystemCheck(p);
    Interrupt interrupt;
    s.cancel = interrupt.callback();
    {
        // Other Python threads can run during the solve, so nothing in this block may touch a
        // Python object. The destructor takes the GIL back at the closing brace, also when the
        // solve throws, and so raiseIfStopped below runs with it held.
        py::gil_scoped_release release;
        if (stepped) {
            bvp::SystemContinuation c = bvp::continuation(p, s, parameter, stepped->from, stepped->to);
            out.result = std::move(c.result);
            out.reached = c.reached;
            out.folded = c.folded;
        } else {
            out.result = bvp::solve(p, s);
        }
    }
    s.cancel = nullptr;
    // Comes before the message is worded, so a solve that was interrupted raises and its
    // unfinished result is not described or returned.
    interrupt.raiseIfStopped();
    // The parameters' nodes, which the problem's formulas use, go only now.
    formulas.reset();
    out.message = withCutoff(out.result.report, messageOf(out.result.report, out.result.solution.values, s));
    return out;
}

// Becomes the docstring of bvp.solve. The defaults it states for a, b, c and d are not in the
// signature, where these are None, but in the value_or calls of the function body; a change there
// has to be made here as well.
const char* solveDoc = R"(Solve a two-point boundary-value problem.

The linear form a(x)*y'' + b(x)*y' + c(x)*y = d(x) takes a, b, c, d as
formula texts in x (a = "1", b = c = d = "0" unless given); the nonlinear
form y'' = f(x, y, dy) takes f instead (and guess, a formula in x for
Newton's start). The interval is [lb, rb]; left and right are the end
conditions: bvp.value(Y), bvp.slope(S) or bvp.robin(P, Q, R) for
P*y + Q*y' = R. A keyword of another form than the one posed (a, b, c or d
with f or eqs; f, guess or derivative with eqs; guesses or unknowns
without eqs) raises TypeError naming it.

Settings, as the command line's options: points (interior points of the
first grid), order (2, 4, 6 or 8), mesh ("uniform" or "adaptive"), tol and
rtol (refine until the estimated error is at most tol, or rtol*max|y|;
given without order and mesh, the solve chooses both itself, as the
command line's --tol alone does, and Solution.order and Solution.mesh say
which it printed),
estimate (also estimate the error and the observed order without
refining), max_points (the most interior points of any grid), exact (a
formula of the known solution, for the true error), params (a dict of named
constants for every formula, {"eps": 1e-3}), derivative (estimate y' too,
and refine until tol and rtol hold for it as well, rtol against max|y'|),
continuation (a tuple (name, from, to) of one of params: solve at from,
then step towards to, each solve of a nonlinear problem starting from the
last, as the command line's --continue does; the solution is the one at
the last value solved, Solution.reached, and Solution.folded says that the
steps past it all failed).

A system, as --eq poses one: eqs (["u'' = FORMULA", ...]), left and right
(lists of conditions "EXPR = EXPR"), unknowns ({name: guess}), guesses and
exact (lists of "u = FORMULA"); it returns a SystemSolution, and tol or
rtol without order and mesh chooses both for it too. A system may take
conditions anywhere as well: conds (texts such as u(0.3) = 1,
u'(0.5-) = 2*u'(0.5+), int(u^2) = 1 or u(lb) = u(rb): values at points, from
below or above a break, integrals over [lb, rb], linking points), breaks
(points inside where the formulas may jump and one-sided conditions take
the place of continuity), and lb or rb as the name of one of unknowns for
an end found with the solution (a period: rb="period"). A scalar
problem takes conds and breaks too, reading y and y' (y(0.3) = 1), and
needs no left or right then; it is solved as the system of y and y' they
pose and returns a Solution.

Formulas are the command line's: x, numbers (1e-3 too), + - * / ^ (or **),
brackets, pi, e, abs sqrt sin cos tg/tan ctg ln/log exp sinh cosh tanh asin
acos atan erf erfc step (the unit step, 1/2 at 0), and the params.

Returns a Solution. A formula with an error raises bvp.FormulaError (a
ValueError) giving the keyword, the parser's message and the byte
position; settings that cannot be solved raise ValueError. An outcome that
is not success (a tolerance not met, Newton failing, no unique solution) is
a status, not an exception. The solve releases the GIL.)";

// params as the problem's named constants: lower-case names that are not
// already a name in formulas, finite values.
bvp::Params paramsFrom(const std::map<std::string, double>& params) {
    bvp::Params constants;
    for (const auto& [name, value] : params) {
        // Starting from false for an empty name refuses it too, as the loop below then has nothing
        // to test. "eps" passes; "Eps", "k1" and "my_eps" do not.
        bool letters = !name.empty();
        // The test goes byte by byte, so a letter outside ASCII, whose UTF-8 bytes lie outside a
        // to z, is refused as well.
        for (char ch : name) letters = letters && ch >= 'a' && ch <= 'z';
        if (!letters) throw py::value_error("params: '" + name + "': a parameter's name is lower-case letters");
        if (bvp::isFormulaName(name))
            throw py::value_error("params: " + name + " is already a name in formulas; choose another");
        if (!std::isfinite(value)) throw py::value_error("params: " + name + " is not finite");
        constants.push_back({name, value});
    }
    return constants;
}

// A scalar problem solved as the settings ask, or stepped along a
// parameter, without the GIL.
PySolution solveScalar(const bvp::Problem& p, bvp::Settings s, const std::optional<Stepped>& stepped,
                       const bvp::SystemProblem* asSystem = nullptr) {
    // There are four ways through: as a system or directly, and each of them stepped along a
    // parameter or solved once. All four fill the same PySolution, so the caller cannot tell from
    // its type which was taken. The settings come by value, so the cancel callback set here does
    // not reach the caller's copy.
    PySolution out;
    out.derivative = s.derivative;
    Interrupt interrupt;
    s.cancel = interrupt.callback();
    {
        py::gil_scoped_release release;
        // Both conditions together must be tested first; the branch for asSystem alone would
        // otherwise take the call and drop the continuation. The parameter is looked up in p,
        // whose nodes bindSolve also handed to the system, so stepping it changes the system's
        // formulas too.
        if (asSystem && stepped) {
            bvp::SystemContinuation c =
                bvp::continuation(*asSystem, s, p.parameter(stepped->name), stepped->from, stepped->to);
            out.result = bvp::scalarOf(std::move(c.result));
            out.reached = c.reached;
            out.folded = c.folded;
        } else if (asSystem) {
            out.result = bvp::scalarOf(bvp::solve(*asSystem, s));
        } else if (stepped) {
            bvp::Continuation c = bvp::continuation(p, s, p.parameter(stepped->name), stepped->from, stepped->to);
            out.result = std::move(c.result);
            out.reached = c.reached;
            out.folded = c.folded;
        } else {
            out.result = bvp::solve(p, s);
        }
    }
    interrupt.raiseIfStopped();
    out.message = withCutoff(out.result.report, messageOf(out.result.report, out.result.solution.values, s));
    return out;
}

} // namespace

// bvp.solve, for scalar problems and systems.
void bindSolve(py::module_& m) {
    // The signature's own function twice: as bvp.solve, and on its own for
    // the other overload to call again, converting.
    auto typedSolve = [&](auto... with) {
        // The arguments in with are further pybind11 attributes, set ahead of the docstring. Since
        // py::kw_only() comes before every py::arg, no value can be given by position. Most
        // defaults are None, so that the body can tell a keyword left out from one given with its
        // usual value; lb and rb have no default and must be given.
        return py::cpp_function(
        [](std::optional<std::string> aGiven, std::optional<std::string> bGiven, std::optional<std::string> cGiven,
           std::optional<std::string> dGiven, std::optional<std::string> f, std::optional<std::string> guess,
           py::object lbGiven, py::object rbGiven, py::object leftGiven, py::object rightGiven, unsigned points, std::optional<int> orderGiven,
           std::optional<std::string> meshGiven,
           double tol, double rtol, bool estimate, unsigned max_points, py::object exactGiven,
           const std::map<std::string, double>& params, bool derivative, std::optional<std::vector<std::string>> eqs,
           const std::map<std::string, double>& unknowns, std::optional<std::vector<std::string>> guesses,
           py::object continuationGiven, std::optional<std::vector<std::string>> conds,
           std::optional<std::vector<double>> breaks) -> py::object {
            // A keyword that the form posed has no use for is refused, not
            // dropped.
            const std::pair<const char*, bool> linear[] = {
                {"a", bool(aGiven)}, {"b", bool(bGiven)}, {"c", bool(cGiven)}, {"d", bool(dGiven)}};
            // The clash with eqs is tested before the one with f, so a call that gives a, f and
            // eqs together is told about eqs.
            for (const auto& [name, given] : linear) {
                if (given && eqs)
                    throw py::type_error(std::string(name) + " cannot be given with eqs: a system takes its equations as eqs");
                if (given && f)
                    throw py::type_error(std::string(name) + " cannot be given with f: f poses y'' = f(x, y, dy), and " +
                                         name + " belongs to the linear form a*y'' + b*y' + c*y = d");
            }
            if (eqs && f) throw py::type_error("f cannot be given with eqs: a system takes its equations as eqs");
            if (eqs && guess)
                throw py::type_error("guess cannot be given with eqs: a system takes its guesses as guesses");
            // Only derivative=True is refused: False is the default and cannot be told from a
            // keyword left out.
            if (eqs && derivative)
                throw py::type_error("derivative cannot be given with eqs: a system's solution has every "
                                     "derivative below each unknown's order already");
            // An empty list counts as given here, since the optional then holds a value:
            // guesses=[] without eqs raises. unknowns has an empty dict as its default, so below
            // just a dict with entries raises.
            if (!eqs && guesses)
                throw py::type_error("guesses belongs to a system and needs eqs; a scalar problem's start is guess");
            if (!eqs && !unknowns.empty())
                throw py::type_error("unknowns belongs to a system and needs eqs");

            // An end is a number, or a system's unknown constant by name
            // (at its guess until it is found).
            bvp::SystemPlaces places;
            // Gives the end's number and, for an end given by name, also writes that name to
            // unknown. With rb="period" and unknowns={"period": 6.3} it returns 6.3 and sets
            // places.rbName to "period"; a plain number leaves the name untouched, which is how
            // the checks below tell the two apart.
            auto endOf = [&](const py::object& given, const char* name, std::string& unknown) {
                if (py::isinstance<py::str>(given)) {
                    unknown = given.cast<std::string>();
                    if (!eqs)
                        throw py::type_error(std::string(name) + " may name an unknown constant only for a system (eqs)");
                    auto u = unknowns.find(unknown);
                    if (u == unknowns.end())
                        throw py::value_error(std::string(name) + " '" + unknown +
                                              "' is not one of unknowns: an unknown end needs its guess there");
                    return u->second;
                }
                return castKeyword<double>(given, name, "a number, or for a system an unknown's name");
            };
            const double lb = endOf(lbGiven, "lb", places.lbName), rb = endOf(rbGiven, "rb", places.rbName);
            if (conds) places.conditions = *conds;
            if (breaks) places.breaks = *breaks;
            // With none of the four given, and no f, these pose y'' = 0. From lb=0 with value 0 to
            // rb=1 with value 1 the solution is then the straight line y = x.
            const std::string a = aGiven.value_or("1"), b = bGiven.value_or("0"), c = cGiven.value_or("0"),
                              d = dGiven.value_or("0");
            // An infinite end is taken as far as the solution needs (a NaN
            // is no end at all).
            const bool infinite = std::isinf(lb) || std::isinf(rb);
            if (infinite) {
                // Covers a NaN beside an infinite end, and ends in the wrong order: 0 and inf
                // pass, while inf and 5, or inf and inf, raise.
                if (std::isnan(lb) || std::isnan(rb) || !(lb < rb))
                    throw py::value_error("an infinite end needs lb below rb (-inf as lb, inf as rb)");
                // An unknown end is found from its guess, and an infinite one is cut off where the
                // solution allows; the two ways of placing an end are not combined.
                if (!places.lbName.empty() || !places.rbName.empty())
                    throw py::value_error("an infinite end and an unknown end cannot be given together");
            } else {
                checkFiniteEnds(lb, rb);
            }
            const std::optional<Stepped> stepped = steppedFrom(continuationGiven, params);
            // Must come before the system branch, which turns the text into a yes or no by
            // comparing it with "adaptive": a misspelt "adaptve" would there pass for uniform
            // without a word.
            if (meshGiven && *meshGiven != "uniform" && *meshGiven != "adaptive")
                throw py::value_error("mesh '" + *meshGiven + "' is not uniform or adaptive");
            // A system leaves here, so the code below deals with scalar problems alone. Order and
            // mesh go over both as values with their defaults filled in and as flags saying
            // whether they were given.
            if (eqs)
                return py::cast(solveSystem(*eqs, leftGiven, rightGiven, unknowns, guesses, exactGiven, lb, rb,
                                            places, points, orderGiven.value_or(2), tol, rtol, estimate, max_points,
                                            params, meshGiven.value_or("uniform") == "adaptive",
                                            orderGiven.has_value(), meshGiven.has_value(), stepped));
            const int order = orderGiven.value_or(2);
            const std::string mesh = meshGiven.value_or("uniform");
            const char* end = "an end condition (bvp.value, bvp.slope or bvp.robin)";
            // With conditions anywhere, an end needs none.
            for (const auto& [name, given] : {std::pair<const char*, const py::object*>{"left", &leftGiven}, {"right", &rightGiven}})
                if (given->is_none() && !conds) throw py::type_error(std::string(name) + " is required: " + end);
            // Without a condition at an end, which conds alone permits, value(0) just fills the
            // place in the problem. It is not imposed: systemOf is told further down which ends
            // were really given.
            EndCondition left = leftGiven.is_none() ? EndCondition::value(0) : castKeyword<EndCondition>(leftGiven, "left", end),
                         right = rightGiven.is_none() ? EndCondition::value(0) : castKeyword<EndCondition>(rightGiven, "right", end);
            std::optional<std::string> exact;
            if (!exactGiven.is_none()) exact = castKeyword<std::string>(exactGiven, "exact", "a formula text");
            bvp::Settings s;
            s.points = points;
            s.order = order;
            if (mesh != "uniform" && mesh != "adaptive")
                throw py::value_error("mesh '" + mesh + "' is not uniform or adaptive");
            s.adaptive = mesh == "adaptive";
            s.tol = tol;
            s.rtol = rtol;
            s.estimate = estimate;
            s.derivative = derivative;
            // sol(t) can be asked for anywhere.
            s.between = true;
            s.maxPoints = max_points;
            s.automatic = s.refine() && !(orderGiven && meshGiven);
            s.keepOrder = orderGiven.has_value();
            s.keepMesh = meshGiven.has_value();
            if (s.adaptive && !s.refine()) s.tol = bvp::Settings::adaptiveTol;
            if (guess && !f) throw py::value_error("guess is the start of Newton's method and needs f");
            checkEnd("left", left);
            checkEnd("right", right);
            // First a problem without formulas, enough for checking the ends and settings; the
            // real one replaces it below once its texts are parsed.
            bvp::Problem p{nullptr, nullptr, nullptr, nullptr, lb, rb, left, right};
            if (!infinite) raiseOnCheck(bvp::check(p, s), lb, rb, s);
            const bvp::Params constants = paramsFrom(params);
            try {
                p = f ? bvp::nonlinearProblem(*f, lb, rb, left, right, guess.value_or(""), exact.value_or(""),
                                              constants)
                      : bvp::linearProblem(a, b, c, d, lb, rb, left, right, exact.value_or(""), constants);
            } catch (const bvp::FormulaError& e) {
                // Finds the text that the error is about, so that it can be quoted. The optional
                // texts are read only when the error names them, and any name not listed is taken
                // for exact, so a new formula keyword needs a branch of its own here.
                const std::string& text = e.which == "a" ? a : e.which == "b" ? b : e.which == "c" ? c
                                        : e.which == "d" ? d : e.which == "f" ? *f : e.which == "guess" ? *guess
                                                                                                         : *exact;
                raiseFormulaError(formulaErrorType, e.which, text, e.error);
            }
            // These three need the system solver, even with an empty list: conds=[] also goes this
            // way. A scalar problem with two finite ends and neither keyword is solved directly,
            // at the end of the function.
            if (conds || breaks || infinite) {
                if (derivative && rtol > 0)
                    throw py::value_error("derivative with rtol holds y' against max|y'|, which conds and breaks "
                                          "cannot (they hold y and y' to one tolerance): give tol");
                // Solved as the system of y and y' that its conditions pose.
                std::vector<std::pair<std::string, bvp::Func*>> named;
                // The nodes of p itself are handed on, not new ones with equal values. A
                // continuation changes the parameter through p, and the system's formulas see the
                // change because they share the node.
                for (const auto& [name, constant] : p.parameters) named.push_back({name, constant});
                bvp::SystemProblem asSystem;
                try {
                    // The two flags say whether left and right were given, so that the value(0)
                    // put in for a missing one does not become a condition of the system.
                    asSystem = bvp::systemOf(p, !leftGiven.is_none(), !rightGiven.is_none(), places, named);
                } catch (const bvp::SystemError& e) {
                    raiseSystemError(e);
                }
                raiseOnSystemCheck(asSystem);
                // asSystem is passed by address and is a local here, which is enough because
                // solveScalar finishes with it before it returns.
                return py::cast(solveScalar(p, s, stepped, &asSystem));
            }
            return py::cast(solveScalar(p, s, stepped));
        },
        with..., solveDoc, py::kw_only(), py::arg("a") = py::none(), py::arg("b") = py::none(), py::arg("c") = py::none(),
        py::arg("d") = py::none(),
        py::arg("f") = py::none(), py::arg("guess") = py::none(), py::arg("lb"), py::arg("rb"), py::arg("left") = py::none(),
        py::arg("right") = py::none(), py::arg("points") = 4, py::arg("order") = py::none(), py::arg("mesh") = py::none(),
        py::arg("tol") = 0.0, py::arg("rtol") = 0.0, py::arg("estimate") = false,
        py::arg("max_points") = bvp::mostPoints, py::arg("exact") = py::none(),
        py::arg("params") = std::map<std::string, double>{}, py::arg("derivative") = false,
        py::arg("eqs") = py::none(), py::arg("unknowns") = std::map<std::string, double>{},
        py::arg("guesses") = py::none(), py::arg("continuation") = py::none(), py::arg("conds") = py::none(),
        py::arg("breaks") = py::none());
    };
    // Any other call: the signature's own function again, where the values
    // only need converting (an int for a float), else a TypeError naming
    // the keyword that does not fit.
    using K = Keyword;
    // Each entry gives a keyword and the kind of value it takes, and has to be kept in step with
    // the signature above: a keyword added there needs its entry here. The mark true is on lb and
    // rb alone, the two arguments without a default. Those with several forms, such as left, exact
    // or lb, are K::anything, and the body checks them by castKeyword, once it knows whether a
    // system or a scalar problem is posed.
    defineWithKeywords(m, "solve", typedSolve,
                       {{"a", K::textOrNone}, {"b", K::textOrNone}, {"c", K::textOrNone}, {"d", K::textOrNone},
                        {"f", K::textOrNone}, {"guess", K::textOrNone}, {"lb", K::anything, true},
                        {"rb", K::anything, true}, {"left", K::anything}, {"right", K::anything},
                        {"points", K::whole}, {"order", K::wholeOrNone}, {"mesh", K::textOrNone},
                        {"tol", K::number}, {"rtol", K::number}, {"estimate", K::flag}, {"max_points", K::whole},
                        {"exact", K::anything}, {"params", K::numbersByName}, {"derivative", K::flag},
                        {"eqs", K::textsOrNone}, {"unknowns", K::numbersByName}, {"guesses", K::textsOrNone},
                        {"continuation", K::anything}, {"conds", K::textsOrNone}, {"breaks", K::anything}});
}

} // namespace bvp_python
