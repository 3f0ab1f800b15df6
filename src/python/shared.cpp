// The conversions and checks the bindings share.
#include "shared.h"

#include <cstdio>
#include <cstdlib>

namespace bvp_python {

py::object chosenOrder(const bvp::Choice& c) {
    // The reason for the choice is tested, not the order itself, so an order the caller gave is
    // reported as None rather than repeated as if it had been chosen.
    if (c.why == bvp::Choice::none) return py::none();
    return py::int_(c.order);
}
py::object chosenMesh(const bvp::Choice& c) {
    if (c.why == bvp::Choice::none) return py::none();
    return py::str(c.adaptive ? "adaptive" : "uniform");
}

// The numbers are written out rather than taken from the enum's own values, so reordering
// bvp::Status cannot change what Python scripts compare against.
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
    // Reached just for a value outside the cases above; it then counts as not finite, so it cannot
    // pass for solved.
    return 3;
}

py::array_t<double> array(const std::vector<double>& v) {
    // The array owns its memory and the values are copied in, so it stays valid after the solution
    // it came from is gone. An empty vector gives length 0.
    py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

std::string shortest(double v) {
    // The longest text has a sign, 17 digits, a point and an exponent such as e-308: 24 characters
    // and the closing zero.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    // Precision grows until the text reads back equal: 0.1 stops at one digit, a third needs 16,
    // and 17 are enough for any finite double. One digit also makes 20 come out as 2e+01. NaN
    // equals nothing, so its loop runs to the end and leaves the text nan.
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    return buf;
}

// Returns for ok and throws ValueError for the other codes. The ends and settings must be those
// the check was made with, since the messages quote them beside the step and finest grid stored in
// c.
void raiseOnCheck(const bvp::Check& c, double lb, double rb, const bvp::Settings& s) {
    std::string ends = "lb " + shortest(lb) + " and rb " + shortest(rb);
    switch (c.code) {
    case bvp::Check::ok: return;
    case bvp::Check::badOrder: throw py::value_error("order " + std::to_string(s.order) + " is not 2, 4, 6 or 8");
    case bvp::Check::badTolerance: throw py::value_error("tol and rtol must be positive finite numbers (or 0: none)");
    case bvp::Check::emptyInterval: throw py::value_error("lb and rb are both " + shortest(lb) + ": the interval is empty");
    case bvp::Check::intervalTooLong: throw py::value_error(ends + ": the interval is too long for doubles");
    // The square of a step overflows a double from about 1.3e154 on.
    case bvp::Check::stepTooLong:
        throw py::value_error(ends + " with points " + std::to_string(s.points) + ": the step " + shortest(c.step) +
                              " is too long, its square is not a finite double; use more points or a shorter interval");
    case bvp::Check::pointsOverMax:
        throw py::value_error("points " + std::to_string(s.points) + " is more than max_points " +
                              std::to_string(s.maxPoints));
    // The opposite end of the range: below about 1.5e-154 the square of a step is smaller than the
    // smallest normal double, about 2.2e-308.
    case bvp::Check::stepTooShort:
        throw py::value_error(ends + ": the step can be as short as " + shortest(c.step) + " on " +
                              std::to_string(c.finest) +
                              " points, and its square is below the normal doubles; use a longer interval (rescale x)");
    case bvp::Check::periodicGrid:
        throw py::value_error("periodic ends need both ends periodic, a uniform mesh and at least 2 points");
    // Unlike pointsOverMax, this concerns the finest grid that the starting points lead to, so
    // both counts are given.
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

// A handle holds no reference of its own. It is empty until the module's initialisation sets it,
// and the static exception object there keeps the type alive.
py::handle formulaErrorType;

std::string formulaHint(const std::string& text, const bvp::parseException& e, bool nonlinear, bool system) {
    // In a system's texts y and dy are no words of the form: the unknowns
    // are the names its equations give.
    if (system && e.kind == bvp::ParseErrorKind::undefinedName) {
        // Takes the last word of the parser's message as the undefined name, so it relies on the
        // message ending with that name. Without a space find_last_of gives npos, and adding 1
        // wraps to 0: the whole message is taken.
        const std::string name = e.msg.substr(e.msg.find_last_of(' ') + 1);
        if (name == "y" || name == "dy") return "";
    }
    return bvp::formulaHint(text, e, nonlinear, {"f", "params={'NAME': VALUE}"});
}

[[noreturn]] void raiseFormulaError(py::handle type, const std::string& keyword, const std::string& text,
                                    const bvp::parseException& e) {
    const std::string hint = formulaHint(text, e, keyword == "f", false);
    std::string msg = keyword + ": " + e.msg + " at byte " + std::to_string(e.position) +
                      (hint.empty() ? "" : " (hint: " + hint + ")");
    py::object err = py::reinterpret_borrow<py::object>(type)(msg);
    // The parts of the message are also set as attributes, so a caller can mark the position in
    // the formula without parsing the text.
    err.attr("keyword") = keyword;
    err.attr("formula") = text;
    err.attr("position") = e.position;
    err.attr("parser_message") = e.msg;
    err.attr("hint") = hint;
    // The order matters: error_already_set picks up the Python error that is current when it is
    // constructed, so the error has to be set first.
    PyErr_SetObject(type.ptr(), err.ptr());
    throw py::error_already_set();
}

void checkFiniteEnds(double lb, double rb) {
    // lb comes first, so it is the one named when both are infinite or NaN.
    for (auto [name, v] : {std::pair<const char*, double>{"lb", lb}, {"rb", rb}})
        if (!std::isfinite(v)) throw py::value_error(std::string(name) + " must be a finite number, not " + shortest(v));
}

namespace {

std::string typeName(const py::handle& value) { return py::str(py::type::handle_of(value).attr("__name__")); }

// In Python bool derives from int, so True counts as a number here.
bool isNumber(const py::handle& v) { return py::isinstance<py::float_>(v) || py::isinstance<py::int_>(v); }

// What is wrong with `value` for keyword k, or "" when it fits.
std::string misfit(const Keyword& k, const py::handle& value) {
    const std::string name = k.name, got = typeName(value);
    auto listOfTexts = [&] {
        // A plain text is refused although it is a sequence of texts, and an empty list fits.
        if (!py::isinstance<py::list>(value) && !py::isinstance<py::tuple>(value)) return false;
        for (const py::handle& e : value)
            if (!py::isinstance<py::str>(e)) return false;
        return true;
    };
    switch (k.takes) {
    case Keyword::text:
        return py::isinstance<py::str>(value) ? "" : name + " takes a text, not " + got;
    case Keyword::textOrNone:
        return value.is_none() || py::isinstance<py::str>(value) ? "" : name + " takes a text or None, not " + got;
    case Keyword::number:
        return isNumber(value) ? "" : name + " takes a number, not " + got;
    case Keyword::whole:
    case Keyword::wholeOrNone: {
        if (k.takes == Keyword::wholeOrNone && value.is_none()) return "";
        if (!py::isinstance<py::int_>(value)) return name + " takes a whole number, not " + got;
        const long long v = value.cast<long long>();
        // The value is compared as a signed 64-bit number, so -1 is seen as negative instead of
        // wrapping to 4294967295, the largest 32-bit unsigned value. wholeOrNone skips this range
        // test.
        if (k.takes == Keyword::whole && (v < 0 || v > 4294967295LL))
            return name + " takes a whole number from 0 to 4294967295, not " + std::to_string(v);
        return "";
    }
    case Keyword::flag:
        return py::isinstance<py::bool_>(value) ? "" : name + " takes True or False, not " + got;
    case Keyword::textsOrNone:
        return value.is_none() || listOfTexts() ? "" : name + " takes a list of texts or None, not " + got;
    case Keyword::numbersByName: {
        // An empty dict fits. The type is settled before the cast, and one wrong key or value is
        // enough to refuse the whole dict.
        bool fits = py::isinstance<py::dict>(value);
        if (fits)
            for (const auto& [key, v] : value.cast<py::dict>()) fits = fits && py::isinstance<py::str>(key) && isNumber(v);
        return fits ? "" : name + " takes a dict of names to numbers, not " + got;
    }
    case Keyword::anything: return "";
    }
    return "";
}

} // namespace

py::object refuseCall(const char* function, const py::object& typed, const py::args& args, const py::kwargs& kwargs,
                      const std::vector<Keyword>& keywords) {
    const std::string f = std::string(function) + "()";
    // Uses the first keyword as its example, so the table must not be empty.
    if (!args.empty()) throw py::type_error(f + " takes keywords only, as " + keywords[0].name + "=...");
    // Keywords are tested in the order of the call, so the first misfit there is the one named.
    for (const auto& [key, value] : kwargs) {
        const std::string name = py::str(key);
        const Keyword* k = nullptr;
        for (const Keyword& w : keywords)
            if (name == w.name) k = &w;
        if (!k) throw py::type_error(f + " got an unexpected keyword argument '" + name + "'");
        if (std::string why = misfit(*k, value); !why.empty()) throw py::type_error(f + ": " + why);
    }
    // Missing keywords come last, so a misspelt required one is reported as unexpected under the
    // name the caller typed, not as missing.
    for (const Keyword& w : keywords)
        if (w.required && !kwargs.contains(w.name))
            throw py::type_error(f + " needs the keyword argument '" + std::string(w.name) + "'");
    // Reached when the tests above found nothing wrong, for instance with an int where a double is
    // wanted. typed stands apart from the module's overloads, so this call cannot come back here;
    // what it still refuses raises pybind11's own error.
    return typed(*args, **kwargs);
}

} // namespace bvp_python
