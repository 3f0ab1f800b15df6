// The Python face of the solver: bvp.solve with a keyword for each of the
// command line's solving options, returning the solution as numpy arrays,
// an interpolant, and what the report says of its accuracy.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "bvp.h"
#include "language.h"

namespace py = pybind11;

namespace {

using bvp::EndCondition;

// What a tolerance alone chose, for the order and mesh properties: None
// where the caller chose.
py::object chosenOrder(const bvp::Choice& c) {
    if (c.why == bvp::Choice::none) return py::none();
    return py::int_(c.order);
}
py::object chosenMesh(const bvp::Choice& c) {
    if (c.why == bvp::Choice::none) return py::none();
    return py::str(c.adaptive ? "adaptive" : "uniform");
}

// The statuses as numbers, as the docstrings list them (the command line's
// exit statuses).
int statusNumber(bvp::Status s) {
    switch (s) {
    case bvp::Status::solved: return 0;
    case bvp::Status::notTreated: return 2;
    case bvp::Status::notFinite: return 3;
    case bvp::Status::toleranceNotMet: return 4;
    case bvp::Status::newtonFailed: return 6;
    case bvp::Status::exactNotFinite: return 7;
    }
    return 3;
}

py::array_t<double> array(const std::vector<double>& v) {
    py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

std::string shortest(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    return buf;
}

// What the result says, in one sentence.
std::string messageOf(const bvp::Result& r, const bvp::Settings& s) {
    const bvp::Report& rep = r.report;
    char buf[400];
    if (rep.failure == bvp::Report::Failure::newton) {
        const bvp::NewtonOutcome& n = rep.failed->newton;
        std::snprintf(buf, sizeof buf,
                      "Newton's method failed on %u points after %u iterations (last residual %.3e); "
                      "try another guess",
                      rep.failed->points, n.iterations, n.residual);
        return buf;
    }
    if (rep.failure == bvp::Report::Failure::singular)
        return "the problem as posed has no unique solution, or is too close to one that has none";
    if (rep.failure == bvp::Report::Failure::singularEnd)
        return "the equation is singular at an end where its limit form does not apply, or the condition given "
               "there is not the one it implies";
    const unsigned points = r.solution.values.points;
    if (rep.notFinite > 0) {
        std::snprintf(buf, sizeof buf, "the solution is not finite at %u of %u nodes", rep.notFinite,
                      r.solution.values.nodes());
        return buf;
    }
    if (rep.status == bvp::Status::exactNotFinite) return "the exact solution, or its difference from the solution, is not finite at some node";
    if (!rep.refined) {
        if (s.estimate && !rep.estimated) return "the error cannot be estimated: the solution with half the step is not finite";
        std::snprintf(buf, sizeof buf, "solved on %u points", points);
        return buf;
    }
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

// The library's check, worded as the command line words it, with the
// keywords in place of the options.
void raiseOnCheck(const bvp::Check& c, double lb, double rb, const bvp::Settings& s) {
    std::string ends = "lb " + shortest(lb) + " and rb " + shortest(rb);
    switch (c.code) {
    case bvp::Check::ok: return;
    case bvp::Check::badOrder: throw py::value_error("order " + std::to_string(s.order) + " is not 2, 4, 6 or 8");
    case bvp::Check::badTolerance: throw py::value_error("tol and rtol must be positive finite numbers (or 0: none)");
    case bvp::Check::emptyInterval: throw py::value_error("lb and rb are both " + shortest(lb) + ": the interval is empty");
    case bvp::Check::intervalTooLong: throw py::value_error(ends + ": the interval is too long for doubles");
    case bvp::Check::stepTooLong:
        throw py::value_error(ends + " with points " + std::to_string(s.points) + ": the step " + shortest(c.step) +
                              " is too long, its square is not a finite double; use more points or a shorter interval");
    case bvp::Check::pointsOverMax:
        throw py::value_error("points " + std::to_string(s.points) + " is more than max_points " +
                              std::to_string(s.maxPoints));
    case bvp::Check::stepTooShort:
        throw py::value_error(ends + ": the step can be as short as " + shortest(c.step) + " on " +
                              std::to_string(c.finest) +
                              " points, and its square is below the normal doubles; use a longer interval (rescale x)");
    case bvp::Check::periodicGrid:
        throw py::value_error("periodic ends need both ends periodic, a uniform mesh and at least 2 points");
    case bvp::Check::finestOverMax:
        throw py::value_error("points " + std::to_string(s.points) + " needs " + std::to_string(c.finest) +
                              " points on its finest grid, more than max_points " + std::to_string(s.maxPoints));
    }
}

// The keyword that gives each part of a system's texts.
std::string keywordOf(bvp::SystemError::Part part) {
    switch (part) {
    case bvp::SystemError::Part::equation: return "eqs";
    case bvp::SystemError::Part::left: return "left";
    case bvp::SystemError::Part::right: return "right";
    case bvp::SystemError::Part::guess: return "guesses";
    case bvp::SystemError::Part::exact: return "exact";
    case bvp::SystemError::Part::constant: return "unknowns";
    }
    return "eqs";
}

struct PySystemSolution {
    bvp::SystemResult result;
    double reached = NAN;  // a continuation's last value solved
    bool folded = false;
};

// continuation=(name, from, to): the parameter stepped and its range.
struct Stepped {
    std::string name;
    double from = NAN, to = NAN;
};

std::optional<Stepped> steppedFrom(const py::object& given, const std::map<std::string, double>& params) {
    if (given.is_none()) return std::nullopt;
    auto t = given.cast<std::tuple<std::string, double, double>>();
    Stepped c{std::get<0>(t), std::get<1>(t), std::get<2>(t)};
    if (!params.count(c.name))
        throw py::value_error("continuation: " + c.name + " is not one of params; give its name there too");
    if (!std::isfinite(c.from) || !std::isfinite(c.to)) throw py::value_error("continuation: from and to must be finite");
    return c;
}

// A system from eqs, left and right (lists of texts), unknowns {name:
// guess}, guesses and exact (lists of "u = FORMULA").
PySystemSolution solveSystem(const std::vector<std::string>& eqs, py::object left, py::object right,
                             const std::map<std::string, double>& unknowns,
                             const std::optional<std::vector<std::string>>& guesses, py::object exact, double lb,
                             double rb, unsigned points, int order, double tol, double rtol, bool estimate,
                             unsigned maxPoints, const std::map<std::string, double>& params, bool adaptive,
                             bool automatic, const std::optional<Stepped>& stepped) {
    bvp::Settings s;
    s.points = points;
    s.order = order;
    s.tol = tol;
    s.rtol = rtol;
    s.adaptive = adaptive;
    if (s.adaptive && !s.refine()) s.tol = bvp::Settings::adaptiveTol;
    s.estimate = estimate;
    s.maxPoints = maxPoints;
    s.automatic = automatic && s.refine();
    bvp::Problem shell{nullptr, nullptr, nullptr, nullptr, lb, rb, {}, {}};
    raiseOnCheck(bvp::check(shell, s), lb, rb, s);
    std::vector<bvp::SystemConstant> constants;
    for (const auto& [name, guess] : unknowns) constants.push_back({name, guess});
    std::vector<std::string> exacts;
    if (!exact.is_none()) exacts = exact.cast<std::vector<std::string>>();
    PySystemSolution out;
    auto formulas = std::make_shared<bvp::Formulas>();
    bvp::SystemProblem p;
    bvp::Const* parameter = nullptr;
    {
        bvp::Formulas::Scope scope(*formulas);
        std::vector<std::pair<std::string, bvp::Func*>> named;
        for (const auto& [name, value] : params) {
            bvp::Const* constant = bvp::node<bvp::Const>(value);
            if (stepped && name == stepped->name) parameter = constant;
            named.push_back({name, constant});
        }
        try {
            p = bvp::systemProblem(eqs, left.cast<std::vector<std::string>>(), right.cast<std::vector<std::string>>(),
                                   constants, lb, rb, guesses.value_or(std::vector<std::string>{}), exacts, named);
        } catch (const bvp::SystemError& e) {
            const bvp::SystemWords words{"one of params", "eqs:",
                                         [](size_t k) { return "eqs[" + std::to_string(k) + "]"; }};
            throw py::value_error(keywordOf(e.part) + "[" + std::to_string(e.index) + "]: '" + e.text + "': " +
                                  describe(e, words) + " at byte " + std::to_string(e.position));
        }
    }
    bvp::SystemCheck c = bvp::checkSystem(p);
    if (c.code == bvp::SystemCheck::count)
        throw py::value_error("the system needs " + std::to_string(c.needed) + " conditions but " +
                              std::to_string(c.given) + " are given (" + std::to_string(c.atLeft) + " left, " +
                              std::to_string(c.atRight) + " right)");
    if (c.code == bvp::SystemCheck::dependent)
        throw py::value_error(std::string("the conditions at ") + (c.end == 0 ? "lb" : "rb") +
                              " cannot all be independent: some use too few components between them");
    {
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
    // The parameters' nodes, which the problem's formulas use, go only now.
    formulas.reset();
    return out;
}

void checkEnd(const char* name, const EndCondition& e) {
    if (e.fault() == EndCondition::noY)
        throw py::value_error(std::string(name) + ": P and Q are both 0: it does not involve y");
    if (e.fault() == EndCondition::notFinite)
        throw py::value_error(std::string(name) + ": out of range (not finite, or R too large for P and Q)");
}

struct PySolution {
    bvp::Result result;
    std::string message;
    double reached = NAN;  // a continuation's last value solved
    bool folded = false;
};

// sol(t, nu): y (nu = 0) or y' (nu = 1) of the interpolant.
double interpolant(const PySolution& s, double t, int nu) {
    if (nu != 0 && nu != 1) throw py::value_error("nu must be 0 (y) or 1 (y')");
    return nu == 0 ? s.result.solution(t) : s.result.solution.slope(t);
}

const char* solveDoc = R"(Solve a two-point boundary-value problem.

The linear form a(x)*y'' + b(x)*y' + c(x)*y = d(x) takes a, b, c, d as
formula texts in x (a = "1", b = c = d = "0" unless given); the nonlinear
form y'' = f(x, y, dy) takes f instead (and guess, a formula in x for
Newton's start). The interval is [lb, rb]; left and right are the end
conditions: bvp.value(Y), bvp.slope(S) or bvp.robin(P, Q, R) for
P*y + Q*y' = R.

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
rtol without order and mesh chooses both for it too.

Formulas are the command line's: x, numbers (1e-3 too), + - * / ^ (or **),
brackets, pi, e, abs sqrt sin cos tg/tan ctg ln/log exp sinh cosh tanh asin
acos atan erf erfc, and the params.

Returns a Solution. A formula with an error raises bvp.FormulaError (a
ValueError) giving the keyword, the parser's message and the byte
position; settings that cannot be solved raise ValueError. An outcome that
is not success (a tolerance not met, Newton failing, no unique solution) is
a status, not an exception. The solve releases the GIL.)";

const char* solutionDoc = R"(The solution of bvp.solve and its report.

x, y, yp     numpy arrays: the nodes, y there and y' there (to the order of y);
             empty when no solution was found
sol(t)       the solution at any t in [lb, rb] (a number or an array): the
             quintic Hermite interpolant of y, y' and y'' (from the equation),
             C2 between the nodes; NaN outside the interval; sol(t, nu=1)
             is its y'
sol_error(t) the interpolant's own estimated error at t (nu=1: of y'), to add
             to the estimate of the nodes beside t
yp_estimate  with derivative=True, the estimated error of yp at every node
             (None otherwise), and yp_estimated_error its largest value
status       0 solved (and the tolerance met), 3 not finite or no unique
             solution, 4 tolerance not met, 6 Newton's method failed, 7 the
             exact solution is not finite at a node: the command line's exit
             statuses; status_name the library's name of it ("solved",
             "toleranceNotMet", ...)
success      status == 0
message      what happened, in one sentence
estimated_error  the largest estimated error (NaN when not estimated)
estimate     the estimated error at every node, or None
observed_order   the observed order of the scheme (NaN unless estimate=True)
niter        Newton iterations over all grids solved (0 for a linear problem)
grids        interior points of every grid solved, in order
order, mesh  the order and mesh that tol or rtol without order and mesh chose
             for the solution printed (None when they were given)
reached, folded  with continuation, the last value solved (NaN: not even
             the first) and whether the steps past it all failed
true_error   the largest |y - exact| (NaN without exact); true_errors per node)";

// The formula keyword an error came from, and the error as Python's.
[[noreturn]] void raiseFormulaError(py::handle type, const std::string& keyword, const std::string& text,
                                    const bvp::parseException& e) {
    std::string msg = keyword + ": " + e.msg + " at byte " + std::to_string(e.position);
    py::object err = py::reinterpret_borrow<py::object>(type)(msg);
    err.attr("keyword") = keyword;
    err.attr("formula") = text;
    err.attr("position") = e.position;
    err.attr("parser_message") = e.msg;
    PyErr_SetObject(type.ptr(), err.ptr());
    throw py::error_already_set();
}

} // namespace

namespace {

// The module's FormulaError, for the functions that raise it.
py::handle formulaErrorType;

// bvp.value, bvp.slope, bvp.robin and what they make.
void bindEnds(py::module_& m) {
    py::class_<EndCondition>(m, "EndCondition", "P*y + Q*y' = R at one end.")
        .def_readonly("p", &EndCondition::p)
        .def_readonly("q", &EndCondition::q)
        .def_readonly("r", &EndCondition::r)
        .def("__repr__", [](const EndCondition& e) {
            if (e.p == 1 && e.q == 0) return "bvp.value(" + shortest(e.r) + ")";
            if (e.p == 0 && e.q == 1) return "bvp.slope(" + shortest(e.r) + ")";
            return "bvp.robin(" + shortest(e.p) + ", " + shortest(e.q) + ", " + shortest(e.r) + ")";
        });
    m.def("value", &EndCondition::value, py::arg("y"), "The end condition y = Y.");
    m.def("slope", &EndCondition::slope, py::arg("s"), "The end condition y' = S.");
    m.def("robin", &EndCondition::robin, py::arg("p"), py::arg("q"), py::arg("r"),
          "The end condition P*y + Q*y' = R (P and Q not both 0).");
}

// bvp.Solution.
void bindSolution(py::module_& m) {
    py::class_<PySolution>(m, "Solution", solutionDoc)
        .def_property_readonly("x", [](const PySolution& s) { return array(s.result.solution.x); })
        .def_property_readonly("y", [](const PySolution& s) { return array(s.result.solution.y); })
        .def_property_readonly("yp", [](const PySolution& s) { return array(s.result.solution.yp); })
        .def("sol", [](const PySolution& s, double t, int nu) { return interpolant(s, t, nu); }, py::arg("t"),
             py::arg("nu") = 0, "The solution at t (nu=1: its y'), NaN outside [lb, rb].")
        .def("sol",
             [](const PySolution& s, py::array_t<double, py::array::c_style | py::array::forcecast> t, int nu) {
                 py::array_t<double> out(t.request().shape);
                 const double* in = t.data();
                 double* o = out.mutable_data();
                 for (py::ssize_t i = 0; i < t.size(); ++i) o[i] = interpolant(s, in[i], nu);
                 return out;
             },
             py::arg("t"), py::arg("nu") = 0, "The solution (nu=1: y') at every t of an array (NaN outside [lb, rb]).")
        .def("sol_error",
             [](const PySolution& s, py::array_t<double, py::array::c_style | py::array::forcecast> t, int nu) {
                 if (nu != 0 && nu != 1) throw py::value_error("nu must be 0 (y) or 1 (y')");
                 py::array_t<double> out(t.request().shape);
                 const double* in = t.data();
                 double* o = out.mutable_data();
                 for (py::ssize_t i = 0; i < t.size(); ++i) o[i] = s.result.solution.interpolationError(in[i], nu);
                 return out;
             },
             py::arg("t"), py::arg("nu") = 0, "The interpolant's own estimated error at every t (nu=1: of y').")
        .def_property_readonly("yp_estimate",
                               [](const PySolution& s) -> py::object {
                                   if (s.result.report.slopeEstimate.empty()) return py::none();
                                   return array(s.result.report.slopeEstimate);
                               })
        .def_property_readonly("yp_estimated_error",
                               [](const PySolution& s) { return s.result.report.worstSlopeEstimate; })
        .def_property_readonly("status", [](const PySolution& s) { return statusNumber(s.result.report.status); })
        .def_property_readonly("status_name", [](const PySolution& s) { return bvp::statusName(s.result.report.status); })
        .def_property_readonly("success", [](const PySolution& s) { return s.result.report.status == bvp::Status::solved; })
        .def_property_readonly("message", [](const PySolution& s) { return s.message; })
        .def_property_readonly("estimated_error", [](const PySolution& s) { return s.result.report.worstEstimate; })
        .def_property_readonly("estimate",
                               [](const PySolution& s) -> py::object {
                                   if (!s.result.report.estimated) return py::none();
                                   return array(s.result.report.estimate);
                               })
        .def_property_readonly("observed_order", [](const PySolution& s) { return s.result.report.order; })
        .def_property_readonly("order", [](const PySolution& s) { return chosenOrder(s.result.report.choice); })
        .def_property_readonly("mesh", [](const PySolution& s) { return chosenMesh(s.result.report.choice); })
        .def_property_readonly("sensitivity", [](const PySolution& s) { return s.result.report.sensitivity; })
        .def_property_readonly("inverse_growth", [](const PySolution& s) { return s.result.report.inverseGrowth; })
        .def_property_readonly("niter",
                               [](const PySolution& s) {
                                   unsigned n = 0;
                                   for (const auto& g : s.result.report.grids) n += g.second.iterations;
                                   return n;
                               })
        .def_property_readonly("grids",
                               [](const PySolution& s) {
                                   std::vector<unsigned> points;
                                   for (const auto& g : s.result.report.grids) points.push_back(g.first);
                                   return points;
                               })
        .def_property_readonly("true_error", [](const PySolution& s) { return s.result.report.worstTrueError; })
        .def_property_readonly("reached", [](const PySolution& s) { return s.reached; })
        .def_property_readonly("folded", [](const PySolution& s) { return s.folded; })
        .def_property_readonly("true_errors",
                               [](const PySolution& s) -> py::object {
                                   if (s.result.report.trueError.empty()) return py::none();
                                   return array(s.result.report.trueError);
                               })
        .def("__repr__", [](const PySolution& s) {
            return "<bvp.Solution status=" + std::to_string(statusNumber(s.result.report.status)) + ": " + s.message + ">";
        });
}

// bvp.eig and bvp.Eigenvalues.
void bindEigenvalues(py::module_& m) {
    py::class_<bvp::EigenResult>(m, "Eigenvalues", "The result of bvp.eig: values, estimates, met, index, x, functions, status, message.")
        .def_property_readonly("values", [](const bvp::EigenResult& r) {
            std::vector<double> v;
            for (const auto& e : r.values) v.push_back(e.value);
            return array(v);
        })
        .def_property_readonly("estimates", [](const bvp::EigenResult& r) {
            std::vector<double> v;
            for (const auto& e : r.values) v.push_back(e.estimate);
            return array(v);
        })
        .def_property_readonly("met", [](const bvp::EigenResult& r) {
            std::vector<bool> v;
            for (const auto& e : r.values) v.push_back(e.met);
            return v;
        })
        .def_property_readonly("index", [](const bvp::EigenResult& r) {
            std::vector<unsigned> v;
            for (const auto& e : r.values) v.push_back(e.index);
            return v;
        })
        .def_property_readonly("x", [](const bvp::EigenResult& r) { return array(r.x); })
        .def_property_readonly("functions", [](const bvp::EigenResult& r) {
            py::array_t<double> a({static_cast<py::ssize_t>(r.functions.size()), static_cast<py::ssize_t>(r.x.size())});
            double* out = a.mutable_data();
            for (const auto& f : r.functions) out = std::copy(f.begin(), f.end(), out);
            return a;
        })
        .def_property_readonly("status", [](const bvp::EigenResult& r) { return statusNumber(r.report.status); })
        .def_property_readonly("status_name", [](const bvp::EigenResult& r) { return bvp::statusName(r.report.status); })
        .def_property_readonly("success", [](const bvp::EigenResult& r) { return r.report.status == bvp::Status::solved; })
        .def_property_readonly("singular_ends", [](const bvp::EigenResult& r) {
            return std::vector<bool>{r.report.left.kind == bvp::EigenEnd::singular,
                                     r.report.right.kind == bvp::EigenEnd::singular};
        });

    m.def(
        "eig",
        [](unsigned k, std::optional<unsigned> first, std::optional<unsigned> last, const std::string& p,
           const std::string& q, const std::string& w, double lb, double rb, EndCondition left, EndCondition right,
           bool periodic, unsigned points, double tol, double rtol, unsigned max_points, bool functions) {
            bvp::EigenSettings s;
            s.first = first.value_or(0);
            s.last = last ? *last : (k > 0 ? k - 1 : 0);
            if (!last && k == 0) throw py::value_error("give k (the first k eigenvalues) or first and last");
            if (s.first > s.last) throw py::value_error("first is above last");
            if (!(lb < rb)) throw py::value_error("lb must be below rb");
            if (!(tol >= 0) || !(rtol >= 0)) throw py::value_error("tol and rtol must be positive (or 0: none)");
            s.points = points;
            s.tol = tol;
            s.rtol = rtol;
            s.maxPoints = max_points;
            s.functions = functions;
            checkEnd("left", left);
            checkEnd("right", right);
            EndCondition l{left.p, left.q, 0}, r{right.p, right.q, 0};
            bvp::EigenProblem e;
            try {
                e = bvp::eigenProblem(p, q, w, lb, rb, l, r, periodic);
            } catch (const bvp::FormulaError& err) {
                raiseFormulaError(formulaErrorType, err.which, err.which == "p" ? p : err.which == "q" ? q : w, err.error);
            }
            bvp::EigenResult out;
            {
                py::gil_scoped_release release;
                out = bvp::eigenvalues(e, s);
            }
            if (out.report.fault != bvp::EigenReport::Fault::none && out.report.fault != bvp::EigenReport::Fault::notFinite)
                throw py::value_error("the problem cannot be treated: " + std::string(out.report.coefficient) +
                                      " at x = " + shortest(out.report.faultX) +
                                      " (p or w not positive, a singular end without a limit form, or too few points)");
            return out;
        },
        R"(Eigenvalues by index of -(p*y')' + q*y = lambda*w*y on [lb, rb].

k asks for the first k (index 0 .. k-1), or first and last for index first
to last. left and right are the homogeneous end conditions (bvp.value(0),
bvp.slope(0), bvp.robin(P, Q, 0); only P and Q count), or periodic=True.
An end where p vanishes is taken in its limit form. tol and rtol apply to
every eigenvalue (tol 1e-8 when neither is given). Returns values,
estimates, met, index, x and functions (one row per eigenfunction,
normalised to int w*y^2 = 1), status (0, 3 not finite, 4 not met).)",
        py::kw_only(), py::arg("k") = 0, py::arg("first") = py::none(), py::arg("last") = py::none(),
        py::arg("p") = "1", py::arg("q") = "0", py::arg("w") = "1", py::arg("lb"), py::arg("rb"),
        py::arg("left") = EndCondition::value(0), py::arg("right") = EndCondition::value(0),
        py::arg("periodic") = false, py::arg("points") = 0, py::arg("tol") = 0.0, py::arg("rtol") = 0.0,
        py::arg("max_points") = bvp::mostPoints, py::arg("functions") = true);
}

// bvp.SystemSolution.
void bindSystemSolution(py::module_& m) {
    py::class_<PySystemSolution>(m, "SystemSolution",
                                 "A system's solution: x (the nodes), y (components by nodes), names (of y's rows), "
                                 "p (the constants found), p_names, p_errors (their estimated errors), status, "
                                 "success, estimated_error, observed_order, true_error; order and mesh, where tol alone "
                                 "chose them (else None); reached and folded, with continuation.")
        .def_property_readonly("x", [](const PySystemSolution& s) { return array(s.result.solution.x); })
        .def_property_readonly("y",
                               [](const PySystemSolution& s) {
                                   const auto& y = s.result.solution.y;
                                   size_t rows = y.size(), cols = rows ? y[0].size() : 0;
                                   py::array_t<double> a({rows, cols});
                                   auto v = a.mutable_unchecked<2>();
                                   for (size_t r = 0; r < rows; ++r)
                                       for (size_t c = 0; c < cols; ++c) v(r, c) = y[r][c];
                                   return a;
                               })
        .def_property_readonly("names", [](const PySystemSolution& s) { return s.result.solution.names; })
        .def_property_readonly("p", [](const PySystemSolution& s) { return array(s.result.solution.constants); })
        .def_property_readonly("p_names", [](const PySystemSolution& s) { return s.result.solution.constantNames; })
        .def_property_readonly("p_errors", [](const PySystemSolution& s) { return array(s.result.solution.constantErrors); })
        .def_property_readonly("status", [](const PySystemSolution& s) { return statusNumber(s.result.report.status); })
        .def_property_readonly("status_name", [](const PySystemSolution& s) { return bvp::statusName(s.result.report.status); })
        .def_property_readonly("success", [](const PySystemSolution& s) { return s.result.report.status == bvp::Status::solved; })
        .def_property_readonly("estimated_error", [](const PySystemSolution& s) { return s.result.report.worstEstimate; })
        .def_property_readonly("order", [](const PySystemSolution& s) { return chosenOrder(s.result.report.choice); })
        .def_property_readonly("mesh", [](const PySystemSolution& s) { return chosenMesh(s.result.report.choice); })
        .def_property_readonly("observed_order", [](const PySystemSolution& s) { return s.result.report.order; })
        .def_property_readonly("true_error", [](const PySystemSolution& s) { return s.result.report.worstTrueError; })
        .def_property_readonly("reached", [](const PySystemSolution& s) { return s.reached; })
        .def_property_readonly("folded", [](const PySystemSolution& s) { return s.folded; });
}

// params as the problem's named constants: lower-case names that are not
// already a name in formulas, finite values.
bvp::Params paramsFrom(const std::map<std::string, double>& params) {
    bvp::Params constants;
    for (const auto& [name, value] : params) {
        bool letters = !name.empty();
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
PySolution solveScalar(const bvp::Problem& p, const bvp::Settings& s, const std::optional<Stepped>& stepped) {
    PySolution out;
    {
        py::gil_scoped_release release;
        if (stepped) {
            bvp::Continuation c = bvp::continuation(p, s, p.parameter(stepped->name), stepped->from, stepped->to);
            out.result = std::move(c.result);
            out.reached = c.reached;
            out.folded = c.folded;
        } else {
            out.result = bvp::solve(p, s);
        }
    }
    out.message = messageOf(out.result, s);
    return out;
}

// bvp.solve, for scalar problems and systems.
void bindSolve(py::module_& m) {
    m.def(
        "solve",
        [](const std::string& a, const std::string& b, const std::string& c, const std::string& d,
           std::optional<std::string> f, std::optional<std::string> guess, double lb, double rb,
           py::object leftGiven, py::object rightGiven, unsigned points, std::optional<int> orderGiven,
           std::optional<std::string> meshGiven,
           double tol, double rtol, bool estimate, unsigned max_points, py::object exactGiven,
           const std::map<std::string, double>& params, bool derivative, std::optional<std::vector<std::string>> eqs,
           const std::map<std::string, double>& unknowns, std::optional<std::vector<std::string>> guesses,
           py::object continuationGiven) -> py::object {
            const std::optional<Stepped> stepped = steppedFrom(continuationGiven, params);
            if (meshGiven && *meshGiven != "uniform" && *meshGiven != "adaptive")
                throw py::value_error("mesh '" + *meshGiven + "' is not uniform or adaptive");
            if (eqs)
                return py::cast(solveSystem(*eqs, leftGiven, rightGiven, unknowns, guesses, exactGiven, lb, rb,
                                            points, orderGiven.value_or(2), tol, rtol, estimate, max_points,
                                            params, meshGiven.value_or("uniform") == "adaptive",
                                            !orderGiven && !meshGiven, stepped));
            const int order = orderGiven.value_or(2);
            const std::string mesh = meshGiven.value_or("uniform");
            EndCondition left = leftGiven.cast<EndCondition>(), right = rightGiven.cast<EndCondition>();
            std::optional<std::string> exact;
            if (!exactGiven.is_none()) exact = exactGiven.cast<std::string>();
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
            s.maxPoints = max_points;
            s.automatic = s.refine() && !orderGiven && !meshGiven;
            if (s.adaptive && !s.refine()) s.tol = bvp::Settings::adaptiveTol;
            if (guess && !f) throw py::value_error("guess is the start of Newton's method and needs f");
            checkEnd("left", left);
            checkEnd("right", right);
            bvp::Problem p{nullptr, nullptr, nullptr, nullptr, lb, rb, left, right};
            raiseOnCheck(bvp::check(p, s), lb, rb, s);
            const bvp::Params constants = paramsFrom(params);
            try {
                p = f ? bvp::nonlinearProblem(*f, lb, rb, left, right, guess.value_or(""), exact.value_or(""),
                                              constants)
                      : bvp::linearProblem(a, b, c, d, lb, rb, left, right, exact.value_or(""), constants);
            } catch (const bvp::FormulaError& e) {
                const std::string& text = e.which == "a" ? a : e.which == "b" ? b : e.which == "c" ? c
                                        : e.which == "d" ? d : e.which == "f" ? *f : e.which == "guess" ? *guess
                                                                                                         : *exact;
                raiseFormulaError(formulaErrorType, e.which, text, e.error);
            }
            return py::cast(solveScalar(p, s, stepped));
        },
        solveDoc, py::kw_only(), py::arg("a") = "1", py::arg("b") = "0", py::arg("c") = "0", py::arg("d") = "0",
        py::arg("f") = py::none(), py::arg("guess") = py::none(), py::arg("lb"), py::arg("rb"), py::arg("left"),
        py::arg("right"), py::arg("points") = 4, py::arg("order") = py::none(), py::arg("mesh") = py::none(),
        py::arg("tol") = 0.0, py::arg("rtol") = 0.0, py::arg("estimate") = false,
        py::arg("max_points") = bvp::mostPoints, py::arg("exact") = py::none(),
        py::arg("params") = std::map<std::string, double>{}, py::arg("derivative") = false,
        py::arg("eqs") = py::none(), py::arg("unknowns") = std::map<std::string, double>{},
        py::arg("guesses") = py::none(), py::arg("continuation") = py::none());
}

} // namespace

PYBIND11_MODULE(bvp, m) {
    m.doc() = "Two-point boundary-value problems by finite differences, with error estimates.";
    // Running out of memory is the one failure the solver throws: as
    // Python's MemoryError, with what could not be had.
    py::register_exception_translator([](std::exception_ptr e) {
        try {
            if (e) std::rethrow_exception(e);
        } catch (const bvp::GridOutOfMemory& oom) {
            PyErr_SetString(PyExc_MemoryError, ("out of memory: " + std::to_string(oom.points) +
                                                " grid points need at least " + shortest(oom.bytes) + " bytes")
                                                   .c_str());
        } catch (const bvp::RefiningOutOfMemory& oom) {
            PyErr_SetString(PyExc_MemoryError,
                            ("out of memory while refining the " + std::string(oom.mesh ? "mesh" : "grid") +
                             ", after solving on " + std::to_string(oom.points) + " points; a smaller max_points bounds it")
                                .c_str());
        }
    });
    static py::exception<bvp::parseException> formulaError(m, "FormulaError", PyExc_ValueError);
    formulaErrorType = formulaError;
    formulaError.doc() = "A formula with an error: .keyword, .formula, .position (byte), .parser_message.";

    bindEnds(m);
    bindSolution(m);
    bindEigenvalues(m);
    bindSystemSolution(m);
    bindSolve(m);
}
