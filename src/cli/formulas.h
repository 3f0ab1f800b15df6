// A formula given on the command line: parsed, or its error shown with
// the option it came with, a caret under the byte, and a hint for the
// usual slips; and a warning where it parses as few people mean it.
#pragma once

#include <string>
#include <vector>

#include "language.h"
#include "parser.h"

namespace bvp::cli {

// Parses one option's formula in the command line's language (numbers may
// have exponents); on an error it prints the parser's line, then which
// option it was and where, and a hint for the usual slips. Returns null on
// an error.
// The formula on stderr with a caret under byte `position`.
void showCaret(const std::string& formula, uint32_t position);

Func* parseOption(const char* option, const std::string& formula, const std::vector<Variable>& names);

// What parseOption says besides the error itself, for a formula read
// elsewhere (a system's texts): the hint for the usual slips after an
// error at e.position of `text` (`names` the form's own words, such as
// "y and dy" in -f, which a system's texts do not have); and the warning
// where a signed operand is raised to a power without brackets.
void sayHint(const std::string& text, const parseException& e, bool nonlinear, bool system = false);
void warnSignedPower(const char* option, const std::string& text);
// The same for the formula text[from, to) of a longer text, the caret under
// the whole text.
void warnSignedPowerAt(const char* option, const std::string& text, size_t from, size_t to);

} // namespace bvp::cli
