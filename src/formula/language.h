// The language of formulas as people write them: the parser's grammar and
// names, and besides them the constants pi and e, the functions sinh,
// cosh, tanh, asin, acos, atan, erf and erfc, tan and log as other names
// of tg and ln, the unit step `step` (1/2 at 0), numbers with a decimal
// exponent (1e-3), and named parameters. parse() itself reads none of these; they come through its
// table of names and the Parser's exponents.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "parser.h"

namespace bvp {

// Every function name of the language, the parser's own first.
const std::vector<std::string>& functionNames();

// The table of names for a formula: x, pi, e, the added functions, the
// parameters (each a name and the node it stands for), and y and dy for
// y'' = f(x, y, dy) when `y` and `dy` are given.
std::vector<Variable> formulaNames(const std::vector<std::pair<std::string, Func*>>& params = {}, Func* y = nullptr,
                                   Func* dy = nullptr);

bool isFunctionName(const std::string& name);

// Whether a name already means something in formulas (x, y, dy, a constant
// or a function), so that a parameter may not take it.
bool isFormulaName(const std::string& name);

// Parses text in the language with these names; errors as parse() throws
// them, and "There must be at least one digit in the exponent" or "Number
// is beyond the range of doubles" for a bad exponent.
Func* parseFormula(const std::string& text, const std::vector<Variable>& names);

// How a face names what a hint speaks of: the form with y and dy ("-f",
// "f"), and a constant given from outside, NAME standing for its name
// ("--param NAME=VALUE").
struct HintWords {
    std::string nonlinear, param;
};

// A hint for the slips people make most in a formula, from the parser's
// error and the bytes at its position (a function run into its operand,
// upper case, a decimal comma, a name that is no word of the language, y
// outside the nonlinear form); empty when none fits.
std::string formulaHint(const std::string& formula, const parseException& e, bool nonlinear, const HintWords& words);

} // namespace bvp
