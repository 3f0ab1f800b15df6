/*
 * Adds names and number forms to what the parser reads by itself, and turns its errors into
 * advice. One static table holds the added functions; both the list of reserved names and the name
 * table given to the parser are filled from it, so the two can't disagree about them. A caller
 * builds the name table first, parses with it, and on a parseException passes the same text and
 * the exception on for a hint. The nodes built here come from the thread's current arena, so a
 * name table must not be used after that arena is gone.
 */
#include "language.h"

#include <cstring>

namespace bvp {

namespace {

template <typename Node>
Func* make(Func* argument) {
    return node<Node>(argument);
}

// The unit step of its argument, (1 + sign v)/2: 0 below 0, 1 above, 1/2
// at 0 (NaN at NaN), for coefficients by pieces. Its derivative is 0
// wherever it has one.
Func* makeStep(Func* argument) {
    return node<Divide>(node<Add>(node<Const>(1.0), node<Sign>(argument)), node<Const>(2.0));
}

// A row here is enough to add a function: it becomes parseable, reserved and known to the hints.
// tan and log make the same node kinds as tg and ln.
const struct Added {
    const char* name;
    Func* (*make)(Func*);
} added[] = {
    {"sinh", make<Sinh>}, {"cosh", make<Cosh>}, {"tanh", make<Tanh>}, {"asin", make<Asin>},
    {"acos", make<Acos>}, {"atan", make<Atan>}, {"erf", make<Erf>},   {"erfc", make<Erfc>},
    {"tan", make<Tg>},    {"log", make<Ln>},    {"step", makeStep},
};

} // namespace

const std::vector<std::string>& functionNames() {
    static const std::vector<std::string> names = [] {
        // These eight repeat the parser's own table and must keep step with it: the parser looks
        // there first, so a parameter taking a name left out here would never be read.
        std::vector<std::string> all = {"abs", "sqrt", "sin", "cos", "tg", "ctg", "ln", "exp"};
        for (const Added& fn : added) all.push_back(fn.name);
        return all;
    }();
    return names;
}

// The parser takes the last entry that matches, so a parameter named e would hide the constant;
// isFormulaName is the test that rules this out. Without `y` or `dy` the name stays undefined and
// parsing it fails.
std::vector<Variable> formulaNames(const std::vector<std::pair<std::string, Func*>>& params, Func* y, Func* dy) {
    std::vector<Variable> names = {{"x", nullptr}, {"pi", node<Const>(3.141592653589793)},
                                   {"e", node<Const>(2.718281828459045)}};
    for (const Added& fn : added) names.push_back({fn.name, nullptr, fn.make});
    if (y) names.push_back({"y", y});
    if (dy) names.push_back({"dy", dy});
    for (const auto& [name, node] : params) names.push_back({name, node});
    return names;
}

bool isFunctionName(const std::string& name) {
    for (const std::string& fn : functionNames())
        if (name == fn) return true;
    return false;
}

// y and dy count even where the formula at hand has neither.
bool isFormulaName(const std::string& name) {
    return name == "x" || name == "y" || name == "dy" || name == "pi" || name == "e" || isFunctionName(name);
}

Func* parseFormula(const std::string& text, const std::vector<Variable>& names) {
    Parser parser;
    // With this set, 2e3 is the number 2000; otherwise the number would end at 2 and the e be
    // refused as a missing operator.
    parser.exponents = true;
    return parser.parse(text, names);
}

// Tests run from the particular to the general and the first that fits wins. An undefined name
// never reaches the tests below its block.
std::string formulaHint(const std::string& formula, const parseException& e, bool nonlinear, const HintWords& words) {
    size_t at = e.position;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    auto isUpper = [](char c) { return c >= 'A' && c <= 'Z'; };
    const std::string undefined = "Undefined function/variable ";
    if (e.kind == ParseErrorKind::undefinedName) {
        // The name is cut out of the message by length, so `undefined` must match the parser's
        // wording exactly.
        std::string name = e.msg.substr(undefined.size());
        if (name == "y" || name == "dy")
            return nonlinear ? "" : "y and dy are names in " + words.nonlinear + " only, which poses y'' = f(x, y, dy)";
        struct Known {
            const char* tried;
            const char* write;
        } known[] = {
            {"cot", "the cotangent is ctg"},          {"pow", "the power is ^ or ** (x^2)"},
            {"arctan", "the inverse tangent is atan"}, {"arcsin", "the inverse sine is asin"},
            {"arccos", "the inverse cosine is acos"},  {"exponent", "e^x is exp(x) (or e^x)"},
        };
        // Must precede the search for a function prefix, or 'exponent' would be read as exp run
        // into 'onent'.
        for (const Known& k : known)
            if (name == k.tried) return k.write;
        // A function run together with its operand: 'sinx', 'coshx' (the
        // longest name that fits, so not 'cos hx').
        std::string function;
        for (const std::string& fn : functionNames())
            if (name.size() > fn.size() && name.compare(0, fn.size(), fn) == 0 && fn.size() > function.size())
                function = fn;
        if (!function.empty())
            return "a function and its operand need a blank or brackets: " + function + " " +
                   name.substr(function.size()) + " or " + function + "(" + name.substr(function.size()) + ")";
        // Names run together where a product was meant: 'xy', 'yy'.
        std::string product, rest = name;
        // Takes known names off the front until none fits: 'xy' gives x*y in the nonlinear form,
        // but stops at y elsewhere and gets no product hint.
        while (!rest.empty()) {
            std::string part;
            for (const char* v : {"dy", "pi", "x", "y", "e"})
                if (rest.compare(0, std::strlen(v), v) == 0 && (nonlinear || (v[0] != 'y' && v[0] != 'd'))) {
                    part = v;
                    break;
                }
            if (part.empty()) break;
            product += (product.empty() ? "" : "*") + part;
            rest.erase(0, part.size());
        }
        if (rest.empty() && product.find('*') != std::string::npos) return "a product is written with *: " + product;
        // A name after "--" is an option's name given as a formula.
        if (at >= 2 && formula.compare(at - 2, 2, "--") == 0) return "";
        // Any other name may be a constant the user meant to give.
        std::string param = words.param;
        if (size_t at = param.find("NAME"); at != std::string::npos) param.replace(at, 4, name);
        return "a constant of your own is given with " + param;
    }
    if (e.kind == ParseErrorKind::operationExpected && at < formula.size()) {
        char c = formula[at];
        if (nonlinear && c == '\'' && at > 0 && formula[at - 1] == 'y') return "y' is written dy: y'' = f(x, y, dy)";
        // In "2*10,25" the error is at the comma, 4; the digits around it span 2 to 7, giving
        // 10.25.
        if (c == ',' && at > 0 && isDigit(formula[at - 1]) && at + 1 < formula.size() && isDigit(formula[at + 1])) {
            size_t start = at, end = at + 1;
            while (start > 0 && isDigit(formula[start - 1])) --start;
            while (end < formula.size() && isDigit(formula[end])) ++end;
            return "the decimal point is '.', not ',': write " + formula.substr(start, at - start) + "." +
                   formula.substr(at + 1, end - at - 1);
        }
    }
    if (at < formula.size() && isUpper(formula[at])) return "names are lower case (x, sin, exp)";
    return "";
}


} // namespace bvp
