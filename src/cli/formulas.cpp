/*
 * Turns a formula's text into a parsed function, or explains on stderr why it cannot. A parse
 * error leads to the caret display, then the hint, then a null result; a formula that parses is
 * scanned once more for a signed power, which gives a warning and leaves the result as it is. That
 * scan reads the text, not the parsed tree, so it has its own idea of numbers, names and brackets,
 * which must change along with the language. Nothing is kept between calls, and code that reads
 * its formulas elsewhere can use the hint and the warning alone.
 */
#include "formulas.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "options.h"

namespace bvp::cli {

// The formula with a caret under byte `position`; a long formula is cut to
// a window around it, marked with "...".
void showCaret(const std::string& formula, uint32_t position) {
    // At most 72 bytes of the formula are shown, starting 36 bytes before the position where there
    // are that many. For 100 bytes and position 50 the window is [14, 86), with "..." on both
    // sides.
    const size_t width = 72, before = 36;
    size_t start = 0, end = formula.size();
    if (end > width) {
        start = position > before ? position - before : 0;
        // Near the end the window is shorter, as it is not moved back to fill the width: 100 bytes
        // with position 90 show [54, 100).
        end = std::min(formula.size(), start + width);
    }
    std::string line = (start > 0 ? "..." : "") + printable(formula.substr(start, end - start)) +
                       (end < formula.size() ? "..." : "");
    // The leading "..." shifts the text by three columns: position 50 with start 14 puts the caret
    // after 39 blanks. The count is in bytes, so it relies on printable giving one column per
    // byte.
    size_t caret = position - start + (start > 0 ? 3 : 0);
    std::fprintf(stderr, "  %s\n  %s^\n", line.c_str(), std::string(caret, ' ').c_str());
}

namespace {

// A signed operand raised to a power without brackets ('-x^2', '2*-x^2',
// '-2^2'): the language reads the sign as part of the operand, (-x)^2,
// which is not what most people mean. Returns the byte of the first such
// sign, or npos.
size_t signedPower(const std::string& f, std::string& operand) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    auto isLetter = [](char c) { return c >= 'a' && c <= 'z'; };
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    auto skip = [&](size_t i) {
        while (i < f.size() && isSpace(f[i])) ++i;
        return i;
    };
    // Decides whether a '-' is a sign or a subtraction: it is a sign at the start, after '(' or
    // after an operator. So 'a-x^2' is passed over while '2*-x^2' is examined.
    char before = 0;  // the last byte that is not white space
    for (size_t i = 0; i < f.size(); ++i) {
        char c = f[i];
        if (isSpace(c)) continue;
        // The test for 0 comes first because strchr given a zero byte finds the string's
        // terminator.
        bool unary = c == '-' && (before == 0 || before == '(' || std::strchr("+-*/^", before));
        if (!unary) {
            before = c;
            continue;
        }
        // A run of signs is taken as one, and its count matters below: an even number cancels, so
        // '--x^2' gives no warning. From here j is the operand's first byte and k moves to just
        // past its end.
        size_t start = i, j = i, signs = 0;
        while (j < f.size() && f[j] == '-') ++j, ++signs;
        size_t k = j;
        if (k < f.size() && isDigit(f[k])) {
            while (k < f.size() && (isDigit(f[k]) || f[k] == '.')) ++k;
            // An exponent belongs to the number: '-1e-3^2'.
            if (k + 1 < f.size() && (f[k] == 'e' || f[k] == 'E') &&
                (isDigit(f[k + 1]) || ((f[k + 1] == '+' || f[k + 1] == '-') && k + 2 < f.size() && isDigit(f[k + 2])))) {
                // Steps over the 'e' and the sign or digit after it, so '-1e-3^2' has the operand
                // 1e-3 and not 1.
                k += 2;
                while (k < f.size() && isDigit(f[k])) ++k;
            }
        } else if (k < f.size() && isLetter(f[k])) {
            size_t n = k;
            while (n < f.size() && isLetter(f[n])) ++n;
            std::string name = f.substr(k, n - k);
            // A function's name is not an operand by itself. The scan resumes at the name, so a
            // sign inside its brackets is still found, as in '-sin(-x^2)'.
            if (isFunctionName(name)) {
                before = '-';
                i = j - 1;
                continue;
            }
            k = n;
        } else if (k < f.size() && f[k] == '(') {
            int depth = 0;
            // Finds the matching bracket. If there is none, k ends at the end of the text, where
            // no power can follow, and nothing is reported for this sign.
            for (; k < f.size(); ++k) {
                if (f[k] == '(') ++depth;
                if (f[k] == ')' && --depth == 0) {
                    ++k;
                    break;
                }
            }
        } else {
            before = '-';
            i = j - 1;
            continue;
        }
        size_t after = skip(k);
        if (signs % 2 == 1 && after < f.size() && (f[after] == '^' || f.compare(after, 2, "**") == 0)) {
            operand = printable(f.substr(j, k - j));
            return start;
        }
        before = '-';
        // Resumes at the operand and not after it, since a bracketed operand may hold a signed
        // power of its own: '-(-x^2)' is reported at byte 2. The loop's ++i makes up for the -1.
        i = j - 1;
    }
    return std::string::npos;
}

} // namespace

// Null is how the caller learns of a parse error, which has then already been reported. Only
// parseException is caught; any other exception passes through to the caller.
Func* parseOption(const char* option, const std::string& formula, const std::vector<Variable>& names) {
    Func* f;
    try {
        f = parseFormula(formula, names);
    } catch (const parseException& e) {
        e.message();
        std::fprintf(stderr, "bvp: %s: the formula has an error at byte %u:\n", option, e.position);
        showCaret(formula, e.position);
        // A formula that may use y is taken as the nonlinear form, and the hint is worded
        // accordingly.
        bool nonlinear = false;
        for (const Variable& v : names) nonlinear = nonlinear || v.name == "y";
        sayHint(formula, e, nonlinear);
        return nullptr;
    }
    warnSignedPower(option, formula);
    return f;
}

void sayHint(const std::string& text, const parseException& e, bool nonlinear, bool system) {
    // In a system's texts y and dy are no words of the form: the unknowns
    // are the names its equations give.
    if (system && e.kind == ParseErrorKind::undefinedName) {
        // The undefined name is read off the message as its last word, so this depends on the
        // parser's wording ending with the name. A message without a blank is taken whole, as npos
        // + 1 is 0.
        const std::string name = e.msg.substr(e.msg.find_last_of(' ') + 1);
        if (name == "y" || name == "dy") return;
    }
    std::string hint = formulaHint(text, e, nonlinear, {"-f", "--param NAME=VALUE"});
    if (!hint.empty()) std::fprintf(stderr, "bvp: hint: %s\n", hint.c_str());
}

void warnSignedPower(const char* option, const std::string& formula) {
    warnSignedPowerAt(option, formula, 0, formula.size());
}

// Needs from <= to and from within the text, as substr throws past its end. Only the first signed
// power is reported, so there is at most one warning per call.
void warnSignedPowerAt(const char* option, const std::string& formula, size_t from, size_t to) {
    std::string operand;
    size_t sign = signedPower(formula.substr(from, to - from), operand);
    if (sign == std::string::npos) return;
    // From an offset in the part to one in the whole text: in "u'' = -x^2" with from = 6 the sign
    // is at 0 in the part and at byte 6 here.
    sign += from;
    // Repeats the user's own spelling of the power in the advice. The search skips the signs to
    // reach the operand, whose length then leads to the operator.
    std::string power = formula.compare(formula.find_first_not_of(" \t\n-", sign) + operand.size(), 2, "**") == 0 ? "**" : "^";
    std::fprintf(stderr,
                 "bvp: warning: %s: the sign at byte %zu belongs to its operand, so the power is of "
                 "-%s: write (-%s)%s... to say so, or -(%s%s...) for the power's negative:\n",
                 option, sign, operand.c_str(), operand.c_str(), power.c_str(), operand.c_str(), power.c_str());
    showCaret(formula, static_cast<uint32_t>(sign));
}


} // namespace bvp::cli
