// The conversions and checks the bindings share.
#include "shared.h"

#include <cstdio>
#include <cstdlib>

namespace bvp_python {

py::object chosenOrder(const bvp::Choice& c) {
    if (c.why == bvp::Choice::none) return py::none();
    return py::int_(c.order);
}
py::object chosenMesh(const bvp::Choice& c) {
    if (c.why == bvp::Choice::none) return py::none();
    return py::str(c.adaptive ? "adaptive" : "uniform");
}

int statusNumber(bvp::Status s) {
    switch (s) {
    case bvp::Status::solved: return 0;
    case bvp::Status::notTreated: return 2;
    case bvp::Status::notFinite: return 3;
    case bvp::Status::toleranceNotMet: return 4;
    case bvp::Status::newtonFailed: return 6;
    case bvp::Status::exactNotFinite: return 7;
    case bvp::Status::cancelled: return 130;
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

void checkEnd(const char* name, const EndCondition& e) {
    if (e.fault() == EndCondition::noY)
        throw py::value_error(std::string(name) + ": P and Q are both 0: it does not involve y");
    if (e.fault() == EndCondition::notFinite)
        throw py::value_error(std::string(name) + ": out of range (not finite, or R too large for P and Q)");
}

py::handle formulaErrorType;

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

void checkFiniteEnds(double lb, double rb) {
    for (auto [name, v] : {std::pair<const char*, double>{"lb", lb}, {"rb", rb}})
        if (!std::isfinite(v)) throw py::value_error(std::string(name) + " must be a finite number, not " + shortest(v));
}

} // namespace bvp_python
