#include "formulas.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"

namespace bvp::cli {

namespace {

// The formula with a caret under byte `position`; a long formula is cut to
// a window around it, marked with "...".
void showCaret(const std::string& formula, uint32_t position) {
    const size_t width = 72, before = 36;
    size_t start = 0, end = formula.size();
    if (end > width) {
        start = position > before ? position - before : 0;
        end = std::min(formula.size(), start + width);
    }
    std::string line = (start > 0 ? "..." : "") + printable(formula.substr(start, end - start)) +
                       (end < formula.size() ? "..." : "");
    size_t caret = position - start + (start > 0 ? 3 : 0);
    std::fprintf(stderr, "  %s\n  %s^\n", line.c_str(), std::string(caret, ' ').c_str());
}

// A hint for the slips people make most, from the error and the bytes at
// its position; empty when none fits.
std::string hintFor(const std::string& formula, const parseException& e, bool nonlinear) {
    size_t at = e.position;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    auto isUpper = [](char c) { return c >= 'A' && c <= 'Z'; };
    const std::string undefined = "Undefined function/variable ";
    if (e.kind == ParseErrorKind::undefinedName) {
        std::string name = e.msg.substr(undefined.size());
        if (name == "y" || name == "dy")
            return nonlinear ? "" : "y and dy are names in -f only, which poses y'' = f(x, y, dy)";
        struct Known {
            const char* tried;
            const char* write;
        } known[] = {
            {"log", "the natural logarithm is ln"},     {"tan", "the tangent is tg"},
            {"cot", "the cotangent is ctg"},            {"pi", "there is no pi: write 3.141592653589793"},
            {"e", "there is no e: write exp(1) or 2.718281828459045"},
            {"sinh", "there is no sinh: write (exp(x)-exp(-x))/2"},
            {"cosh", "there is no cosh: write (exp(x)+exp(-x))/2"},
            {"pow", "the power is ^ or ** (x^2)"},      {"arctan", "there are no inverse functions"},
        };
        for (const Known& k : known)
            if (name == k.tried) return k.write;
        return "";
    }
    if (e.kind == ParseErrorKind::operationExpected && at < formula.size()) {
        char c = formula[at];
        if (c == ',' && at > 0 && isDigit(formula[at - 1]) && at + 1 < formula.size() && isDigit(formula[at + 1])) {
            size_t start = at, end = at + 1;
            while (start > 0 && isDigit(formula[start - 1])) --start;
            while (end < formula.size() && isDigit(formula[end])) ++end;
            return "the decimal point is '.', not ',': write " + formula.substr(start, at - start) + "." +
                   formula.substr(at + 1, end - at - 1);
        }
        if ((c == 'e' || c == 'E') && at > 0 && isDigit(formula[at - 1])) {
            // The literal as written, to show it without its exponent.
            size_t start = at;
            while (start > 0 && (isDigit(formula[start - 1]) || formula[start - 1] == '.')) --start;
            size_t end = at + 1;
            if (end < formula.size() && (formula[end] == '+' || formula[end] == '-')) ++end;
            while (end < formula.size() && isDigit(formula[end])) ++end;
            double v = std::strtod(formula.substr(start, end - start).c_str(), nullptr);
            if (!std::isfinite(v) || (v == 0 && formula.find_first_of("123456789", start) < at))
                return "formulas take no exponent, and this number is beyond the range of doubles";
            // A long way from 1, the power of ten reads better than its digits.
            std::string exponent = formula.substr(at + 1, end - at - 1);
            if (std::abs(std::atoi(exponent.c_str())) > 6) {
                if (exponent[0] == '+') exponent.erase(0, 1);
                return "formulas take no exponent: write " + formula.substr(start, at - start) + "*10^" + exponent;
            }
            // The shortest decimal without an exponent that reads back as
            // the same double: 3e-4 is 0.0003, not its 17 digits.
            char plain[400];
            auto written = std::to_chars(plain, plain + sizeof plain, v, std::chars_format::fixed);
            return "formulas take no exponent: write " + std::string(plain, written.ptr);
        }
    }
    if (at < formula.size() && isUpper(formula[at])) return "names are lower case (x, sin, exp)";
    return "";
}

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
    static const char* const functions[] = {"abs", "sqrt", "sin", "cos", "tg", "ctg", "ln", "exp"};
    char before = 0;  // the last byte that is not white space
    for (size_t i = 0; i < f.size(); ++i) {
        char c = f[i];
        if (isSpace(c)) continue;
        bool unary = c == '-' && (before == 0 || before == '(' || std::strchr("+-*/^", before));
        if (!unary) {
            before = c;
            continue;
        }
        size_t start = i, j = i, signs = 0;
        while (j < f.size() && f[j] == '-') ++j, ++signs;
        size_t k = j;
        if (k < f.size() && isDigit(f[k])) {
            while (k < f.size() && (isDigit(f[k]) || f[k] == '.')) ++k;
        } else if (k < f.size() && isLetter(f[k])) {
            size_t n = k;
            while (n < f.size() && isLetter(f[n])) ++n;
            std::string name = f.substr(k, n - k);
            bool function = false;
            for (const char* fn : functions) function = function || name == fn;
            if (function) {
                before = '-';
                i = j - 1;
                continue;
            }
            k = n;
        } else if (k < f.size() && f[k] == '(') {
            int depth = 0;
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
        i = j - 1;
    }
    return std::string::npos;
}

} // namespace

// Parses one coefficient; on an error it prints the parser's line, then
// which option it was and where, and a hint for the usual slips.
// Returns null on an error.
Func* parseOption(const char* option, const std::string& formula, const std::vector<Variable>& variables) {
    Func* f;
    try {
        f = parse(formula, variables);
    } catch (const parseException& e) {
        e.message();
        std::fprintf(stderr, "bvp: %s: the formula has an error at byte %u:\n", option, e.position);
        showCaret(formula, e.position);
        std::string hint = hintFor(formula, e, variables.size() > 1);
        if (!hint.empty()) std::fprintf(stderr, "bvp: hint: %s\n", hint.c_str());
        return nullptr;
    }
    std::string operand;
    size_t sign = signedPower(formula, operand);
    if (sign != std::string::npos) {
        std::string power = formula.compare(formula.find_first_not_of(" \t\n-", sign) + operand.size(), 2, "**") == 0 ? "**" : "^";
        std::fprintf(stderr,
                     "bvp: warning: %s: the sign at byte %zu belongs to its operand, so the power is of "
                     "-%s: write (-%s)%s... to say so, or -(%s%s...) for the power's negative:\n",
                     option, sign, operand.c_str(), operand.c_str(), power.c_str(), operand.c_str(), power.c_str());
        showCaret(formula, static_cast<uint32_t>(sign));
    }
    return f;
}


} // namespace bvp::cli
