// The results as Python sees them: the end conditions, bvp.Solution with
// its interpolant, and bvp.SystemSolution.
#include "shared.h"

namespace bvp_python {

namespace {

// sol(t, nu): y (nu = 0) or y' (nu = 1) of the interpolant.
double interpolant(const PySolution& s, double t, int nu) {
    // Both sol overloads of bvp.Solution pass through here for each point. The line below asks
    // just whether nu is 0, so without this test nu=2 would quietly return a slope.
    if (nu != 0 && nu != 1) throw py::value_error("nu must be 0 (y) or 1 (y')");
    return nu == 0 ? s.result.solution(t) : s.result.solution.slope(t);
}

const char* solutionDoc = R"(The solution of bvp.solve and its report.

x, y, yp     numpy arrays: the nodes, y there and y' there (to the order of y);
             empty when no solution was found
sol(t)       the solution at any t in [lb, rb] (a number or an array): the
             quintic Hermite interpolant of y, y' and y'' (from the equation),
             C2 between the nodes; NaN outside the interval; sol(t, nu=1)
             is its y'
sol_error(t) the estimated error of sol(t) (nu=1: of its y'): the larger
             estimate of the nodes beside t, what the error of y' there adds
             between them, and the interpolant's own error; NaN without an
             estimate (no tol, rtol or estimate=True) or outside [lb, rb].
             With tol or rtol the nodes are refined until sol(t) meets it
             at every interval's midpoint too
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
order, mesh  the order and mesh that tol or rtol chose (whichever of them was not
             given) for the solution printed (None when both were given)
reached, folded  with continuation, the last value solved (NaN: not even
             the first) and whether the steps past it all failed
true_error   the largest |y - exact| (NaN without exact); true_errors per node)";

} // namespace

// bvp.value, bvp.slope, bvp.robin and what they make.
void bindEnds(py::module_& m) {
    // No constructor is bound and the fields are read-only, so Python gets an EndCondition from
    // value, slope or robin and cannot alter it afterwards.
    py::class_<EndCondition>(m, "EndCondition", "P*y + Q*y' = R at one end.")
        .def_readonly("p", &EndCondition::p)
        .def_readonly("q", &EndCondition::q)
        .def_readonly("r", &EndCondition::r)
        .def("__repr__", [](const EndCondition& e) {
            // The text follows the stored numbers, not the call that made them: p=1, q=0, r=2
            // prints as bvp.value(2), even if it came from robin. The match is exact, so p=2, q=0,
            // r=4 prints as bvp.robin(2, 0, 4), although it states the same condition. shortest
            // keeps enough digits for finite numbers to read back unchanged.
            if (e.p == 1 && e.q == 0) return "bvp.value(" + shortest(e.r) + ")";
            if (e.p == 0 && e.q == 1) return "bvp.slope(" + shortest(e.r) + ")";
            return "bvp.robin(" + shortest(e.p) + ", " + shortest(e.q) + ", " + shortest(e.r) + ")";
        });
    // These bind EndCondition's own functions directly. The binding adds no test of P and Q; the
    // Python wording for a condition without y is in checkEnd.
    m.def("value", &EndCondition::value, py::arg("y"), "The end condition y = Y.");
    m.def("slope", &EndCondition::slope, py::arg("s"), "The end condition y' = S.");
    m.def("robin", &EndCondition::robin, py::arg("p"), py::arg("q"), py::arg("r"),
          "The end condition P*y + Q*y' = R (P and Q not both 0).");
}

// bvp.Solution.
void bindSolution(py::module_& m) {
    // Everything here is read from the PySolution when asked for. The array properties build a new
    // numpy array at each access, so writing into s.y changes that copy and not the solution that
    // sol interpolates; code that reads s.y in a loop should keep it in a variable.
    py::class_<PySolution>(m, "Solution", solutionDoc)
        .def_property_readonly("x", [](const PySolution& s) { return array(s.result.solution.x); })
        .def_property_readonly("y", [](const PySolution& s) { return array(s.result.solution.y); })
        .def_property_readonly("yp", [](const PySolution& s) { return array(s.result.solution.yp); })
        .def("sol", [](const PySolution& s, double t, int nu) { return interpolant(s, t, nu); }, py::arg("t"),
             py::arg("nu") = 0, "The solution at t (nu=1: its y'), NaN outside [lb, rb].")
        .def("sol",
             [](const PySolution& s, py::array_t<double, py::array::c_style | py::array::forcecast> t, int nu) {
                 // A Python float is taken by the number overload above and gives a float back.
                 // This overload serves arrays and lists: forcecast converts the elements to
                 // double and c_style makes them contiguous, which the plain pointers below rely
                 // on. The output copies the shape of t, so a 2 by 3 input gives a 2 by 3 result.
                 py::array_t<double> out(t.request().shape);
                 const double* in = t.data();
                 double* o = out.mutable_data();
                 // One flat index serves any number of dimensions, because input and output have
                 // the same shape and are both in C order.
                 for (py::ssize_t i = 0; i < t.size(); ++i) o[i] = interpolant(s, in[i], nu);
                 return out;
             },
             py::arg("t"), py::arg("nu") = 0, "The solution (nu=1: y') at every t of an array (NaN outside [lb, rb]).")
        .def("sol_error",
             [](const PySolution& s, py::array_t<double, py::array::c_style | py::array::forcecast> t, int nu) {
                 // Tested before any work, because the choice between the two estimates below
                 // would treat every nonzero nu as the slope.
                 if (nu != 0 && nu != 1) throw py::value_error("nu must be 0 (y) or 1 (y')");
                 // There is no separate overload for a number here: it arrives as an array of no
                 // dimensions, whose size is 1, and the answer has no dimensions either.
                 py::array_t<double> out(t.request().shape);
                 const double* in = t.data();
                 double* o = out.mutable_data();
                 // The points go to the library in one call, as a vector copied from the
                 // contiguous input, and come back with estimates for y and y' together.
                 bvp::Sampled at = bvp::sample(s.result, std::vector<double>(in, in + t.size()));
                 // This refers to a vector inside at, so at has to stay alive until the loop is
                 // done.
                 const std::vector<double>& e = nu == 0 ? at.estimate : at.slopeEstimate;
                 // An empty vector means that no estimate was made. It is turned into NaN at every
                 // point, so the result keeps the shape of t and e is not indexed out of range.
                 for (py::ssize_t i = 0; i < t.size(); ++i) o[i] = e.empty() ? NAN : e[size_t(i)];
                 return out;
             },
             py::arg("t"), py::arg("nu") = 0,
             "The estimated error of sol(t) at every t (nu=1: of its y'), NaN where none is known.")
        .def_property_readonly("yp_estimate",
                               [](const PySolution& s) -> py::object {
                                   // None has two causes: the caller did not ask for
                                   // derivative=True, or did but the solve produced no slope
                                   // estimate. Testing for the empty vector keeps the second case
                                   // from showing up as an array of length 0.
                                   if (!s.derivative || s.result.report.slopeEstimate.empty()) return py::none();
                                   return array(s.result.report.slopeEstimate);
                               })
        .def_property_readonly("yp_estimated_error",
                               [](const PySolution& s) { return s.derivative ? s.result.report.worstSlopeEstimate : NAN; })
        .def_property_readonly("status", [](const PySolution& s) { return statusNumber(s.result.report.status); })
        .def_property_readonly("status_name", [](const PySolution& s) { return bvp::statusName(s.result.report.status); })
        .def_property_readonly("success", [](const PySolution& s) { return s.result.report.status == bvp::Status::solved; })
        .def_property_readonly("message", [](const PySolution& s) { return s.message; })
        .def_property_readonly("estimated_error", [](const PySolution& s) { return s.result.report.worstEstimate; })
        .def_property_readonly("estimate",
                               [](const PySolution& s) -> py::object {
                                   // The report's flag decides here, not the length of the vector,
                                   // so a solve that estimated but holds no nodes gives an empty
                                   // array rather than None.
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
                                   // Each entry of grids pairs a grid's interior points with what
                                   // solving it took. Grids that needed 4, 2 and 1 iterations give
                                   // 7.
                                   unsigned n = 0;
                                   for (const auto& g : s.result.report.grids) n += g.second.iterations;
                                   return n;
                               })
        .def_property_readonly("grids",
                               [](const PySolution& s) {
                                   // The first half of the same pairs, in the order they were
                                   // stored and with repeats kept; pybind11 turns the vector into
                                   // a Python list.
                                   std::vector<unsigned> points;
                                   for (const auto& g : s.result.report.grids) points.push_back(g.first);
                                   return points;
                               })
        .def_property_readonly("true_error", [](const PySolution& s) { return s.result.report.worstTrueError; })
        .def_property_readonly("reached", [](const PySolution& s) { return s.reached; })
        .def_property_readonly("folded", [](const PySolution& s) { return s.folded; })
        .def_property_readonly("true_errors",
                               [](const PySolution& s) -> py::object {
                                   // An empty vector becomes None, so a caller can test for it
                                   // without looking at a length.
                                   if (s.result.report.trueError.empty()) return py::none();
                                   return array(s.result.report.trueError);
                               })
        .def("__repr__", [](const PySolution& s) {
            return "<bvp.Solution status=" + std::to_string(statusNumber(s.result.report.status)) + ": " + s.message + ">";
        });
}

// bvp.SystemSolution.
void bindSystemSolution(py::module_& m) {
    // The counterpart of bvp.Solution for systems, with the same reading of the report but y in
    // two dimensions. As there, no constructor is bound and the array properties return fresh
    // copies.
    py::class_<PySystemSolution>(m, "SystemSolution",
                                 "A system's solution: x (the nodes), y (components by nodes), names (of y's rows), "
                                 "p (the constants found), p_names, p_errors (their estimated errors), status, "
                                 "success, estimated_error, observed_order, true_error; order and mesh, where tol alone "
                                 "chose them (else None); reached and folded, with continuation; message, the "
                                 "per-node estimate, and sol(t) between the nodes.")
        .def_property_readonly("x", [](const PySystemSolution& s) { return array(s.result.solution.x); })
        .def_property_readonly("y",
                               [](const PySystemSolution& s) {
                                   const auto& y = s.result.solution.y;
                                   // The column count comes from the first component, so the rows
                                   // must all be as long as that one. With no components y[0] does
                                   // not exist; the test on rows avoids it and gives a 0 by 0
                                   // array.
                                   size_t rows = y.size(), cols = rows ? y[0].size() : 0;
                                   py::array_t<double> a({rows, cols});
                                   // The view checks the number of dimensions once and then
                                   // indexes without bounds checks, so the loops must stay within
                                   // the shape given to a. The copy is needed because the rows are
                                   // separate vectors, while numpy gets one block.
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
        .def_property_readonly("folded", [](const PySystemSolution& s) { return s.folded; })
        .def_property_readonly("message", [](const PySystemSolution& s) { return s.message; })
        .def_property_readonly("estimate",
                               [](const PySystemSolution& s) -> py::object {
                                   if (!s.result.report.estimated) return py::none();
                                   return array(s.result.report.estimate);
                               })
        .def(
            "sol",
            [](const PySystemSolution& s, py::array_t<double, py::array::c_style | py::array::forcecast> t) {
                const bvp::SystemSolution& sol = s.result.solution;
                // Columns count the elements of t whatever its shape, so with 3 components a 2 by
                // 4 array t gives a 3 by 8 result, its points in C order.
                const size_t rows = sol.y.size(), cols = static_cast<size_t>(t.size());
                py::array_t<double> out({rows, cols});
                auto o = out.mutable_unchecked<2>();
                const double* in = t.data();
                // Here c is the component, not the column as in the y property, and i is the
                // point. Row c therefore matches names[c].
                for (size_t c = 0; c < rows; ++c)
                    for (size_t i = 0; i < cols; ++i) o(c, i) = sol.at(c, in[i]);
                // A single number has size 1, so out is rows by 1 at this point; reshaping drops
                // the second dimension. For 3 components sol(0.5) has shape (3,), while sol([0.5])
                // keeps (3, 1). The outer conversion is there because reshape returns an untyped
                // array.
                if (t.ndim() == 0) return py::array_t<double>(py::array_t<double>(out).reshape({rows}));
                return out;
            },
            py::arg("t"),
            "Every component (the rows of y, as names lists them) at t, a number or an array: an array of "
            "len(names), or of len(names) by len(t); NaN outside [lb, rb]. Between the nodes the quintic "
            "Hermite through a component and its first two derivatives (the components after it, what its "
            "equation gives, and that along the solution), O(h^6).")
        .def("__repr__", [](const PySystemSolution& s) {
            // Built like the text of bvp.Solution, from the number status returns and the sentence
            // message returns.
            return "<bvp.SystemSolution status=" + std::to_string(statusNumber(s.result.report.status)) + ": " +
                   s.message + ">";
        });
}

} // namespace bvp_python
