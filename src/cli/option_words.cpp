// The command line's words: the table of its options with the names
// people write for them, and the reading of a value as a number, a whole
// number, an end, a condition, a list or the indices of --eig.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdlib>

#include "eigen.h"
#include "formulas.h"
#include "parser.h"
#include "parsing.h"

namespace bvp::cli {

namespace parsing {

namespace {

const KnownOption knownOptions[] = {
    {"-a", Kind::formula, "a formula"},       {"-b", Kind::formula, "a formula"},
    {"-c", Kind::formula, "a formula"},       {"-d", Kind::formula, "a formula"},
    {"--lb", Kind::number, "a number"},       {"--rb", Kind::number, "a number"},
    {"--lvalue", Kind::number, "a number"},   {"--rvalue", Kind::number, "a number"},
    {"--points", Kind::points, "a whole number"},
    {"--lslope", Kind::number, "a number"},   {"--rslope", Kind::number, "a number"},
    {"--lrobin", Kind::robin, "three numbers P,Q,R"},
    {"--rrobin", Kind::robin, "three numbers P,Q,R"},
    {"--digits", Kind::digits, "a whole number"},
    {"--table", Kind::flag, nullptr},         {"--estimate", Kind::flag, nullptr},
    {"--tol", Kind::number, "a number"},      {"--exact", Kind::formula, "a formula"},
    {"--max-points", Kind::points, "a whole number"},
    {"--rtol", Kind::number, "a number"},     {"--order", Kind::digits, "2, 4, 6 or 8"},
    {"-f", Kind::formula, "a formula"},       {"--guess", Kind::formula, "a formula"},
    {"--verbose", Kind::flag, nullptr},       {"--mesh", Kind::formula, "uniform or adaptive"},
    {"--output", Kind::formula, "a file name"},
    {"--plot", Kind::formula, "a file name"}, {"--plot-x", Kind::formula, "linear or log"},
    {"--format", Kind::formula, "line, table, csv or json"},
    {"--derivative", Kind::flag, nullptr},    {"--at", Kind::number, "numbers X[,X...]"},
    {"-h", Kind::flag, nullptr},              {"--help", Kind::flag, nullptr},
    {"--version", Kind::flag, nullptr},
    {"-p", Kind::formula, "NAME=VALUE"},      {"--param", Kind::formula, "NAME=VALUE"},
    {"--continue", Kind::formula, "NAME=FROM:TO"},
    {"--eig", Kind::formula, "K or I:J"},     {"-P", Kind::formula, "a formula"},
    {"-Q", Kind::formula, "a formula"},       {"-W", Kind::formula, "a formula"},
    {"--periodic", Kind::flag, nullptr},
    {"--eq", Kind::formula, "an equation u'' = FORMULA"},
    {"--left", Kind::formula, "a condition EXPR = EXPR"},
    {"--right", Kind::formula, "a condition EXPR = EXPR"},
    {"--unknown", Kind::formula, "NAME=GUESS"},
    {"--cond", Kind::formula, "a condition EXPR = EXPR"},
    {"--break", Kind::number, "a number"},
};

// Names that people write for an option under another name: other
// programs' words, not misspellings, so no edit distance finds them.
const struct Synonym {
    const char* written;
    const char* meant;
} synonyms[] = {
    {"--tolerance", "--tol"},          {"--abstol", "--tol"},           {"--atol", "--tol"},
    {"--reltol", "--rtol"},            {"--relative-tolerance", "--rtol"},
    {"--npoints", "--points"},         {"--n", "--points"},             {"-n", "--points"},
    {"-N", "--points"},                {"--nodes", "--points"},         {"--intervals", "--points"},
    {"--precision", "--digits"},       {"--decimals", "--digits"},
    {"--grid", "--mesh"},              {"--adaptive", "--mesh adaptive"},
    {"--csv", "--format csv"},         {"--json", "--format json"},     {"-o", "--output"},
    {"--out-file", "--output"},        {"--svg", "--plot"},             {"--extrapolate", "--order"},
    {"--initial-guess", "--guess"},    {"--solution", "--exact"},       {"--ode", "--eq"},
    {"--equation", "--eq"},            {"-v", "--verbose"},             {"-V", "--version"},
    {"--error", "--estimate"},         {"--logx", "--plot-x log"},      {"--log-x", "--plot-x log"},
    {"--parameter", "--param"},        {"--define", "--param"},         {"-D", "--param"},
    {"--continuation", "--continue"},  {"--homotopy", "--continue"},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// [+-] (digits [. digits] | . digits) [(e|E) [+-] digits], all of it.
bool isDecimal(const std::string& s) {
    size_t i = 0, n = s.size();
    auto digits = [&] {
        size_t start = i;
        while (i < n && isDigit(s[i])) ++i;
        return i - start;
    };
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t whole = digits(), fraction = 0;
    if (i < n && s[i] == '.') {
        ++i;
        fraction = digits();
    }
    if (whole + fraction == 0) return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == n;
}

// The edit distance between two names (insertions, deletions, changes).
size_t distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

} // namespace

// A value as quoted in a message: safe for a terminal and not too long.
std::string quoted(const std::string& value) {
    const size_t most = 60;
    std::string shown = printable(value.size() > most ? value.substr(0, most) : value);
    return "'" + shown + (value.size() > most ? "...'" : "'");
}

// A word as it is compared with a fixed list of values: ASCII letters in
// lower case ("Adaptive", "CSV"), every other byte as it is.
std::string lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

double readNumber(const std::string& name, const std::string& value) {
    if (!isDecimal(value))
        throw UsageError{name + ": " + quoted(value) + " is not a finite decimal number"};
    // Decimal syntax was checked above and no locale is ever set, so strtod
    // reads exactly this text.
    double v = std::strtod(value.c_str(), nullptr);
    if (!std::isfinite(v)) throw UsageError{name + ": " + quoted(value) + " is out of range"};
    return v;
}

unsigned readWhole(const std::string& name, const std::string& value, unsigned most) {
    unsigned v = 0;
    bool digitsOnly = !value.empty();
    for (char ch : value) digitsOnly = digitsOnly && isDigit(ch);
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    if (!digitsOnly || ec != std::errc() || end != value.data() + value.size() || v > most)
        throw UsageError{name + ": " + quoted(value) + " is not a whole number from 0 to " +
                         std::to_string(most)};
    return v;
}

// An end of the interval: a number, or a formula of constants such as pi
// or 2*pi (periodic problems end there); anything else is refused as a
// number is.
double readEnd(const std::string& name, const std::string& value) {
    // An infinite end, taken as far as the solution needs.
    if (value == "inf" || value == "+inf") return INFINITY;
    if (value == "-inf") return -INFINITY;
    // Only a text with a name in it and no blanks: " 1" stays a number
    // with a blank, which is refused.
    bool named = false, blank = false;
    for (char ch : value) named = named || (ch >= 'a' && ch <= 'z'), blank = blank || ch == ' ' || ch == '\t' || ch == '\n';
    if (isDecimal(value) || !named || blank) return readNumber(name, value);
    std::vector<Variable> names;
    for (const Variable& v : formulaNames())
        if (v.name != "x") names.push_back(v);
    try {
        Formulas scratch;
        Formulas::Scope scope(scratch);
        double v = parseFormula(value, names)->calc(0);
        if (std::isfinite(v)) return v;
    } catch (const parseException&) {
    }
    return readNumber(name, value);
}

// "P,Q,R": three numbers, P and Q not both 0.
EndCondition readRobin(const std::string& name, const std::string& value) {
    double v[3];
    size_t start = 0;
    // "5, 1, 100" is how a list is written in prose; blanks elsewhere are
    // more likely a slip, and the message says where they may go.
    bool blanks = value.find_first_of(" \t") != std::string::npos;
    auto bad = [&] {
        return UsageError{name + ": " + quoted(value) + " is not three numbers P,Q,R" +
                          (blanks ? " (blanks may follow the commas, nowhere else)" : "")};
    };
    for (int k = 0; k < 3; ++k) {
        if (k > 0)
            while (start < value.size() && (value[start] == ' ' || value[start] == '\t')) ++start;
        size_t comma = value.find(',', start);
        if ((k < 2) != (comma != std::string::npos)) throw bad();
        std::string part = value.substr(start, k < 2 ? comma - start : std::string::npos);
        if (!isDecimal(part)) throw bad();
        v[k] = std::strtod(part.c_str(), nullptr);
        if (!std::isfinite(v[k])) throw UsageError{name + ": " + quoted(value) + " is out of range"};
        start = comma + 1;
    }
    EndCondition end = EndCondition::robin(v[0], v[1], v[2]);
    if (end.fault() == EndCondition::noY)
        throw UsageError{name + ": " + quoted(value) + " has P and Q both 0: it does not involve y"};
    if (end.fault() == EndCondition::notFinite)
        throw UsageError{name + ": " + quoted(value) + " is out of range: R is too large for P and Q"};
    return end;
}

// A parameter's name: lower-case letters, as the formulas read names, and
// none that a formula already has.
void checkParamName(const std::string& option, const std::string& value, const std::string& name) {
    bool letters = !name.empty();
    for (char ch : name) letters = letters && ch >= 'a' && ch <= 'z';
    if (!letters)
        throw UsageError{option + ": " + quoted(value) + ": a parameter's name is lower-case letters (eps, lambda)"};
    if (isFormulaName(name))
        throw UsageError{option + ": " + quoted(value) + ": " + name + " is already a name in formulas (" +
                         (name == "x" || name == "y" || name == "dy" ? "a variable" : name == "pi" || name == "e"
                                                                                          ? "a constant"
                                                                                          : "a function") +
                         "); choose another"};
}

void setParam(Options& o, const std::string& name, double value) {
    for (Param& p : o.params)
        if (p.name == name) {
            p.value = value;
            return;
        }
    o.params.push_back({name, value});
}

// "X[,X...]": numbers, blanks allowed after the commas as in P,Q,R.
std::vector<double> readPoints(const std::string& name, const std::string& value) {
    std::vector<double> points;
    size_t start = 0;
    for (;;) {
        while (!points.empty() && start < value.size() && (value[start] == ' ' || value[start] == '\t')) ++start;
        size_t comma = value.find(',', start);
        std::string part = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!isDecimal(part))
            throw UsageError{name + ": " + quoted(value) + " is not a list of numbers X[,X...]" +
                             (part.empty() ? "" : " (" + quoted(part) + " is not a finite decimal number)")};
        points.push_back(readNumber(name, part));
        if (comma == std::string::npos) return points;
        start = comma + 1;
    }
}

// "K" (the first K, K >= 1) or "I:J" (I <= J).
void readIndices(Options& o, const std::string& name, const std::string& value) {
    const unsigned most = EigenSettings::indexLimit;
    size_t colon = value.find(':');
    std::string bad = name + ": " + quoted(value) + " is not K (the first K eigenvalues) or I:J (index I to J)";
    auto whole = [&](const std::string& part) {
        if (part.empty() || part.size() > 7) throw UsageError{bad};
        for (char ch : part)
            if (!isDigit(ch)) throw UsageError{bad};
        return static_cast<unsigned>(std::strtoul(part.c_str(), nullptr, 10));
    };
    if (colon == std::string::npos) {
        unsigned k = whole(value);
        if (k == 0 || k > most) throw UsageError{name + ": " + quoted(value) + " is not from 1 to " + std::to_string(most)};
        o.eigFirst = 0;
        o.eigLast = k - 1;
    } else {
        o.eigFirst = whole(value.substr(0, colon));
        o.eigLast = whole(value.substr(colon + 1));
        if (o.eigFirst > o.eigLast || o.eigLast >= most)
            throw UsageError{name + ": " + quoted(value) + " needs I <= J < " + std::to_string(most)};
    }
    o.eig = true;
}

// The option a name means: itself, or as GNU tools do, the one long option
// it is a unique prefix of. An unknown name suggests the nearest.
const KnownOption* findOption(const std::string& name) {
    for (const KnownOption& k : knownOptions)
        if (name == k.name) return &k;
    std::vector<const KnownOption*> prefixed;
    if (name.size() > 2 && name.compare(0, 2, "--") == 0)
        for (const KnownOption& k : knownOptions)
            if (std::string(k.name).compare(0, name.size(), name) == 0) prefixed.push_back(&k);
    if (prefixed.size() == 1) return prefixed[0];
    if (prefixed.size() > 1) {
        std::string all;
        for (const KnownOption* k : prefixed) all += (all.empty() ? "" : ", ") + std::string(k->name);
        throw UsageError{"option " + quoted(name) + " is ambiguous: it could be " + all};
    }
    for (const Synonym& s : synonyms)
        if (name == s.written) throw UsageError{"unknown option " + quoted(name) + "; did you mean " + s.meant + "?"};
    const KnownOption* nearest = nullptr;
    size_t best = SIZE_MAX;
    for (const KnownOption& k : knownOptions) {
        if (name.compare(0, 2, "--") != 0 || std::string(k.name).compare(0, 2, "--") != 0) continue;
        size_t d = distance(name, k.name);
        if (d < best) best = d, nearest = &k;
    }
    std::string hint;
    if (nearest && best <= std::max<size_t>(1, name.size() / 3))
        hint = "; did you mean " + std::string(nearest->name) + "?";
    throw UsageError{"unknown option " + quoted(name) + hint};
}

// Whether an argument is an option's name as the command line reads it:
// a known name, or a long one's unique prefix ("--poi").
bool namesAnOption(const std::string& arg) {
    std::string name = arg.substr(0, arg.compare(0, 2, "--") == 0 ? arg.find('=') : std::string::npos);
    size_t prefixed = 0;
    for (const KnownOption& k : knownOptions) {
        if (name == k.name) return true;
        if (name.size() > 2 && name.compare(0, 2, "--") == 0 && std::string(k.name).compare(0, name.size(), name) == 0)
            ++prefixed;
    }
    return prefixed == 1;
}

} // namespace parsing

std::string printable(const std::string& bytes) {
    std::string shown = bytes;
    for (char& ch : shown) {
        if (ch == '\t' || ch == '\n') ch = ' ';
        else if (ch < ' ' || ch > '~') ch = '?';
    }
    return shown;
}

std::string describe(EndCondition end, double x) {
    std::string at = "(" + shortest(x) + ")";
    if (end.p == 1 && end.q == 0) return "y" + at + " = " + shortest(end.r);
    if (end.p == 0 && end.q == 1) return "y'" + at + " = " + shortest(end.r);
    return shortest(end.p) + "*y" + at + " + " + shortest(end.q) + "*y'" + at + " = " + shortest(end.r);
}

std::string intervalAsked(const Options& o) {
    return std::string(std::isinf(o.lb) ? "(" : "[") + shortest(o.lb) + ", " + shortest(o.rb) +
           (std::isinf(o.rb) ? ")" : "]");
}

std::string describeConditions(const Options& o) {
    const bool anywhere = !o.conds.empty();
    std::string s = !o.leftGiven && anywhere ? "nothing at x = " + shortest(o.lb) : describe(o.left, o.lb);
    s += ", ";
    s += !o.rightGiven && anywhere ? "nothing at x = " + shortest(o.rb) : describe(o.right, o.rb);
    for (size_t k = 0; k < o.conds.size(); ++k) s += (k == 0 ? "; and " : ", ") + printable(o.conds[k]);
    for (size_t k = 0; k < o.breaks.size(); ++k) s += (k == 0 ? "; breaks at x = " : ", ") + shortest(o.breaks[k]);
    return s;
}

std::string shortest(double v) {
    char buf[32];
    auto result = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, result.ptr);
}

} // namespace bvp::cli
