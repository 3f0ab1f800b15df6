// A formula given on the command line: parsed, or its error shown with
// the option it came with, a caret under the byte, and a hint for the
// usual slips; and a warning where it parses as few people mean it.
#pragma once

#include <string>
#include <vector>

#include "parser.h"

namespace bvp::cli {

// The names of the command line's formulas besides the parser's own: x,
// the constants pi and e, the functions sinh, cosh, tanh, asin, acos,
// atan, erf, erfc, tan and log (other names of tg and ln), the parameters
// given (name and node), and y and dy for -f when `y` and `dy` are given.
std::vector<Variable> formulaNames(const std::vector<std::pair<std::string, Func*>>& params, Func* y = nullptr,
                                   Func* dy = nullptr);

// Whether a name already means something in formulas (x, y, dy, a constant
// or a function), so that a parameter may not take it.
bool isFormulaName(const std::string& name);

// Parses one option's formula in the command line's language (numbers may
// have exponents); on an error it prints the parser's line, then which
// option it was and where, and a hint for the usual slips. Returns null on
// an error.
Func* parseOption(const char* option, const std::string& formula, const std::vector<Variable>& names);

} // namespace bvp::cli
