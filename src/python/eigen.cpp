// bvp.eig and what it returns.
#include <cmath>
#include <optional>

#include "shared.h"

namespace bvp_python {

// bvp.eig and bvp.Eigenvalues.
void bindEigenvalues(py::module_& m) {
    // No constructor is bound, so Python code cannot build an Eigenvalues itself and gets one only
    // as a return value. Each property is read-only and worked out anew from the C++ result at
    // every access, so a caller that loops over one should keep it in a variable first.
    py::class_<bvp::EigenResult>(m, "Eigenvalues", "The result of bvp.eig: values, estimates, met, index, x, functions, status, message.")
        .def_property_readonly("values", [](const bvp::EigenResult& r) {
            // values, estimates, met and index each walk r.values in the same order, so entry i of
            // all four describes the same eigenvalue.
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
            // One row per function and one column per point of x. The rows are written back to
            // back through one running pointer, which relies on every function holding exactly
            // x.size() values: 3 functions on 101 points give shape (3, 101), with the second row
            // starting at element 101.
            py::array_t<double> a({static_cast<py::ssize_t>(r.functions.size()), static_cast<py::ssize_t>(r.x.size())});
            double* out = a.mutable_data();
            for (const auto& f : r.functions) out = std::copy(f.begin(), f.end(), out);
            return a;
        })
        .def_property_readonly("status", [](const bvp::EigenResult& r) { return statusNumber(r.report.status); })
        .def_property_readonly("status_name", [](const bvp::EigenResult& r) { return bvp::statusName(r.report.status); })
        .def_property_readonly("success", [](const bvp::EigenResult& r) { return r.report.status == bvp::Status::solved; })
        .def_property_readonly("singular_ends", [](const bvp::EigenResult& r) {
            // Left end first, then right. Only the kind singular counts here; a principal end
            // gives False although ends reports exponents for it too.
            return std::vector<bool>{r.report.left.kind == bvp::EigenEnd::singular,
                                     r.report.right.kind == bvp::EigenEnd::singular};
        })
        .def_property_readonly(
            "ends",
            [](const bvp::EigenResult& r) {
                py::list ends;
                for (const bvp::EigenEnd* e : {&r.report.left, &r.report.right}) {
                    py::dict d;
                    d["kind"] = bvp::kindName(e->kind);
                    d["class"] = bvp::className(e->cls);
                    // The exponents are entered only for these two kinds, and the cut-off only for
                    // an infinite end, so Python code must look at kind before it reads those
                    // keys.
                    if (e->kind == bvp::EigenEnd::singular || e->kind == bvp::EigenEnd::principal) {
                        d["exponent"] = e->exponent;
                        d["other"] = e->other;
                    }
                    if (e->kind == bvp::EigenEnd::infinite) d["cutoff"] = e->cutoff;
                    ends.append(d);
                }
                return ends;
            },
            "Each end, left then right: how it was taken (kind: value, condition, periodic, limit form, principal, "
            "cut off) and its class (regular, limit circle, limit point); a singular end's exponents (the "
            "solutions there behave like the distance to the power exponent, the one taken, or other); an "
            "infinite end's cut-off (the values are of the interval cut off there).")
        .def_property_readonly("cutoff_settled", [](const bvp::EigenResult& r) { return r.report.cutoffSettled; });

    // The signature's own function twice: as bvp.eig, and on its own for
    // the other overload to call again, converting.
    auto typedEig = [&](auto... with) {
        // The extra attributes in `with` are passed on ahead of the docstring and arguments, so
        // each call of typedEig makes a separate function object with the same body, signature and
        // defaults.
        return py::cpp_function(
        [](unsigned k, std::optional<unsigned> first, std::optional<unsigned> last, const std::string& p,
           const std::string& q, const std::string& w, double lb, double rb, EndCondition left, EndCondition right,
           bool periodic, unsigned points, double tol, double rtol, unsigned max_points, bool functions) {
            bvp::EigenSettings s;
            s.first = first.value_or(0);
            // A given last wins over k, and first may be combined with either: k=5 gives 0..4, k=5
            // with first=2 gives 2..4, and k=5 with last=2 gives 0..2. The test for k > 0 keeps
            // the unsigned k - 1 from wrapping round; the 0 it yields instead is refused by the
            // next check, which also turns away first on its own.
            s.last = last ? *last : (k > 0 ? k - 1 : 0);
            if (!last && k == 0) throw py::value_error("give k (the first k eigenvalues) or first and last");
            if (s.first > s.last) throw py::value_error("first is above last");
            // The limit applies to the index, not the count, so k equal to indexLimit still
            // passes: its last index is one less.
            if (s.last >= bvp::EigenSettings::indexLimit)
                throw py::value_error("the indices must be below " + std::to_string(bvp::EigenSettings::indexLimit) +
                                      " (k at most " + std::to_string(bvp::EigenSettings::indexLimit) + ")");
            // The work estimate on the next line is taken from the settings, so the index range
            // and points have to be in place before it.
            s.points = points;
            if (s.work() > bvp::EigenSettings::workLimit)
                throw py::value_error("the eigenvalues asked for times the first grid's intervals (points + 1, else "
                                      "4 (last + 2)) is more work than one call takes (at most 20100000, as the "
                                      "first 2000 take, some 8 s on one core): ask for fewer at a time, or fewer points");
            // NaN is caught first because every comparison with it is false: the order check below
            // would otherwise report it as lb not being below rb. Infinities pass here and are
            // judged next.
            for (auto [name, v] : {std::pair<const char*, double>{"lb", lb}, {"rb", rb}})
                if (std::isnan(v)) throw py::value_error(std::string(name) + " must be a finite number, not nan");
            if ((std::isinf(lb) || std::isinf(rb)) && (!(lb < rb) || lb == INFINITY || rb == -INFINITY))
                throw py::value_error("an infinite end needs lb below rb (-inf as lb, inf as rb)");
            if (!(lb < rb)) throw py::value_error("lb must be below rb");
            // Written as negated comparisons so that NaN is refused as well as negative values;
            // tol < 0 would let NaN through.
            if (!(tol >= 0) || !(rtol >= 0)) throw py::value_error("tol and rtol must be positive (or 0: none)");
            s.points = points;
            s.tol = tol;
            s.rtol = rtol;
            s.maxPoints = max_points;
            s.functions = functions;
            checkEnd("left", left);
            checkEnd("right", right);
            // The third member is replaced by 0, so a right-hand value given with an end condition
            // has no effect on the problem: {1, 0, 5} is passed on as {1, 0, 0}.
            EndCondition l{left.p, left.q, 0}, r{right.p, right.q, 0};
            bvp::EigenProblem e;
            try {
                e = bvp::eigenProblem(p, q, w, lb, rb, l, r, periodic);
            } catch (const bvp::FormulaError& err) {
                // The error is raised together with the text of the formula it arose in; any name
                // other than p or q is taken to mean w.
                raiseFormulaError(formulaErrorType, err.which, err.which == "p" ? p : err.which == "q" ? q : w, err.error);
            }
            bvp::EigenResult out;
            Interrupt interrupt;
            s.cancel = interrupt.callback();
            {
                // Other Python threads can run during the computation, so nothing in this block
                // may touch a Python object. The lock is taken back at the closing brace, also
                // when eigenvalues throws, and the code after it needs it to raise Python
                // exceptions. out is declared outside so that it outlives the block.
                py::gil_scoped_release release;
                out = bvp::eigenvalues(e, s);
            }
            // Comes before the report is looked at, so an interrupt takes precedence over any
            // fault found in it.
            interrupt.raiseIfStopped();
            if (out.report.fault == bvp::EigenReport::Fault::singularEnd) {
                // An exact comparison that counts on the report carrying lb itself; any other
                // position is described as the right end. This bool hides the parameter left
                // inside the block.
                const bool left = out.report.faultX == lb;
                throw py::value_error("the end x = " + shortest(out.report.faultX) + " cannot be treated: it is " +
                                      bvp::className((left ? out.report.left : out.report.right).cls) + ": " +
                                      out.report.refused);
            }
            // An infinite end combined with periodic passes the argument checks above and is
            // turned down only here, from the report.
            if (out.report.fault == bvp::EigenReport::Fault::infiniteEnd)
                throw py::value_error("periodic ends must both be finite");
            // Non-finite values and overflow do not raise: the result is returned, and the caller
            // learns of them from status and success.
            if (out.report.fault != bvp::EigenReport::Fault::none && out.report.fault != bvp::EigenReport::Fault::notFinite &&
                out.report.fault != bvp::EigenReport::Fault::overflow)
                throw py::value_error("the problem cannot be treated: " + std::string(out.report.coefficient) +
                                      " at x = " + shortest(out.report.faultX) +
                                      " (p or w not positive, a singular end without a limit form, or too few points)");
            return out;
        },
        with..., R"(Eigenvalues by index of -(p*y')' + q*y = lambda*w*y on [lb, rb].

k asks for the first k (index 0 .. k-1), or first and last for index first
to last. left and right are the homogeneous end conditions (bvp.value(0),
bvp.slope(0), bvp.robin(P, Q, 0); only P and Q count), or periodic=True.
An end where p vanishes, or q or w is not finite, is classified (ends
says how): a limit-circle end that does not oscillate takes the principal
(Friedrichs) solution, a limit-point one its square-integrable one, and
the others are refused. lb=-inf or rb=float('inf') cuts the interval off
where the values no longer change (y = 0 there). tol and rtol apply to
every eigenvalue (neither given: 1e-8, relative to |lambda| past 1). The
values asked for times the first grid's intervals (points + 1, else
4 (last + 2)) is at most 20100000 (the first 2000 take some 8 s on one core). Returns values,
estimates, met, index, x and functions (one row per eigenfunction,
normalised to int w*y^2 = 1), status (0, 3 not finite, 4 not met).)",
        py::kw_only(), py::arg("k") = 0, py::arg("first") = py::none(), py::arg("last") = py::none(),
        py::arg("p") = "1", py::arg("q") = "0", py::arg("w") = "1", py::arg("lb"), py::arg("rb"),
        py::arg("left") = EndCondition::value(0), py::arg("right") = EndCondition::value(0),
        py::arg("periodic") = false, py::arg("points") = 0, py::arg("tol") = 0.0, py::arg("rtol") = 0.0,
        py::arg("max_points") = bvp::mostPoints, py::arg("functions") = true);
    };
    // Any other call: the signature's own function again, where the values
    // only need converting (an int for a float), else a TypeError naming
    // the keyword that does not fit.
    using K = Keyword;
    // The names repeat the signature's py::arg list, so a new keyword has to be added to the
    // lambda's parameters, to that list and here. The third field is true for lb and rb, the two
    // arguments without a default.
    defineWithKeywords(m, "eig", typedEig,
                       {{"k", K::whole}, {"first", K::wholeOrNone}, {"last", K::wholeOrNone}, {"p", K::text},
                        {"q", K::text}, {"w", K::text}, {"lb", K::number, true}, {"rb", K::number, true},
                        {"left", K::anything}, {"right", K::anything}, {"periodic", K::flag}, {"points", K::whole},
                        {"tol", K::number}, {"rtol", K::number}, {"max_points", K::whole}, {"functions", K::flag}});
}

} // namespace bvp_python
