// What the files of the Python module share: the results as Python holds
// them, the conversions and checks every binding words the same way, and
// the bindings that PYBIND11_MODULE calls in turn.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bvp.h"

namespace bvp_python {

namespace py = pybind11;

using bvp::EndCondition;

// bvp.Solution: the result, its sentence, and where a continuation ended.
struct PySolution {
    bvp::Result result;
    std::string message;
    double reached = NAN;  // a continuation's last value solved
    bool folded = false;
    // Whether y' was asked to meet the tolerance: its estimate, made for
    // sol_error in any case, is shown as yp_estimate only then.
    bool derivative = false;
};

// Ctrl-C during a solve that has let go of the interpreter: the solver
// polls callback(), which takes the interpreter's lock to run its signal
// handlers (only the main thread's do anything); what they raise (a
// KeyboardInterrupt) stops the solve and is raised again once it has.
class Interrupt {
public:
    std::function<bool()> callback() {
        return [this] {
            py::gil_scoped_acquire gil;
            if (PyErr_CheckSignals() == 0) return false;
            raised = std::make_shared<py::error_already_set>();
            return true;
        };
    }
    void raiseIfStopped() {
        if (raised) throw *raised;
    }

private:
    std::shared_ptr<py::error_already_set> raised;
};

// bvp.SystemSolution.
struct PySystemSolution {
    bvp::SystemResult result;
    std::string message;  // what the result says, in one sentence
    double reached = NAN;  // a continuation's last value solved
    bool folded = false;
};

// What a tolerance alone chose, for the order and mesh properties: None
// where the caller chose.
py::object chosenOrder(const bvp::Choice& c);
py::object chosenMesh(const bvp::Choice& c);

// The statuses as numbers, as the docstrings list them (the command line's
// exit statuses).
int statusNumber(bvp::Status s);

py::array_t<double> array(const std::vector<double>& v);

// The shortest "%g" text that reads back as the same double.
std::string shortest(double v);

// The library's check, worded as the command line words it, with the
// keywords in place of the options.
void raiseOnCheck(const bvp::Check& c, double lb, double rb, const bvp::Settings& s);

void checkEnd(const char* name, const EndCondition& e);

// A keyword's value as the type it needs, or TypeError naming the keyword
// and what it takes (pybind's own cast error names neither).
template <class T>
T castKeyword(const py::handle& value, const char* keyword, const char* takes) {
    try {
        return value.cast<T>();
    } catch (const py::cast_error&) {
        throw py::type_error(std::string(keyword) + " takes " + takes + ", not " +
                             std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    }
}

// A keyword of a function and what it takes, for saying which keyword of
// a call does not fit where the binding's own types refuse it.
struct Keyword {
    const char* name;
    enum Takes { text, textOrNone, number, whole, wholeOrNone, flag, textsOrNone, numbersByName, anything } takes;
    bool required = false;
};

// A call of `function` that its signature refused without converting:
// a TypeError for positional arguments, an unknown keyword, a required one
// missing, or the first keyword whose value is not of the kind it takes;
// else `typed` (the signature's overload) called again, converting.
py::object refuseCall(const char* function, const py::object& typed, const py::args& args, const py::kwargs& kwargs,
                      const std::vector<Keyword>& keywords);

// The formula hint the command line gives, in Python's words (f,
// params={...}); system: for a system's texts.
std::string formulaHint(const std::string& text, const bvp::parseException& e, bool nonlinear, bool system);

// Defines m.name from `typed(extras...)`, a factory of the signature's
// function (py::cpp_function with those extras added): once as the
// module's, and once on its own, for an overload that takes any other
// call and passes it to refuseCall with the keywords.
template <class Typed>
void defineWithKeywords(py::module_& m, const char* name, Typed typed, std::vector<Keyword> keywords) {
    py::object own = typed(py::name(name));
    m.add_object(name, typed(py::name(name), py::scope(m), py::sibling(py::none())));
    m.def(
        name,
        [name, own, keywords](py::args args, py::kwargs kwargs) -> py::object {
            return refuseCall(name, own, args, kwargs, keywords);
        },
        "Any other call raises TypeError, naming the keyword that does not fit.");
}

// lb and rb: finite numbers (an infinite interval is not one this solves).
void checkFiniteEnds(double lb, double rb);

// The module's FormulaError, for the functions that raise it.
extern py::handle formulaErrorType;

// The formula keyword an error came from, and the error as Python's.
[[noreturn]] void raiseFormulaError(py::handle type, const std::string& keyword, const std::string& text,
                                    const bvp::parseException& e);

void bindEnds(py::module_& m);            // results.cpp
void bindSolution(py::module_& m);        // results.cpp
void bindSystemSolution(py::module_& m);  // results.cpp
void bindEigenvalues(py::module_& m);     // eigen.cpp
void bindSolve(py::module_& m);           // solve.cpp

} // namespace bvp_python
