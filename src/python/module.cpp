// The Python face of the solver: bvp.solve with a keyword for each of the
// command line's solving options, returning the solution as numpy arrays,
// an interpolant, and what the report says of its accuracy.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "bvp.h"

namespace py = pybind11;

namespace {

using bvp::EndCondition;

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
    const unsigned points = r.solution.values.points;
    if (rep.notFinite > 0) {
        std::snprintf(buf, sizeof buf, "the solution is not finite at %u of %u nodes", rep.notFinite,
                      r.solution.values.nodes());
        return buf;
    }
    if (rep.status == bvp::exactNotFinite) return "the exact solution, or its difference from the solution, is not finite at some node";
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
    case bvp::Check::finestOverMax:
        throw py::value_error("points " + std::to_string(s.points) + " needs " + std::to_string(c.finest) +
                              " points on its finest grid, more than max_points " + std::to_string(s.maxPoints));
    }
}

void checkEnd(const char* name, const EndCondition& e) {
    if (e.fault() == EndCondition::noY)
        throw py::value_error(std::string(name) + ": P and Q are both 0: it does not involve y");
    if (e.fault() == EndCondition::notFinite)
        throw py::value_error(std::string(name) + ": out of range (not finite, or R too large for P and Q)");
}

struct PySolution {
    bvp::Result result;
    bvp::Settings settings;
    std::string message;
};

const char* solveDoc = R"(Solve a two-point boundary-value problem.

The linear form a(x)*y'' + b(x)*y' + c(x)*y = d(x) takes a, b, c, d as
formula texts in x (a = "1", b = c = d = "0" unless given); the nonlinear
form y'' = f(x, y, dy) takes f instead (and guess, a formula in x for
Newton's start). The interval is [lb, rb]; left and right are the end
conditions: bvp.value(Y), bvp.slope(S) or bvp.robin(P, Q, R) for
P*y + Q*y' = R.

Settings, as the command line's options: points (interior points of the
first grid), order (2, 4, 6 or 8), mesh ("uniform" or "adaptive"), tol and
rtol (refine until the estimated error is at most tol, or rtol*max|y|),
estimate (also estimate the error and the observed order without
refining), max_points (the most interior points of any grid), exact (a
formula of the known solution, for the true error).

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
             C2 between the nodes; NaN outside the interval
status       0 solved (and the tolerance met), 3 not finite or no unique
             solution, 4 tolerance not met, 6 Newton's method failed, 7 the
             exact solution is not finite at a node: the command line's exit
             statuses
success      status == 0
message      what happened, in one sentence
estimated_error  the largest estimated error (NaN when not estimated)
estimate     the estimated error at every node, or None
observed_order   the observed order of the scheme (NaN unless estimate=True)
niter        Newton iterations over all grids solved (0 for a linear problem)
grids        interior points of every grid solved, in order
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

PYBIND11_MODULE(bvp, m) {
    m.doc() = "Two-point boundary-value problems by finite differences, with error estimates.";
    static py::exception<bvp::parseException> formulaError(m, "FormulaError", PyExc_ValueError);
    formulaError.doc() = "A formula with an error: .keyword, .formula, .position (byte), .parser_message.";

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

    py::class_<PySolution>(m, "Solution", solutionDoc)
        .def_property_readonly("x", [](const PySolution& s) { return array(s.result.solution.x); })
        .def_property_readonly("y", [](const PySolution& s) { return array(s.result.solution.y); })
        .def_property_readonly("yp", [](const PySolution& s) { return array(s.result.solution.yp); })
        .def("sol", [](const PySolution& s, double t) { return s.result.solution(t); }, py::arg("t"),
             "The solution at t (NaN outside [lb, rb]).")
        .def("sol",
             [](const PySolution& s, py::array_t<double, py::array::c_style | py::array::forcecast> t) {
                 py::array_t<double> out(t.request().shape);
                 const double* in = t.data();
                 double* o = out.mutable_data();
                 for (py::ssize_t i = 0; i < t.size(); ++i) o[i] = s.result.solution(in[i]);
                 return out;
             },
             py::arg("t"), "The solution at every t of an array (NaN outside [lb, rb]).")
        .def_property_readonly("status", [](const PySolution& s) { return s.result.report.status; })
        .def_property_readonly("success", [](const PySolution& s) { return s.result.report.status == 0; })
        .def_property_readonly("message", [](const PySolution& s) { return s.message; })
        .def_property_readonly("estimated_error", [](const PySolution& s) { return s.result.report.worstEstimate; })
        .def_property_readonly("estimate",
                               [](const PySolution& s) -> py::object {
                                   if (!s.result.report.estimated) return py::none();
                                   return array(s.result.report.estimate);
                               })
        .def_property_readonly("observed_order", [](const PySolution& s) { return s.result.report.order; })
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
        .def_property_readonly("true_errors",
                               [](const PySolution& s) -> py::object {
                                   if (s.result.report.trueError.empty()) return py::none();
                                   return array(s.result.report.trueError);
                               })
        .def("__repr__", [](const PySolution& s) {
            return "<bvp.Solution status=" + std::to_string(s.result.report.status) + ": " + s.message + ">";
        });

    m.def(
        "solve",
        [](const std::string& a, const std::string& b, const std::string& c, const std::string& d,
           std::optional<std::string> f, std::optional<std::string> guess, double lb, double rb,
           EndCondition left, EndCondition right, unsigned points, int order, const std::string& mesh,
           double tol, double rtol, bool estimate, unsigned max_points, std::optional<std::string> exact) {
            bvp::Settings s;
            s.points = points;
            s.order = order;
            if (mesh != "uniform" && mesh != "adaptive")
                throw py::value_error("mesh '" + mesh + "' is not uniform or adaptive");
            s.adaptive = mesh == "adaptive";
            s.tol = tol;
            s.rtol = rtol;
            s.estimate = estimate;
            s.maxPoints = max_points;
            if (s.adaptive && !s.refine()) s.tol = bvp::Settings::adaptiveTol;
            if (guess && !f) throw py::value_error("guess is the start of Newton's method and needs f");
            checkEnd("left", left);
            checkEnd("right", right);
            bvp::Problem p{nullptr, nullptr, nullptr, nullptr, lb, rb, left, right};
            raiseOnCheck(bvp::check(p, s), lb, rb, s);
            try {
                p = f ? bvp::nonlinearProblem(*f, lb, rb, left, right, guess.value_or(""), exact.value_or(""))
                      : bvp::linearProblem(a, b, c, d, lb, rb, left, right, exact.value_or(""));
            } catch (const bvp::FormulaError& e) {
                const std::string& text = e.which == "a" ? a : e.which == "b" ? b : e.which == "c" ? c
                                        : e.which == "d" ? d : e.which == "f" ? *f : e.which == "guess" ? *guess
                                                                                                         : *exact;
                raiseFormulaError(formulaError, e.which, text, e.error);
            }
            PySolution out;
            out.settings = s;
            {
                py::gil_scoped_release release;
                out.result = bvp::solve(p, s);
            }
            out.message = messageOf(out.result, s);
            return out;
        },
        solveDoc, py::kw_only(), py::arg("a") = "1", py::arg("b") = "0", py::arg("c") = "0", py::arg("d") = "0",
        py::arg("f") = py::none(), py::arg("guess") = py::none(), py::arg("lb"), py::arg("rb"), py::arg("left"),
        py::arg("right"), py::arg("points") = 4, py::arg("order") = 2, py::arg("mesh") = "uniform",
        py::arg("tol") = 0.0, py::arg("rtol") = 0.0, py::arg("estimate") = false,
        py::arg("max_points") = bvp::mostPoints, py::arg("exact") = py::none());
}
