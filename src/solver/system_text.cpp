// A system from the texts people write: "u'' = FORMULA", "u(lb)" conditions
// as "EXPR = EXPR", "u = FORMULA" guesses and exact solutions.
#include <algorithm>

#include "language.h"
#include "system.h"

namespace bvp {

namespace {

// Builds a SystemProblem from the option texts in passes whose order matters. The first reads just
// the left sides of the equations, fixing each unknown's name and order; constants are then
// checked against those names. With the component count known, one Input node per component joins
// the name list, and the right sides and end conditions are parsed with it. Guesses and exact
// solutions come last, matched to their unknowns by name. A failure leaves as a SystemError
// carrying the option, the index and a byte position in the whole text, so nothing partly built is
// returned.
bool isLetter(char c) { return c >= 'a' && c <= 'z'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Borrows its strings: which and text are references, so both must outlive the Text. Throughout,
// index counts from 0 within its own option.
struct Text {
    const std::string& which;
    size_t index;
    const std::string& text;

    [[noreturn]] void fail(uint32_t position, const std::string& message) const {
        SystemError e;
        e.which = which;
        e.index = index;
        e.text = text;
        e.position = position;
        e.message = message;
        throw e;
    }

    // The one '=' of the text.
    size_t equals(const std::string& form) const {
        // A missing '=' is reported just past the last byte. In "u = v = 1" the first is at 2, and
        // the search from 3 finds the second at 6, which is where the error points.
        size_t eq = text.find('=');
        if (eq == std::string::npos)
            fail(static_cast<uint32_t>(text.size()), "there is no '=': write it as " + form);
        size_t again = text.find('=', eq + 1);
        if (again != std::string::npos) fail(static_cast<uint32_t>(again), "a second '=': write it as " + form);
        return eq;
    }

    // A name and its primes alone before the '=': its name and primes.
    std::string name(size_t eq, int& primes, uint32_t& at, const std::string& form) const {
        // For "  u'' = x" at becomes 2, primes 2, and the scan ends on eq at 6. A digit, a capital
        // or an operator stops the scan early, leaving i short of eq, so "u + 1 =" is refused at
        // the '+'.
        size_t i = 0;
        while (i < eq && isBlank(text[i])) ++i;
        at = static_cast<uint32_t>(i);
        size_t start = i;
        while (i < eq && isLetter(text[i])) ++i;
        std::string name = text.substr(start, i - start);
        if (name.empty()) fail(at, "the left side is not an unknown's name: write it as " + form);
        primes = 0;
        while (i < eq && text[i] == '\'') ++i, ++primes;
        while (i < eq && isBlank(text[i])) ++i;
        if (i != eq) fail(static_cast<uint32_t>(i), "the left side is not an unknown's name: write it as " + form);
        return name;
    }

    // Parses text[from, to) with the names, positions counted in the
    // whole text.
    Func* parse(size_t from, size_t to, const std::vector<Variable>& names) const {
        Parser parser;
        parser.exponents = true;
        parser.primes = true;
        try {
            // The parser sees a substring and counts from its start, so the handler adds from: an
            // error at byte 2 of a right side starting at byte 5 is reported at 7.
            return parser.parse(text.substr(from, to - from), names);
        } catch (const parseException& e) {
            SystemError s;
            s.which = which;
            s.index = index;
            s.text = text;
            s.position = e.position + static_cast<uint32_t>(from);
            s.message = e.msg;
            // Marks the error as the parser's, which lets reword below pick it out; the kind kept
            // in s.error tells it which ones to rephrase.
            s.parser = true;
            s.error = parseException(e.msg, s.position, e.kind);
            throw s;
        }
    }
};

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
    const std::string eqName = "--eq", leftName = "--left", rightName = "--right", guessName = "--guess",
                      exactName = "--exact", unknownName = "--unknown";
    const std::string eqForm = "u'' = FORMULA", valueForm = "u = FORMULA";

    // The unknowns and their orders first: every formula may use them all.
    std::vector<size_t> equals;
    for (size_t k = 0; k < eqs.size(); ++k) {
        Text t{eqName, k, eqs[k]};
        size_t eq = t.equals(eqForm);
        int primes;
        uint32_t at;
        std::string name = t.name(eq, primes, at, eqForm);
        if (primes < 1 || primes > 4)
            t.fail(at, name + std::string(size_t(primes), '\'') +
                           ": an equation gives an unknown's highest derivative, of order 1 to 4 (u' to u'''')");
        // y and dy are let through as unknowns whatever isFormulaName says of them.
        if (isFormulaName(name) && name != "y" && name != "dy")
            t.fail(at, name + " is already a name in formulas; choose another for the unknown");
        // Earlier equations are searched, and the message counts from 1, so a repeat of the first
        // equation's unknown names --eq number 1.
        for (size_t l = 0; l < p.unknowns.size(); ++l)
            if (p.unknowns[l].name == name)
                t.fail(at, "the unknown " + name + " is named twice: --eq number " + std::to_string(l + 1) +
                               " gives its equation already");
        for (const auto& param : params)
            if (param.first == name) t.fail(at, name + " is a --param; an unknown needs a name of its own");
        // The formulas start null: f is filled once all names are known, while a guess or exact
        // solution that is not given stays null.
        p.unknowns.push_back({name, primes, nullptr, nullptr, nullptr});
        equals.push_back(eq);
    }
    for (size_t k = 0; k < constants.size(); ++k) {
        const std::string& name = constants[k].name;
        // The text is the bare name, so errors about it point at byte 0.
        Text t{unknownName, k, name};
        for (const SystemUnknown& u : p.unknowns)
            if (u.name == name) t.fail(0, name + " is an unknown with an equation, and cannot be a constant too");
        for (size_t l = 0; l < k; ++l)
            if (constants[l].name == name) t.fail(0, "the constant " + name + " is named twice");
        for (const auto& param : params)
            if (param.first == name) t.fail(0, name + " is a --param; an unknown constant needs a name of its own");
        if (isFormulaName(name) && name != "y" && name != "dy")
            t.fail(0, name + " is already a name in formulas; choose another");
        p.constants.push_back(constants[k]);
    }
    // Needs the unknowns and constants complete, since the inputs and names below are numbered
    // from this count.
    const unsigned n = p.components();
    for (unsigned c = 0; c < n; ++c) p.inputs.push_back(node<Input>(static_cast<int>(c)));
    std::vector<Variable> names = formulaNames(params);
    for (unsigned c = 0; c < n; ++c) names.push_back({p.nameOf(c), p.inputs[c]});

    // An undefined name that is an unknown's derivative past its order,
    // or primes on a name without an equation, says so.
    auto reword = [&](const SystemError& e, bool condition) {
        if (!e.parser || e.error.kind != ParseErrorKind::undefinedName) throw e;
        // Relies on the parser's message ending in a space and the undefined name. Without a
        // space, npos + 1 wraps to 0 and the whole message is taken.
        std::string name = e.message.substr(e.message.find_last_of(' ') + 1);
        size_t letters = name.find('\'');
        std::string base = name.substr(0, letters);
        SystemError r = e;
        r.parser = false;
        if (condition && name == "x") {
            r.message = "a condition holds at one end and cannot use x; write the end's value instead";
            throw r;
        }
        // With u of order 2, u'' arrives here and the message allows up to u', order - 1 primes;
        // for order 1 that is u alone.
        for (const SystemUnknown& u : p.unknowns)
            if (u.name == base) {
                r.message = name + " is past what the formulas may use: " + base + "'s equation is of order " +
                            std::to_string(u.order) + ", so they may use " + base + " up to " + base +
                            std::string(size_t(u.order - 1), '\'');
                throw r;
            }
        if (letters != std::string::npos) {
            r.message = base + " is not an unknown: it has no equation (--eq \"" + base + "'' = FORMULA\")";
            throw r;
        }
        throw e;
    };
    for (size_t k = 0; k < eqs.size(); ++k) {
        Text t{eqName, k, eqs[k]};
        try {
            // Index k fits both lists because the first pass added exactly one unknown and one '='
            // position per equation.
            p.unknowns[k].f = t.parse(equals[k] + 1, eqs[k].size(), names);
        } catch (const SystemError& e) {
            reword(e, false);
        }
    }
    // Dropping x makes its use in a condition an undefined name, which reword then explains.
    std::vector<Variable> atEnd;
    for (const Variable& v : names)
        if (v.name != "x") atEnd.push_back(v);
    for (int e = 0; e < 2; ++e) {
        const std::vector<std::string>& texts = e == 0 ? left : right;
        for (size_t k = 0; k < texts.size(); ++k) {
            Text t{e == 0 ? leftName : rightName, k, texts[k]};
            size_t eq = t.equals("EXPR = EXPR");
            try {
                // Both sides are parsed separately and stored as their difference, so "u = 1"
                // becomes u - 1, zero when the condition holds.
                Func* l = t.parse(0, eq, atEnd);
                Func* r = t.parse(eq + 1, texts[k].size(), atEnd);
                (e == 0 ? p.left : p.right).push_back(node<Sub>(l, r));
            } catch (const SystemError& err) {
                reword(err, true);
            }
        }
    }
    // A fresh list without the component names added above: these formulas are not offered the
    // system's unknowns.
    std::vector<Variable> inX = formulaNames(params);
    for (int kind = 0; kind < 2; ++kind) {
        const std::vector<std::string>& texts = kind == 0 ? guesses : exacts;
        for (size_t k = 0; k < texts.size(); ++k) {
            Text t{kind == 0 ? guessName : exactName, k, texts[k]};
            size_t eq = t.equals(valueForm);
            int primes;
            uint32_t at;
            std::string name = t.name(eq, primes, at, valueForm);
            auto u = std::find_if(p.unknowns.begin(), p.unknowns.end(),
                                  [&](const SystemUnknown& v) { return v.name == name; });
            // Must come before u is used below, as end() points at no unknown.
            if (u == p.unknowns.end())
                t.fail(at, name + " is not an unknown: it has no equation (--eq \"" + name + "'' = FORMULA\")");
            if (primes > 0) t.fail(at, "give " + name + " itself; its derivatives follow from it");
            (kind == 0 ? u->guess : u->exact) = t.parse(eq + 1, texts[k].size(), inX);
        }
    }
    return p;
}

} // namespace bvp
