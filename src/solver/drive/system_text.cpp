// A system from the texts people write: "u'' = FORMULA", "u(lb)" conditions
// as "EXPR = EXPR", "u = FORMULA" guesses and exact solutions.
#include <algorithm>
#include <cmath>

#include "derive.h"
#include "language.h"
#include "pieces.h"
#include "system.h"

namespace bvp {

namespace {

// Only ASCII a to z count, so an upper-case letter, a digit or an underscore ends a name; "u1 = x"
// reads the name u and then fails at the 1.
bool isLetter(char c) { return c >= 'a' && c <= 'z'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

using Part = SystemError::Part;
using Fault = SystemError::Fault;

// One input text with the part and index that locate it for an error message. It holds a
// reference, so a named string must outlive it. It has to stay an aggregate: brace initialisation
// extends the life of a temporary such as the std::string() passed for ends and breaks, which a
// constructor taking the reference would not do.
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
        // Without an '=' the error points just past the text's last character. With two it points
        // at the second, so callers may parse both sides knowing that neither holds another '='.
        size_t eq = text.find('=');
        if (eq == std::string::npos)
            failForm(static_cast<uint32_t>(text.size()), Fault::noEquals, form);
        size_t again = text.find('=', eq + 1);
        if (again != std::string::npos) failForm(static_cast<uint32_t>(again), Fault::secondEquals, form);
        return eq;
    }

    // A name and its primes alone before the '=': its name and primes.
    std::string name(size_t eq, int& primes, uint32_t& at, const std::string& form) const {
        // Takes blanks, letters, primes and blanks in that order and must then stand on the '='. "
        // u'' = 1" gives the name u, primes 2 and at 1. "u '' = 1" fails at its first prime,
        // because the blank has already ended the run of primes.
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
        // Whatever is left before the '=', such as a digit, an operator or a second word, makes
        // the left side more than a name, and the error points at its first character.
        if (i != eq) failForm(static_cast<uint32_t>(i), Fault::notAName, form);
        return name;
    }

    // Parses text[from, to) with the names, positions counted in the
    // whole text.
    Func* parse(size_t from, size_t to, const std::vector<Variable>& names) const {
        // The parser sees only the cut-out piece, so its positions count from `from`. In "u'' =
        // 2*q" the right side starts at 5, and an error at 3 of that piece is reported at 8 of the
        // whole text.
        Parser parser;
        parser.exponents = true;
        parser.primes = true;
        try {
            return parser.parse(text.substr(from, to - from), names);
        } catch (const parseException& e) {
            SystemError s = error(e.position + static_cast<uint32_t>(from), Fault::parser);
            // The kind and the message go on unchanged: reword() and readPlaces() decide from them
            // whether a clearer fault can be named.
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
    // Equation k adds unknown k, so an index into p.unknowns is an equation's index too. That is
    // why `other`, set to l below, can tell describe() which equation named the unknown first.
    for (size_t k = 0; k < eqs.size(); ++k) {
        Text t{Part::equation, k, eqs[k]};
        size_t eq = t.equals(eqForm);
        int primes;
        uint32_t at;
        std::string name = t.name(eq, primes, at, eqForm);
        // "u = x" arrives here with 0 primes and is refused as an order, not as a bad name; the
        // count goes into the error so that describe() can write the name back with its primes.
        if (primes < 1 || primes > 4) {
            SystemError e = t.error(at, Fault::badOrder, name);
            e.order = primes;
            throw e;
        }
        // y and dy are exempt from the clash with formula names; systemOf() depends on this, since
        // it builds its system from the text "y'' = 0".
        if (isFormulaName(name) && name != "y" && name != "dy") t.fail(at, Fault::formulaName, name);
        for (size_t l = 0; l < p.unknowns.size(); ++l)
            if (p.unknowns[l].name == name) {
                SystemError e = t.error(at, Fault::namedTwice, name);
                e.other = l;
                throw e;
            }
        for (const auto& param : params)
            if (param.first == name) t.fail(at, Fault::isParameter, name);
        // The formula, guess and exact solution stay null for now. A right side may use unknowns
        // of later equations, so systemProblem() parses it after this loop has collected all the
        // names.
        p.unknowns.push_back({name, primes, nullptr, nullptr, nullptr});
        equals.push_back(eq);
    }
    return equals;
}

// The unknown constants, each a name of its own.
void readConstants(const std::vector<SystemConstant>& constants,
                   const std::vector<std::pair<std::string, Func*>>& params, SystemProblem& p) {
    // Runs after readUnknowns(), whose unknowns it checks against. The text of a constant is its
    // name alone, so errors stand at position 0. Constants are appended in the order given, and
    // endConstant() hands out indices into that list.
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
    // Leaves by throwing on all paths: the error as it came, or a copy with a more specific fault.
    // Only a name the parser did not know is looked at further.
    if (e.fault != Fault::parser || e.error.kind != ParseErrorKind::undefinedName) throw e;
    // The name is recovered from the parser's message as its last word. This ties the code to the
    // wording: the message for an undefined name has to end in a blank and the name.
    std::string name = e.error.msg.substr(e.error.msg.find_last_of(' ') + 1);
    // For "u''" the base is u. Without a prime, find gives npos and substr keeps the whole name.
    size_t letters = name.find('\'');
    std::string base = name.substr(0, letters);
    SystemError r = e;
    r.name = name;
    if (condition && name == "x") {
        r.fault = Fault::conditionUsesX;
        throw r;
    }
    // The names table already holds each unknown with its derivatives below its order. An
    // undefined name whose base is an unknown is therefore a derivative at or past it: with an
    // equation for u'', the names u and u' are known and u'' ends up here.
    for (const SystemUnknown& u : p.unknowns)
        if (u.name == base) {
            r.fault = Fault::pastOrder;
            r.base = base;
            r.order = u.order;
            throw r;
        }
    // Primes on a name that is no unknown, such as w' without an equation for w: the fault names
    // w, not w', since w is what lacks an equation. An unprimed unknown name keeps the parser's
    // own message.
    if (letters != std::string::npos) {
        r.fault = Fault::noEquation;
        r.name = base;
        throw r;
    }
    throw e;
}

// The constant that is an unknown end, by its name.
int endConstant(const SystemProblem& p, const std::string& name, int end) {
    // An empty name means that this end is a fixed number, told to the caller as -1; otherwise the
    // result is the index in p.constants.
    if (name.empty()) return -1;
    for (size_t k = 0; k < p.constants.size(); ++k)
        if (p.constants[k].name == name) return static_cast<int>(k);
    Text t{Part::end, size_t(end), std::string()};
    t.fail(0, Fault::endNotConstant, name);
}

// A name for a value of a condition anywhere in its parse: of letters, as
// the parser reads names, and none that the table has.
std::string placeholder(size_t k, const std::vector<Variable>& names) {
    // Spells the number in base 26 after "zz", lowest digit first: 0 gives zza, 25 gives zzz and
    // 26 gives zzab. If the name is taken, the number jumps by 997 and is spelled again; the table
    // is finite, so a free name turns up.
    for (size_t tries = k;; tries += 997) {
        std::string s = "zz";
        for (size_t v = tries; ; v /= 26) {
            s += char('a' + v % 26);
            if (v < 26) break;
        }
        bool taken = isFormulaName(s);
        for (const Variable& v : names) taken = taken || v.name == s;
        if (!taken) return s;
    }
}

// Conditions anywhere: each value u'(X) or int(FORMULA) read, and the
// text parsed with each in the place of a name of its own.
void readPlaces(const SystemPlaces& places, const std::vector<std::pair<std::string, Func*>>& params,
                const std::vector<Variable>& names, SystemProblem& p) {
    // The unknown ends come first, because their guesses replace p.lb and p.rb, and the checks of
    // breaks and points below measure against those. Breaks come before conditions, because a
    // value such as u(0.5-) is accepted only at a break already listed.
    p.lbConstant = endConstant(p, places.lbName, 0);
    p.rbConstant = endConstant(p, places.rbName, 1);
    for (int e = 0; e < 2; ++e) {
        const int k = e == 0 ? p.lbConstant : p.rbConstant;
        if (k < 0) continue;
        const double guess = p.constants[size_t(k)].guess;
        // The test is negated so that a NaN guess fails too. The left end is done first, so with
        // both ends unknown the right guess is compared with the left guess, not with the lb
        // passed in. For lb 0 and a right guess of 3, p.rb becomes 3.
        if (e == 0 ? !(guess < p.rb) : !(guess > p.lb)) {
            Text t{Part::end, size_t(e), std::string()};
            t.fail(0, Fault::endGuessBeyond, p.constants[size_t(k)].name);
        }
        (e == 0 ? p.lb : p.rb) = guess;
    }
    const bool freeEnd = p.lbConstant >= 0 || p.rbConstant >= 0;
    for (size_t k = 0; k < places.breaks.size(); ++k) {
        const double x = places.breaks[k];
        Text t{Part::breakPoint, k, std::string()};
        if (freeEnd) t.fail(0, Fault::pointsWithUnknownEnd);
        // A break must lie strictly inside, and NaN is refused. Using fmin and fmax lets a break
        // inside a reversed interval through to the next line, whose message names the actual
        // trouble.
        if (!(x > std::fmin(p.lb, p.rb) && x < std::fmax(p.lb, p.rb))) t.fail(0, Fault::breakOutside);
        if (p.lb > p.rb) t.fail(0, Fault::pointsOnAReversedInterval);
        // A repeated break is dropped before counting, so it does not use up the limit. Breaks are
        // compared exactly, here and where a side is looked up.
        if (std::find(p.breaks.begin(), p.breaks.end(), x) == p.breaks.end()) p.breaks.push_back(x);
        if (p.breaks.size() > maxPointsInside) t.fail(0, Fault::tooManyPoints);
    }
    // The components are the unknowns with their derivatives, then the constants. With equations
    // for u''' and v' and one constant, states is 4 and n is 5.
    const unsigned n = p.components(), states = p.offset(p.unknowns.size());
    // The condition's own names: the parameters and constants (not the
    // state, which it reads at points).
    std::vector<Variable> own;
    // State entries are recognised by their node, not their name. Leaving them out makes a bare u
    // in a condition undefined, which is how the missing point is noticed after parsing.
    for (const Variable& v : names) {
        bool state = false;
        for (unsigned c = 0; c < states; ++c) state = state || v.node == p.inputs[c];
        if (!state && v.name != "x") own.push_back(v);
    }
    std::vector<Variable> inPoint = formulaNames(params);
    inPoint.erase(std::remove_if(inPoint.begin(), inPoint.end(), [](const Variable& v) { return v.name == "x"; }),
                  inPoint.end());
    if (!freeEnd) {
        // lb and rb are numbers in point expressions such as u(lb+0.1) only while both ends are
        // fixed. With an unknown end, a lone lb or rb is still understood below, but arithmetic on
        // them is an undefined name.
        inPoint.push_back({"lb", node<Const>(p.lb)});
        inPoint.push_back({"rb", node<Const>(p.rb)});
    }
    // Runs on across the conditions, so placeholder names are not restarted for each text.
    size_t placeholders = 0;
    for (size_t k = 0; k < places.conditions.size(); ++k) {
        const std::string& text = places.conditions[k];
        Text t{Part::condition, k, text};
        const size_t eq = t.equals("EXPR = EXPR");
        std::string masked = text;
        std::vector<Variable> table = own;
        for (size_t i = 0; i < text.size();) {
            // A word starts at a letter that follows neither a letter nor a prime; anything else
            // is stepped over one character at a time.
            if (!isLetter(text[i]) || (i > 0 && (isLetter(text[i - 1]) || text[i - 1] == '\''))) {
                ++i;
                continue;
            }
            const size_t start = i;
            while (i < text.size() && isLetter(text[i])) ++i;
            const std::string word = text.substr(start, i - start);
            int primes = 0;
            while (i < text.size() && text[i] == '\'') ++i, ++primes;
            size_t open = i;
            while (open < text.size() && isBlank(text[open])) ++open;
            auto unknown = std::find_if(p.unknowns.begin(), p.unknowns.end(),
                                        [&](const SystemUnknown& u) { return u.name == word; });
            // An unknown that is itself called int takes precedence over the integral.
            const bool integral = word == "int" && primes == 0 && unknown == p.unknowns.end();
            // Words that are not a value at a point stay in the text for the parser. The scan goes
            // on right behind the word, not behind its parentheses, so in sin(u(0)) the inner u(0)
            // is still found.
            if (open >= text.size() || text[open] != '(' || (!integral && unknown == p.unknowns.end())) continue;
            // Finds the parenthesis that matches the opening one, so that X may hold parentheses
            // of its own, as in u(2*(1-a)).
            size_t close = open, depth = 0;
            for (; close < text.size(); ++close) {
                if (text[close] == '(') ++depth;
                if (text[close] == ')' && --depth == 0) break;
            }
            if (close >= text.size() || (start < eq && close > eq)) continue;  // the parser says what is wrong
            Func* value = nullptr;
            if (integral) {
                // A formula of x and the unknowns, as an equation's: not of
                // their values at points.
                for (size_t j = open + 1; j < close; ++j) {
                    // Looks at whole words inside the integral and refuses an unknown followed by
                    // an opening parenthesis, with primes or blanks allowed between: int(u(0))
                    // fails, while int(sin(u)) and int(u*(x+1)) pass this test.
                    if (!isLetter(text[j]) || (j > open + 1 && isLetter(text[j - 1]))) continue;
                    size_t e = j;
                    while (e < close && isLetter(text[e])) ++e;
                    const std::string inner = text.substr(j, e - j);
                    while (e < close && (text[e] == '\'' || isBlank(text[e]))) ++e;
                    if (e < close && text[e] == '(' &&
                        std::any_of(p.unknowns.begin(), p.unknowns.end(),
                                    [&](const SystemUnknown& u) { return u.name == inner; }))
                        t.fail(static_cast<uint32_t>(j), Fault::integralOfPoint, inner);
                }
                // Parsed from the original text with the full table, x and the state included, so
                // error positions are right without any masking.
                Func* f = t.parse(open + 1, close, names);
                // Integrals are numbered far above the point values, which count up from n: for n
                // = 5 the first integral is input 1000005 and the first point is input 5. Unlike
                // points, equal integrals are not merged; each occurrence adds an integrand and an
                // input at the same index of the two lists.
                Input* in = node<Input>(static_cast<int>(n + 1000000 + p.integrands.size()));
                p.integrands.push_back(f);
                p.integralInputs.push_back(in);
                value = in;
            } else {
                const SystemUnknown& u = *unknown;
                // An equation for u'' lets conditions read u(X) and u'(X); the second derivative
                // is not a component of the state, so there is nothing to point at.
                if (primes >= u.order) {
                    SystemError e = t.error(static_cast<uint32_t>(start), Fault::pastOrder, word + std::string(size_t(primes), '\''));
                    e.base = word;
                    e.order = u.order;
                    throw e;
                }
                PointValue v;
                // Components lie unknown by unknown with derivatives ascending: for second-order u
                // and v, v'(X) is component 2 + 1 = 3.
                v.component = p.offset(size_t(unknown - p.unknowns.begin())) + unsigned(primes);
                size_t a = open + 1, b = close;
                while (a < b && isBlank(text[a])) ++a;
                while (b > a && isBlank(text[b - 1])) --b;
                // A trailing sign is the side of a break, not arithmetic: "0.5-" becomes x = 0.5
                // with side -1. It has to come off before parsing, since a formula cannot end in
                // an operator.
                if (b > a && (text[b - 1] == '-' || text[b - 1] == '+')) {
                    v.side = text[b - 1] == '-' ? -1 : 1;
                    --b;
                    while (b > a && isBlank(text[b - 1])) --b;
                }
                const std::string arg = text.substr(a, b - a);
                // The ends are matched by name first, so u(rb) is tied to the end itself even if
                // rb is unknown; x then holds merely its guess.
                if (arg == "lb" || arg == "rb") {
                    v.end = arg == "lb" ? 0 : 1;
                    v.x = v.end == 0 ? p.lb : p.rb;
                } else {
                    Func* at = nullptr;
                    try {
                        at = parseFormula(text.substr(a, b - a), inPoint);
                    } catch (const parseException& e) {
                        SystemError s = t.error(e.position + static_cast<uint32_t>(a), Fault::pointNotNumber);
                        s.error = parseException(e.msg, s.position, e.kind);
                        throw s;
                    }
                    // The table for points has no x, so the argument given to calc does not
                    // matter.
                    v.x = at->calc(0);
                    // The ends themselves are allowed, and the negated test also refuses a NaN,
                    // such as one from 0/0.
                    if (!(v.x >= std::fmin(p.lb, p.rb) && v.x <= std::fmax(p.lb, p.rb)))
                        t.fail(static_cast<uint32_t>(a), Fault::pointOutside);
                    // A number exactly equal to an end is treated as that end, so for lb = 0 both
                    // u(0) and u(lb) give the same point. This has to precede the checks on `end`
                    // below, which apply to points strictly inside.
                    if (v.x == p.lb) v.end = 0;
                    if (v.x == p.rb) v.end = 1;
                    if (v.end < 0 && freeEnd) t.fail(static_cast<uint32_t>(a), Fault::pointsWithUnknownEnd);
                    if (v.end < 0 && p.lb > p.rb) t.fail(static_cast<uint32_t>(a), Fault::pointsOnAReversedInterval);
                }
                // The two sides of a point differ only where a break was declared, and x must
                // equal that break exactly.
                if (v.side != 0 && (v.end >= 0 || std::find(p.breaks.begin(), p.breaks.end(), v.x) == p.breaks.end()))
                    t.fail(static_cast<uint32_t>(a), Fault::sideAwayFromBreak);
                // Equal reads share one input: u(0) in two conditions is stored once, while
                // u(0.5-) and u(0.5+) differ in side and are stored apart.
                size_t same = 0;
                while (same < p.points.size() &&
                       !(p.points[same].component == v.component && p.points[same].x == v.x &&
                         p.points[same].side == v.side && p.points[same].end == v.end))
                    ++same;
                if (same == p.points.size()) {
                    p.points.push_back(v);
                    // points and pointInputs run in parallel, and the index is n plus the
                    // position: with n = 4 the third distinct point is input 6. The size is read
                    // after the push, hence the - 1.
                    p.pointInputs.push_back(node<Input>(static_cast<int>(n + p.points.size() - 1)));
                }
                value = p.pointInputs[same];
            }
            // The value's text becomes a name of the same length, so that
            // the parser's bytes stay the text's.
            const std::string name = placeholder(placeholders++, table);
            // Entered at once, so that the next placeholder of this condition is checked against
            // it as well.
            table.push_back({name, value});
            // "u'(0.5-) = 1" becomes "zza      = 1": the name is padded with blanks over the
            // value's eight characters. The '=' stays at 9, so eq still splits the masked text and
            // parser positions still fit the original.
            for (size_t c = start; c <= close; ++c) masked[c] = c - start < name.size() ? name[c - start] : ' ';
            i = close + 1;
        }
        // Each point inside multiplies the unknowns of the system solved
        // (see pieces.h), and the work of every node as their square.
        if (detail::pointsInside(p).size() > maxPointsInside) t.fail(static_cast<uint32_t>(eq), Fault::tooManyPoints);
        // Errors thrown through m carry the masked text with its placeholders, so the handler
        // below puts the user's text back before passing them on.
        Text m{Part::condition, k, masked};
        try {
            Func* l = m.parse(0, eq, table);
            Func* r = m.parse(eq + 1, text.size(), table);
            // A condition L = R is kept as L - R, which is 0 where it holds, the same form as the
            // rows for the left and right ends.
            p.anywhere.push_back(node<Sub>(l, r));
        } catch (SystemError& err) {
            err.text = text;
            // Values with a point were replaced beforehand, so an unknown that is still undefined
            // here was written without one: "u = 1" becomes a request for u(X). As in reword(),
            // the name is the last word of the parser's message.
            if (err.fault == Fault::parser && err.error.kind == ParseErrorKind::undefinedName) {
                const std::string name = err.error.msg.substr(err.error.msg.find_last_of(' ') + 1);
                const std::string base = name.substr(0, name.find('\''));
                for (const SystemUnknown& u : p.unknowns)
                    if (u.name == base) {
                        err.fault = Fault::needsPoint;
                        err.name = name;
                    }
                if (name == "x") {
                    err.fault = Fault::conditionUsesX;
                    err.name = name;
                }
            }
            throw err;
        }
    }
}

} // namespace

// Builds the problem in passes whose order matters: unknowns and constants fix the components,
// these give the inputs and the names table, and only then can formulas be parsed. Faults leave as
// a thrown SystemError, so a caller does not receive a half-read problem.
SystemProblem systemProblem(const std::vector<std::string>& eqs, const std::vector<std::string>& left,
                            const std::vector<std::string>& right, const std::vector<SystemConstant>& constants,
                            double lb, double rb, const std::vector<std::string>& guesses,
                            const std::vector<std::string>& exacts,
                            const std::vector<std::pair<std::string, Func*>>& params, const SystemPlaces& places) {
    SystemProblem p;
    p.lb = lb;
    p.rb = rb;
    // The scope must be open before the first node is made. systemOf() opens it again on the same
    // Formulas to add nodes of its own.
    p.formulas = std::make_shared<Formulas>();
    Formulas::Scope scope(*p.formulas);
    const std::string valueForm = "u = FORMULA";

    // The unknowns and their orders first: every formula may use them all.
    std::vector<size_t> equals = readUnknowns(eqs, params, p);
    // Must precede components(), which counts the constants too; otherwise they would get no input
    // and no name.
    readConstants(constants, params, p);
    const unsigned n = p.components();
    // Input c stands for component c. isLinear() differentiates by these very nodes, and
    // systemOf() takes inputs 0 and 1 as y and y', so neither their order nor their identity may
    // change.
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
    // Conditions at an end get no x. Using it then fails as an undefined name, which reword()
    // turns into the message that a condition cannot use x.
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
    // Needs the inputs and names made above, and may replace p.lb or p.rb by the guess of an
    // unknown end.
    readPlaces(places, params, names, p);
    // Guesses and exact solutions are functions of x and the parameters alone, so the unknowns are
    // left out of their table.
    std::vector<Variable> inX = formulaNames(params);
    for (int kind = 0; kind < 2; ++kind) {
        const std::vector<std::string>& texts = kind == 0 ? guesses : exacts;
        for (size_t k = 0; k < texts.size(); ++k) {
            Text t{kind == 0 ? Part::guess : Part::exact, k, texts[k]};
            size_t eq = t.equals(valueForm);
            int primes;
            uint32_t at;
            std::string name = t.name(eq, primes, at, valueForm);
            // Matched by name, so guesses may come in any order and some unknowns may have none,
            // which leaves their pointer null. If one unknown is given twice, the later text
            // replaces the earlier.
            auto u = std::find_if(p.unknowns.begin(), p.unknowns.end(),
                                  [&](const SystemUnknown& v) { return v.name == name; });
            // Checked before the primes, so "w' = 1" without an equation for w is told that w has
            // no equation, not that a derivative was given.
            if (u == p.unknowns.end()) t.fail(at, Fault::noEquation, name);
            if (primes > 0) t.fail(at, Fault::derivativeGiven, name);
            (kind == 0 ? u->guess : u->exact) = t.parse(eq + 1, texts[k].size(), inX);
        }
    }
    return p;
}

// Which fields of the error are filled depends on its fault: form for a malformed text, order and
// base for a derivative past its order, other for a repeated name. A throw site that uses one of
// these faults must set what its case reads here.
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
    case Fault::conditionUsesX:
        // One fault serves two kinds of condition: those read at points are advised to write u(X),
        // those at an end to write the end's value.
        return e.part == Part::condition
                   ? "a condition reads the unknowns at points and cannot use x; write u(X) with the point X"
                   : "a condition holds at one end and cannot use x; write the end's value instead";
    case Fault::needsPoint:
        return name + " needs the point where the condition reads it: write " + name + "(X), X in [lb, rb] (" + name +
               "(lb), " + name + "(0.5), " + name + "(0.5-) below a break)";
    case Fault::pointOutside: return "the point lies outside the interval [lb, rb]";
    case Fault::pointsOnAReversedInterval:
        return "points inside the interval and breaks need lb below rb; give the interval the other way round";
    case Fault::tooManyPoints:
        return "the breaks and the points inside the interval that conditions read are more than " +
               std::to_string(maxPointsInside) + ", each a piece of the system solved";
    case Fault::integralOfPoint:
        return "an integral is of a formula in x and the unknowns, which it reads along the interval, not of " + name +
               " at a point";
    case Fault::sideAwayFromBreak:
        return "a value from below or above (X- or X+) is read only at a break inside the interval (--break X)";
    case Fault::pointNotNumber: return "the point must be a number (numbers, lb, rb and parameters): " + e.error.msg;
    case Fault::breakOutside: return "a break must lie inside the interval, between lb and rb";
    case Fault::endNotConstant:
        return name + " is not an unknown constant: an unknown end needs one of its own, with its guess (--unknown " +
               name + "=GUESS)";
    case Fault::pointsWithUnknownEnd:
        return "with an unknown end, the conditions are read at lb and rb only, and there are no breaks";
    case Fault::endGuessBeyond:
        return "the guess of the unknown end " + name + " must lie beyond the other end";
    case Fault::pastOrder:
        // The highest derivative that formulas may use is one below the order: for order 3 the
        // message ends in "u up to u''".
        return name + " is past what the formulas may use: " + e.base + "'s equation is of order " +
               std::to_string(e.order) + ", so they may use " + e.base + " up to " + e.base +
               std::string(size_t(e.order - 1), '\'');
    case Fault::noEquation:
        return name + " is not an unknown: it has no equation (" + words.equationOption + " \"" + name +
               "'' = FORMULA\")";
    case Fault::derivativeGiven: return "give " + name + " itself; its derivatives follow from it";
    case Fault::parser: return e.error.msg;
    }
    // Gives a fault without a case of its own the parser's message, and keeps the function from
    // ending without a value.
    return e.error.msg;
}

// Turns a single second-order problem into a system with the unknown y. The text "y'' = 0" goes
// through the ordinary reader to set up the inputs, the names and the conditions at points; its
// zero right side is then replaced by the real one.
SystemProblem systemOf(const Problem& given, bool leftGiven, bool rightGiven, const SystemPlaces& places,
                       const std::vector<std::pair<std::string, Func*>>& params) {
    SystemProblem p = systemProblem({"y'' = 0"}, {}, {}, {}, given.lb, given.rb, {}, {}, params, places);
    Formulas::Scope scope(*p.formulas);
    Func* y = p.inputs[0];
    Func* dy = p.inputs[1];
    if (given.nonlinear) {
        // The given formula has Input nodes of its own. They are exchanged for this system's,
        // index 0 for y and other indices for y', because derivatives are taken by p.inputs and
        // would miss foreign nodes.
        p.unknowns[0].f = detail::substituted(given.nonlinear->f, [&](Func* leaf) -> Func* {
            auto* in = dynamic_cast<Input*>(leaf);
            return in ? (in->index == 0 ? y : dy) : nullptr;
        });
        p.unknowns[0].guess = given.nonlinear->guess;
    } else {
        // y'' = (d - b y' - c y) / a
        p.unknowns[0].f = node<Divide>(node<Sub>(node<Sub>(given.fd, node<Mult>(given.fb, dy)), node<Mult>(given.fc, y)),
                                       given.fa);
    }
    p.unknowns[0].exact = given.exact;
    // An rtol is against max|y|, as for the scalar problem.
    p.relativeTo = {0};
    // Writes p y + q y' = r as a difference that is 0 where it holds. The plain cases skip the
    // products: y = 2 becomes y - 2, while p = 2, q = 1, r = 3 becomes 2 y + y' - 3.
    auto row = [&](const EndCondition& e) -> Func* {
        if (e.givesValue() && e.p == 1) return node<Sub>(y, node<Const>(e.r));
        if (e.givesSlope() && e.q == 1) return node<Sub>(dy, node<Const>(e.r));
        return node<Sub>(node<Add>(node<Mult>(node<Const>(e.p), y), node<Mult>(node<Const>(e.q), dy)),
                         node<Const>(e.r));
    };
    // An end whose flag is false adds no row; conditions read through `places` can stand in for
    // it.
    if (leftGiven) p.left.push_back(row(given.left));
    if (rightGiven) p.right.push_back(row(given.right));
    return p;
}

} // namespace bvp
