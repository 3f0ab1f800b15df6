// A system from the texts people write: "u'' = FORMULA", "u(lb)" conditions
// as "EXPR = EXPR", "u = FORMULA" guesses and exact solutions.
#include <algorithm>

#include "language.h"
#include "system.h"

namespace bvp {

namespace {

bool isLetter(char c) { return c >= 'a' && c <= 'z'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

using Part = SystemError::Part;
using Fault = SystemError::Fault;

struct Text {
    Part part;
    size_t index;
    const std::string& text;

    SystemError error(uint32_t position, Fault fault, const std::string& name = "") const {
        SystemError e;
        e.part = part;
        e.index = index;
        e.text = text;
        e.position = position;
        e.fault = fault;
        e.name = name;
        return e;
    }
    [[noreturn]] void fail(uint32_t position, Fault fault, const std::string& name = "") const {
        throw error(position, fault, name);
    }
    [[noreturn]] void failForm(uint32_t position, Fault fault, const std::string& form) const {
        SystemError e = error(position, fault);
        e.form = form;
        throw e;
    }

    // The one '=' of the text.
    size_t equals(const std::string& form) const {
        size_t eq = text.find('=');
        if (eq == std::string::npos)
            failForm(static_cast<uint32_t>(text.size()), Fault::noEquals, form);
        size_t again = text.find('=', eq + 1);
        if (again != std::string::npos) failForm(static_cast<uint32_t>(again), Fault::secondEquals, form);
        return eq;
    }

    // A name and its primes alone before the '=': its name and primes.
    std::string name(size_t eq, int& primes, uint32_t& at, const std::string& form) const {
        size_t i = 0;
        while (i < eq && isBlank(text[i])) ++i;
        at = static_cast<uint32_t>(i);
        size_t start = i;
        while (i < eq && isLetter(text[i])) ++i;
        std::string name = text.substr(start, i - start);
        if (name.empty()) failForm(at, Fault::notAName, form);
        primes = 0;
        while (i < eq && text[i] == '\'') ++i, ++primes;
        while (i < eq && isBlank(text[i])) ++i;
        if (i != eq) failForm(static_cast<uint32_t>(i), Fault::notAName, form);
        return name;
    }

    // Parses text[from, to) with the names, positions counted in the
    // whole text.
    Func* parse(size_t from, size_t to, const std::vector<Variable>& names) const {
        Parser parser;
        parser.exponents = true;
        parser.primes = true;
        try {
            return parser.parse(text.substr(from, to - from), names);
        } catch (const parseException& e) {
            SystemError s = error(e.position + static_cast<uint32_t>(from), Fault::parser);
            s.error = parseException(e.msg, s.position, e.kind);
            throw s;
        }
    }
};

// The unknowns with their orders, from each equation's left side, and
// where each equation's '=' is.
std::vector<size_t> readUnknowns(const std::vector<std::string>& eqs,
                                 const std::vector<std::pair<std::string, Func*>>& params, SystemProblem& p) {
    const std::string eqForm = "u'' = FORMULA";
    std::vector<size_t> equals;
    for (size_t k = 0; k < eqs.size(); ++k) {
        Text t{Part::equation, k, eqs[k]};
        size_t eq = t.equals(eqForm);
        int primes;
        uint32_t at;
        std::string name = t.name(eq, primes, at, eqForm);
        if (primes < 1 || primes > 4) {
            SystemError e = t.error(at, Fault::badOrder, name);
            e.order = primes;
            throw e;
        }
        if (isFormulaName(name) && name != "y" && name != "dy") t.fail(at, Fault::formulaName, name);
        for (size_t l = 0; l < p.unknowns.size(); ++l)
            if (p.unknowns[l].name == name) {
                SystemError e = t.error(at, Fault::namedTwice, name);
                e.other = l;
                throw e;
            }
        for (const auto& param : params)
            if (param.first == name) t.fail(at, Fault::isParameter, name);
        p.unknowns.push_back({name, primes, nullptr, nullptr, nullptr});
        equals.push_back(eq);
    }
    return equals;
}

// The unknown constants, each a name of its own.
void readConstants(const std::vector<SystemConstant>& constants,
                   const std::vector<std::pair<std::string, Func*>>& params, SystemProblem& p) {
    for (size_t k = 0; k < constants.size(); ++k) {
        const std::string& name = constants[k].name;
        Text t{Part::constant, k, name};
        for (const SystemUnknown& u : p.unknowns)
            if (u.name == name) t.fail(0, Fault::constantHasEquation, name);
        for (size_t l = 0; l < k; ++l)
            if (constants[l].name == name) {
                SystemError e = t.error(0, Fault::namedTwice, name);
                e.other = l;
                throw e;
            }
        for (const auto& param : params)
            if (param.first == name) t.fail(0, Fault::isParameter, name);
        if (isFormulaName(name) && name != "y" && name != "dy") t.fail(0, Fault::formulaName, name);
        p.constants.push_back(constants[k]);
    }
}

// A name undefined in a formula that is an unknown's derivative past its
// order, or primes on a name without an equation, says so.
[[noreturn]] void reword(const SystemProblem& p, const SystemError& e, bool condition) {
    if (e.fault != Fault::parser || e.error.kind != ParseErrorKind::undefinedName) throw e;
    std::string name = e.error.msg.substr(e.error.msg.find_last_of(' ') + 1);
    size_t letters = name.find('\'');
    std::string base = name.substr(0, letters);
    SystemError r = e;
    r.name = name;
    if (condition && name == "x") {
        r.fault = Fault::conditionUsesX;
        throw r;
    }
    for (const SystemUnknown& u : p.unknowns)
        if (u.name == base) {
            r.fault = Fault::pastOrder;
            r.base = base;
            r.order = u.order;
            throw r;
        }
    if (letters != std::string::npos) {
        r.fault = Fault::noEquation;
        r.name = base;
        throw r;
    }
    throw e;
}

} // namespace

SystemProblem systemProblem(const std::vector<std::string>& eqs, const std::vector<std::string>& left,
                            const std::vector<std::string>& right, const std::vector<SystemConstant>& constants,
                            double lb, double rb, const std::vector<std::string>& guesses,
                            const std::vector<std::string>& exacts,
                            const std::vector<std::pair<std::string, Func*>>& params) {
    SystemProblem p;
    p.lb = lb;
    p.rb = rb;
    p.formulas = std::make_shared<Formulas>();
    Formulas::Scope scope(*p.formulas);
    const std::string valueForm = "u = FORMULA";

    // The unknowns and their orders first: every formula may use them all.
    std::vector<size_t> equals = readUnknowns(eqs, params, p);
    readConstants(constants, params, p);
    const unsigned n = p.components();
    for (unsigned c = 0; c < n; ++c) p.inputs.push_back(node<Input>(static_cast<int>(c)));
    std::vector<Variable> names = formulaNames(params);
    for (unsigned c = 0; c < n; ++c) names.push_back({p.nameOf(c), p.inputs[c]});

    for (size_t k = 0; k < eqs.size(); ++k) {
        Text t{Part::equation, k, eqs[k]};
        try {
            p.unknowns[k].f = t.parse(equals[k] + 1, eqs[k].size(), names);
        } catch (const SystemError& e) {
            reword(p, e, false);
        }
    }
    std::vector<Variable> atEnd;
    for (const Variable& v : names)
        if (v.name != "x") atEnd.push_back(v);
    for (int e = 0; e < 2; ++e) {
        const std::vector<std::string>& texts = e == 0 ? left : right;
        for (size_t k = 0; k < texts.size(); ++k) {
            Text t{e == 0 ? Part::left : Part::right, k, texts[k]};
            size_t eq = t.equals("EXPR = EXPR");
            try {
                Func* l = t.parse(0, eq, atEnd);
                Func* r = t.parse(eq + 1, texts[k].size(), atEnd);
                (e == 0 ? p.left : p.right).push_back(node<Sub>(l, r));
            } catch (const SystemError& err) {
                reword(p, err, true);
            }
        }
    }
    std::vector<Variable> inX = formulaNames(params);
    for (int kind = 0; kind < 2; ++kind) {
        const std::vector<std::string>& texts = kind == 0 ? guesses : exacts;
        for (size_t k = 0; k < texts.size(); ++k) {
            Text t{kind == 0 ? Part::guess : Part::exact, k, texts[k]};
            size_t eq = t.equals(valueForm);
            int primes;
            uint32_t at;
            std::string name = t.name(eq, primes, at, valueForm);
            auto u = std::find_if(p.unknowns.begin(), p.unknowns.end(),
                                  [&](const SystemUnknown& v) { return v.name == name; });
            if (u == p.unknowns.end()) t.fail(at, Fault::noEquation, name);
            if (primes > 0) t.fail(at, Fault::derivativeGiven, name);
            (kind == 0 ? u->guess : u->exact) = t.parse(eq + 1, texts[k].size(), inX);
        }
    }
    return p;
}

std::string describe(const SystemError& e, const SystemWords& words) {
    const std::string& name = e.name;
    switch (e.fault) {
    case Fault::noEquals: return "there is no '=': write it as " + e.form;
    case Fault::secondEquals: return "a second '=': write it as " + e.form;
    case Fault::notAName: return "the left side is not an unknown's name: write it as " + e.form;
    case Fault::badOrder:
        return name + std::string(size_t(e.order), '\'') +
               ": an equation gives an unknown's highest derivative, of order 1 to 4 (u' to u'''')";
    case Fault::formulaName:
        return e.part == Part::constant ? name + " is already a name in formulas; choose another"
                                        : name + " is already a name in formulas; choose another for the unknown";
    case Fault::namedTwice:
        return e.part == Part::constant ? "the constant " + name + " is named twice"
                                        : "the unknown " + name + " is named twice: " + words.equationAt(e.other) +
                                              " gives its equation already";
    case Fault::isParameter:
        return name + " is " + words.parameter +
               (e.part == Part::constant ? "; an unknown constant needs a name of its own"
                                         : "; an unknown needs a name of its own");
    case Fault::constantHasEquation: return name + " is an unknown with an equation, and cannot be a constant too";
    case Fault::conditionUsesX: return "a condition holds at one end and cannot use x; write the end's value instead";
    case Fault::pastOrder:
        return name + " is past what the formulas may use: " + e.base + "'s equation is of order " +
               std::to_string(e.order) + ", so they may use " + e.base + " up to " + e.base +
               std::string(size_t(e.order - 1), '\'');
    case Fault::noEquation:
        return name + " is not an unknown: it has no equation (" + words.equationOption + " \"" + name +
               "'' = FORMULA\")";
    case Fault::derivativeGiven: return "give " + name + " itself; its derivatives follow from it";
    case Fault::parser: return e.error.msg;
    }
    return e.error.msg;
}

} // namespace bvp
