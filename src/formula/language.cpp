#include "language.h"

namespace bvp {

namespace {

template <typename Node>
Func* make(Func* argument) {
    return node<Node>(argument);
}

const struct Added {
    const char* name;
    Func* (*make)(Func*);
} added[] = {
    {"sinh", make<Sinh>}, {"cosh", make<Cosh>}, {"tanh", make<Tanh>}, {"asin", make<Asin>},
    {"acos", make<Acos>}, {"atan", make<Atan>}, {"erf", make<Erf>},   {"erfc", make<Erfc>},
    {"tan", make<Tg>},    {"log", make<Ln>},
};

} // namespace

const std::vector<std::string>& functionNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all = {"abs", "sqrt", "sin", "cos", "tg", "ctg", "ln", "exp"};
        for (const Added& fn : added) all.push_back(fn.name);
        return all;
    }();
    return names;
}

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

bool isFormulaName(const std::string& name) {
    return name == "x" || name == "y" || name == "dy" || name == "pi" || name == "e" || isFunctionName(name);
}

Func* parseFormula(const std::string& text, const std::vector<Variable>& names) {
    Parser parser;
    parser.exponents = true;
    return parser.parse(text, names);
}

} // namespace bvp
