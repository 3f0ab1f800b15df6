#include "cli.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "formulas.h"
#include "output.h"
#include "parser.h"
#include "solve.h"

namespace bvp::cli {

namespace {

enum class Kind { flag, formula, number, robin, points, digits };

struct KnownOption {
    const char* name;
    Kind kind;
    const char* value;  // what the value is, for a message that misses it
};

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

// A value as quoted in a message: safe for a terminal and not too long.
std::string quoted(const std::string& value) {
    const size_t most = 60;
    std::string shown = printable(value.size() > most ? value.substr(0, most) : value);
    return "'" + shown + (value.size() > most ? "...'" : "'");
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A word as it is compared with a fixed list of values: ASCII letters in
// lower case ("Adaptive", "CSV"), every other byte as it is.
std::string lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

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
    const unsigned most = 1000000;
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

void apply(Options& o, const std::string& name, const std::string& value) {
    if (name == "--points") o.pointsGiven = true;
    if (name == "-P" || name == "-Q" || name == "-W") o.sturmGiven = true;
    if (name == "--eig") readIndices(o, name, value);
    else if (name == "-P") o.P = value;
    else if (name == "-Q") o.Q = value;
    else if (name == "-W") o.W = value;
    else if (name == "--periodic") o.periodic = true;
    if (name == "-a" || name == "-b" || name == "-c" || name == "-d") o.linearGiven = true;
    if ((name == "-a" || name == "-b" || name == "-c" || name == "-d" || name == "-f") && o.posedBy.empty())
        o.posedBy = name;
    if (name == "-a") {
        o.a = value;
        o.aGiven = true;
    } else if (name == "-b") o.b = value, o.bGiven = true;
    else if (name == "-c") o.c = value, o.cGiven = true;
    else if (name == "-d") o.d = value, o.dGiven = true;
    else if (name == "-p" || name == "--param") {
        size_t eq = value.find('=');
        if (eq == std::string::npos) throw UsageError{name + ": " + quoted(value) + " is not NAME=VALUE"};
        std::string param = value.substr(0, eq);
        checkParamName(name, value, param);
        setParam(o, param, readNumber(name + " " + param, value.substr(eq + 1)));
    } else if (name == "--continue") {
        size_t eq = value.find('='), colon = value.find(':', eq == std::string::npos ? 0 : eq);
        if (eq == std::string::npos || colon == std::string::npos)
            throw UsageError{name + ": " + quoted(value) + " is not NAME=FROM:TO"};
        o.continueName = value.substr(0, eq);
        checkParamName(name, value, o.continueName);
        o.continueFrom = readNumber(name + " " + o.continueName, value.substr(eq + 1, colon - eq - 1));
        o.continueTo = readNumber(name + " " + o.continueName, value.substr(colon + 1));
        if (o.continueFrom == o.continueTo)
            throw UsageError{name + ": " + quoted(value) + ": FROM and TO are the same; give --param " +
                             o.continueName + "=" + shortest(o.continueTo) + " instead"};
        o.continueGiven = true;
    }
    else if (name == "--eq") o.eqs.push_back(value);
    else if (name == "--left") o.lefts.push_back(value);
    else if (name == "--right") o.rights.push_back(value);
    else if (name == "--unknown") {
        size_t eq = value.find('=');
        if (eq == std::string::npos) throw UsageError{name + ": " + quoted(value) + " is not NAME=GUESS"};
        std::string constant = value.substr(0, eq);
        checkParamName(name, value, constant);
        o.unknowns.push_back({constant, readNumber(name + " " + constant, value.substr(eq + 1))});
    }
    else if (name == "-f") {
        o.f = value;
        o.fGiven = true;
    } else if (name == "--guess") {
        o.guess = value;
        o.guessGiven = true;
        o.guesses.push_back(value);
    }
    else if (name == "--lb") o.lb = readEnd(name, value), o.lbGiven = true;
    else if (name == "--rb") o.rb = readEnd(name, value), o.rbGiven = true;
    else if (name == "--lvalue") o.left = EndCondition::value(readNumber(name, value)), o.leftGiven = true;
    else if (name == "--rvalue") o.right = EndCondition::value(readNumber(name, value)), o.rightGiven = true;
    else if (name == "--lslope") o.left = EndCondition::slope(readNumber(name, value)), o.leftGiven = true;
    else if (name == "--rslope") o.right = EndCondition::slope(readNumber(name, value)), o.rightGiven = true;
    else if (name == "--lrobin") o.left = readRobin(name, value), o.leftGiven = true;
    else if (name == "--rrobin") o.right = readRobin(name, value), o.rightGiven = true;
    else if (name == "--points") o.points = readWhole(name, value, maxPoints);
    else if (name == "--max-points") o.maxPointsUsed = readWhole(name, value, maxPoints);
    else if (name == "--digits") {
        o.digits = static_cast<int>(readWhole(name, value, maxDigits));
        o.digitsGiven = true;
    } else if (name == "--order") {
        if (value != "2" && value != "4" && value != "6" && value != "8")
            throw UsageError{name + ": " + quoted(value) + " is not one of 2, 4, 6, 8"};
        o.order = value[0] - '0';
        o.orderGiven = true;
    }
    else if (name == "--table") {
        o.table = true;
        o.format = Format::table;
        o.formatGiven = true;
    } else if (name == "--format") {
        std::string f = lowered(value);
        if (f == "line") o.format = Format::line;
        else if (f == "table") o.format = Format::table;
        else if (f == "csv") o.format = Format::csv;
        else if (f == "json") o.format = Format::json;
        else throw UsageError{name + ": " + quoted(value) + " is not line, table, csv or json"};
        o.table = o.format == Format::table;
        o.formatGiven = true;
    } else if (name == "--output" || name == "--plot") {
        if (value.empty()) throw UsageError{name + ": the file name is empty"};
        (name == "--output" ? o.output : o.plot) = value;
    } else if (name == "--plot-x") {
        std::string scale = lowered(value);
        if (scale != "linear" && scale != "log")
            throw UsageError{name + ": " + quoted(value) + " is not linear or log"};
        o.plotLogX = scale == "log";
        o.plotXGiven = true;
    }
    else if (name == "--estimate") o.estimate = true;
    else if (name == "--derivative") o.derivative = true;
    else if (name == "--at") o.at = readPoints(name, value);
    else if (name == "--verbose") o.verbose = true;
    else if (name == "--mesh") {
        std::string mesh = lowered(value);
        if (mesh != "uniform" && mesh != "adaptive")
            throw UsageError{name + ": " + quoted(value) + " is not uniform or adaptive"};
        o.adaptive = mesh == "adaptive";
        o.meshGiven = true;
    }
    else if (name == "--tol" || name == "--rtol") {
        double& t = name == "--tol" ? o.tol : o.rtol;
        t = readNumber(name, value);
        if (!(t > 0)) throw UsageError{name + ": " + quoted(value) + " is not greater than 0"};
    } else if (name == "--exact") {
        o.exact = value;
        o.exactGiven = true;
        o.exacts.push_back(value);
    }
    else if (name == "-h" || name == "--help") o.help = true;
    else if (name == "--version") o.version = true;
}

// Points of --at lie in the interval, whichever way it runs.
void checkPoints(const Options& o) {
    double lo = std::fmin(o.lb, o.rb), hi = std::fmax(o.lb, o.rb);
    for (double t : o.at)
        if (!(t >= lo && t <= hi))
            throw UsageError{"--at: " + shortest(t) + " is outside the interval [" + shortest(lo) + ", " +
                             shortest(hi) + "]"};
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

// What --eig, -P, -Q, -W and --periodic allow with the other options.
void checkEigen(Options& o) {
    if (o.sturmGiven && !o.eig) throw UsageError{"-P, -Q and -W pose the eigenvalue problem and need --eig"};
    if (o.eig && (o.linearGiven || o.fGiven))
        throw UsageError{"--eig poses -(p*y')' + q*y = lambda*w*y (-P, -Q, -W) and cannot be given with -a, -b, -c, -d or -f"};
    if (o.adaptive) throw UsageError{std::string(o.eig ? "--eig" : "--periodic") + " needs a uniform --mesh"};
    if (o.periodic && (o.leftGiven || o.rightGiven))
        throw UsageError{"--periodic is the condition at both ends and cannot be given with --lvalue, --lslope, --lrobin, --rvalue, --rslope or --rrobin"};
    if (o.periodic && !o.eig && o.points < 2) throw UsageError{"--periodic needs at least 2 --points"};
    if (o.eig && !(o.lb < o.rb)) throw UsageError{"--eig needs --lb below --rb"};
    if (o.eig && (o.estimate || o.exactGiven || o.order != 2 || !o.plot.empty()))
        throw UsageError{"--eig estimates every eigenvalue itself: --estimate, --order, --exact and --plot do not apply"};
    if (o.periodic) o.left = o.right = EndCondition::joined();
    if (o.eig) {
        // The homogeneous form of the conditions given; a value of 0 where none is.
        o.left = o.leftGiven && !o.periodic ? EndCondition{o.left.p, o.left.q, 0} : o.periodic ? o.left : EndCondition::value(0);
        o.right = o.rightGiven && !o.periodic ? EndCondition{o.right.p, o.right.q, 0} : o.periodic ? o.right : EndCondition::value(0);
    }
}

} // namespace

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

std::string shortest(double v) {
    char buf[32];
    auto result = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, result.ptr);
}

namespace {

// Reads the options one by one into o; false once --help or --version
// is read (the rest is not looked at).
bool readArguments(const std::vector<std::string>& args, Options& o) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string name = arg, value;
        bool hasValue = false;
        size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        // "--" ends the options; bvp takes no other arguments, so anything
        // after it is a stray argument too.
        if (arg == "--") {
            if (i + 1 < args.size())
                throw UsageError{"unexpected argument " + quoted(args[i + 1]) + " (bvp takes options only)"};
            break;
        }
        if (arg.empty() || arg[0] != '-')
            throw UsageError{"unexpected argument " + quoted(arg) + " (bvp takes options only)"};
        const KnownOption* known = findOption(name);
        name = known->name;
        if (known->kind == Kind::flag) {
            if (hasValue) throw UsageError{"option " + name + " takes no value"};
        } else if (!hasValue) {
            // The next argument is the value even when it starts with "-":
            // formulas and numbers often do ("-b -2/(1+2*x)", "--lb -1").
            // But not when it is an option's name: no formula or number
            // is one, so the value was left out ("-d --lb 0"). After "--"
            // the next argument is the value whatever it is.
            if (i + 1 < args.size() && args[i + 1] == "--") {
                ++i;
            } else if (i + 1 < args.size() && namesAnOption(args[i + 1])) {
                throw UsageError{"option " + name + " needs a value (" + known->value + "), but " +
                                 quoted(args[i + 1]) + " is an option; write " +
                                 (name.compare(0, 2, "--") == 0 ? name + "=VALUE or " : std::string()) + name +
                                 " -- VALUE for a value that looks like one"};
            }
            if (i + 1 == args.size()) throw UsageError{"option " + name + " needs a value"};
            value = args[++i];
        }
        apply(o, name, value);
        if (o.help || o.version) return false;
    }
    return true;
}

// Options that cannot go together, or that need another.
void checkCombinations(const Options& o) {
    // One would replace the other: only the picture would be left.
    if (!o.output.empty() && !o.plot.empty() && sameFile(o.output, o.plot))
        throw UsageError{"--output " + quoted(o.output) + " and --plot " + quoted(o.plot) +
                         " are the same file; give each its own"};
    if (o.fGiven && o.linearGiven)
        throw UsageError{"-f poses y'' = f(x, y, dy) and cannot be given with -a, -b, -c or -d"};
    if (o.system()) {
        if (o.fGiven || o.linearGiven)
            throw UsageError{"--eq poses a system of its own and cannot be given with -a, -b, -c, -d or -f"};
        if (o.leftGiven || o.rightGiven)
            throw UsageError{"--eq takes its conditions as --left and --right formulas (--left \"u = 0\"), not "
                             "--lvalue, --lslope, --lrobin or their rb forms"};
        std::vector<std::string> missing;
        if (!o.lbGiven) missing.push_back("--lb");
        if (!o.rbGiven) missing.push_back("--rb");
        if (!missing.empty())
            throw UsageError{"--eq poses a problem of its own, which takes nothing from the built-in one: give " +
                             missing[0] + (missing.size() > 1 ? " and " + missing[1] : "")};
    } else if (!o.lefts.empty() || !o.rights.empty() || !o.unknowns.empty()) {
        throw UsageError{std::string(!o.lefts.empty() ? "--left" : !o.rights.empty() ? "--right" : "--unknown") +
                         " belongs to a system and needs --eq (--eq \"u'' = FORMULA\")"};
    }
    if (o.guessGiven && !o.fGiven && !o.system())
        throw UsageError{"--guess is the start of Newton's method and needs -f"};
}

// A problem of the user's own: the coefficients not given are 1 and 0,
// and what it still lacks (the interval, a condition at each end) is kept
// in o.missing to be said once the formulas are read; false then.
bool completeOwnProblem(Options& o) {
    // A problem of the user's own takes nothing from the built-in one.
    if (o.linearGiven || o.fGiven) {
        if (!o.aGiven) o.a = "1";
        if (!o.bGiven) o.b = "0";
        if (!o.cGiven) o.c = "0";
        if (!o.dGiven) o.d = "0";
        std::vector<std::string> missing;
        if (!o.lbGiven) missing.push_back("--lb");
        if (!o.rbGiven) missing.push_back("--rb");
        if (!o.leftGiven && !o.periodic) missing.push_back("a condition at lb (--lvalue, --lslope or --lrobin)");
        if (!o.rightGiven && !o.periodic) missing.push_back("a condition at rb (--rvalue, --rslope or --rrobin)");
        for (size_t k = 0; k < missing.size(); ++k)
            o.missing += (k == 0 ? "" : k + 1 == missing.size() ? " and " : ", ") + missing[k];
        // Said once the formulas are read, so that an error in one of them
        // is shown first; the interval cannot be checked without its ends.
        if (!o.missing.empty()) {
            o.missing = o.posedBy + " poses a problem of its own, which takes nothing from the built-in one: give " +
                        o.missing;
            return false;
        }
    }
    return true;
}

// What the solver checks before it solves, worded with the options.
void checkInterval(const Options& o) {
    Problem interval{nullptr, nullptr, nullptr, nullptr, o.lb, o.rb, o.left, o.right};
    Check c = check(interval, settingsOf(o));
    std::string ends = "--lb " + shortest(o.lb) + " and --rb " + shortest(o.rb);
    switch (c.code) {
    case Check::ok:
    case Check::badOrder:      // the option is refused as it is read
    case Check::badTolerance:
    case Check::periodicGrid:  // worded by checkEigen
        break;
    case Check::emptyInterval:
        throw UsageError{"--lb and --rb are both " + shortest(o.lb) + ": the interval is empty"};
    case Check::intervalTooLong:
        throw UsageError{ends + ": the interval is too long for doubles"};
    case Check::stepTooLong:
        throw UsageError{ends + " with --points " + std::to_string(o.points) + ": the step " + shortest(c.step) +
                         " is too long, its square is not a finite double; use more --points or a shorter interval"};
    case Check::pointsOverMax:
        throw UsageError{"--points " + std::to_string(o.points) + " is more than --max-points " +
                         std::to_string(o.maxPointsUsed)};
    case Check::stepTooShort:
        throw UsageError{ends + ": the step can be as short as " + shortest(c.step) + " on " +
                         std::to_string(c.finest) +
                         " points, and its square is below the normal doubles; use a longer interval (rescale x)"};
    case Check::finestOverMax: {
        std::string what = o.estimate ? "--estimate" : o.tol > 0 ? "--tol" : o.rtol > 0 ? "--rtol" : "--order";
        if (o.order > 2 && what != "--order") what += " at --order " + std::to_string(o.order);
        else if (what == "--order") what += " " + std::to_string(o.order);
        throw UsageError{what + " with --points " + std::to_string(o.points) + " needs " +
                         std::to_string(c.finest) + " points on its finest grid, more than --max-points " +
                         std::to_string(o.maxPointsUsed)};
    }
    }
}

} // namespace

Options parseOptions(const std::vector<std::string>& args) {
    Options o;
    if (!readArguments(args, o)) return o;
    if (o.eig || o.sturmGiven || o.periodic) checkEigen(o);
    if (o.eig) return o;
    if (o.adaptive && !o.refine()) o.tol = Options::adaptiveTol;
    checkCombinations(o);
    if (!completeOwnProblem(o)) return o;
    if (o.continueGiven) {
        bool named = false;
        for (const Param& p : o.params) named = named || p.name == o.continueName;
        if (!named) setParam(o, o.continueName, o.continueFrom);
    }
    if (o.plotXGiven && o.plot.empty()) throw UsageError{"--plot-x is how --plot draws x and needs --plot"};
    checkPoints(o);
    checkInterval(o);
    return o;
}

Settings settingsOf(const Options& o) {
    Settings s;
    s.points = o.points;
    s.order = o.order;
    s.adaptive = o.adaptive;
    s.estimate = o.estimate;
    s.derivative = o.derivative;
    s.between = !o.at.empty();
    s.tol = o.tol;
    s.rtol = o.rtol;
    s.maxPoints = o.maxPointsUsed;
    // A tolerance alone leaves the order and the mesh to the solver; a
    // continuation's solves go on each from the grid or mesh of the one
    // before, so they keep the ones given.
    s.automatic = o.refine() && !o.orderGiven && !o.meshGiven && !o.continueGiven;
    // y' and the interpolant only where they are printed.
    s.arrays = o.derivative || !o.at.empty();
    return s;
}

std::string helpText() {
    Options d;
    return "Usage: bvp [OPTION]...\n"
           "Solve a(x)y'' + b(x)y' + c(x)y = d(x), or y'' = f(x, y, y'), on [lb, rb] with a\n"
           "value, a slope or a Robin condition at each end, by central finite differences\n"
           "on a uniform grid and the tridiagonal sweep (Newton's method for -f).\n"
           "With no coefficient (-a, -b, -c, -d, -f) it solves its built-in problem (the\n"
           "defaults below), whose interval, ends and grid the other options may change;\n"
           "once one is given, the others are a = 1, b = c = d = 0, and --lb, --rb and a\n"
           "condition at each end must be given too.\n"
           "\n"
           "  -a FORMULA      coefficient of y''          (default: the constant 1)\n"
           "  -b FORMULA      coefficient of y'           (built-in: " + d.b + ")\n"
           "  -c FORMULA      coefficient of y            (built-in: " + d.c + ")\n"
           "  -d FORMULA      right-hand side             (built-in: " + d.d + ")\n"
           "  -f FORMULA      solve y'' = f(x, y, dy) instead, by Newton's method; the formula\n"
           "                  may use x, y (the solution) and dy (its derivative y')\n"
           "  --guess FORMULA initial guess y0(x) for Newton's method (default: the line\n"
           "                  through two given end values, else 0)\n"
           "  --eq \"u'' = FORMULA\"  an equation for the unknown u, solved for its highest\n"
           "                  derivative; the number of ' is its order, 1 to 4; one --eq per\n"
           "                  unknown (a system: the table of x and every unknown and\n"
           "                  derivative below its order is printed)\n"
           "  --left \"EXPR = EXPR\"  a condition at lb on the unknowns and their derivatives\n"
           "                  (repeatable); --right \"EXPR = EXPR\" the same at rb\n"
           "  --unknown NAME=GUESS  an unknown constant to be found, with its starting value\n"
           "                  (repeatable); each one needs one more condition\n"
           "                  With --eq, --guess \"u = FORMULA\" and --exact \"u = FORMULA\" are\n"
           "                  given per unknown (repeatable)\n"
           "  -p, --param NAME=VALUE  a named constant for every formula (repeatable); VALUE\n"
           "                  is a number; NAME is lower-case letters\n"
           "  --continue NAME=FROM:TO  solve at NAME = FROM first, then step towards TO, each\n"
           "                  solve starting from the last; print the solution at TO\n"
           "  --lb X          left end of the interval    (built-in: " + shortest(d.lb) + ")\n"
           "  --rb X          right end of the interval   (built-in: " + shortest(d.rb) + ")\n"
           "  --lvalue Y      y(lb) = Y                   (built-in: " + shortest(d.left.r) + ")\n"
           "  --lslope S      y'(lb) = S\n"
           "  --lrobin P,Q,R  P*y(lb) + Q*y'(lb) = R      (P and Q not both 0)\n"
           "  --rvalue Y      y(rb) = Y                   (built-in: " + shortest(d.right.r) + ")\n"
           "  --rslope S      y'(rb) = S\n"
           "  --rrobin P,Q,R  P*y(rb) + Q*y'(rb) = R\n"
           "  --points N      interior grid points, 0.." + std::to_string(maxPoints) +
           " (default: " + std::to_string(d.points) + ")\n"
           "  --digits K      digits after the point, 0.." + std::to_string(maxDigits) +
           " (default: " + std::to_string(d.digits) + ")\n"
           "  --table         print one \"x y\" row per grid node instead of one line\n"
           "  --format F      line (the default: the values on one line; after --tol or\n"
           "                  --rtol the table instead past 1000 values), table (= --table),\n"
           "                  csv (RFC 4180 with a header) or json (one object); csv and\n"
           "                  json give y in full unless --digits is given\n"
           "  --output FILE   write what would go to standard output into FILE instead\n"
           "  --plot FILE     also draw the solution as an SVG image in FILE (a system: a\n"
           "                  panel for every unknown)\n"
           "  --plot-x log    a logarithmic x axis measured from the nearer end (for layers);\n"
           "                  linear is the default\n"
           "  --derivative    also give y' at every node (a column in the table, CSV and\n"
           "                  JSON, a second line in the line format); --estimate, --tol\n"
           "                  and --rtol then hold for y' too (--rtol against max|y'|)\n"
           "  --at X[,X...]   print the solution (and y' with --derivative) at these x\n"
           "                  instead of at the nodes, through an interpolant whose own\n"
           "                  error is part of the estimate\n"
           "  --estimate      also estimate the error of the printed solution by grid halving\n"
           "  --tol E         refine the grid until the estimated error is at most E (E > 0)\n"
           "  --rtol E        the same with error at most E*max|y|; with --tol, both hold;\n"
           "                  without --order and --mesh, either chooses them itself: order 8\n"
           "                  on a uniform grid, or on an adaptive mesh where the coefficients\n"
           "                  set a layer, then the other if that fails (--verbose says which);\n"
           "                  with --eq, an adaptive mesh first (order 4, 6 or 8 from the\n"
           "                  tolerance and the Jacobian's scales), a uniform grid at order 8\n"
           "                  for an oscillation\n"
           "  --order K       2 (the scheme as it is), 4, 6 or 8: extrapolate the solutions on\n"
           "                  K/2 successive halvings of the step to order K at the nodes\n"
           "  --exact FORMULA compare with a known exact solution y(x) and report the true error\n"
           "  --max-points N  the most interior points any grid may have, --tol's refinement\n"
           "                  and --estimate's finer grids included (default: " + std::to_string(maxPoints) + ")\n"
           "  --mesh M        uniform (evenly spaced nodes, the default) or adaptive: a\n"
           "                  non-uniform mesh refined where the estimated error is large\n"
           "                  until --tol/--rtol is met (default --tol 1e-6); prints the\n"
           "                  table, since the nodes are not evenly spaced; --points is the\n"
           "                  starting mesh (at least 31)\n"
           "  --verbose       report every grid solved (and Newton's iterations) on stderr,\n"
           "                  and the order and mesh a tolerance alone chose, and why\n"
           "  --eig K         the first K eigenvalues lambda0 < lambda1 < ... of\n"
           "                  -(p*y')' + q*y = lambda*w*y (index from 0), each with its\n"
           "                  estimated error; the end conditions are the homogeneous forms\n"
           "                  of the ones given (value 0 where none is); --tol/--rtol (default\n"
           "                  --tol 1e-08) apply to each; --table, csv, json: also the\n"
           "                  eigenfunctions, normalised to int w*y^2 = 1\n"
           "  --eig I:J       the eigenvalues with index I to J\n"
           "  -P, -Q, -W FORMULA  p(x) (default 1), q(x) (default 0), w(x) (default 1) of --eig\n"
           "  --periodic      y and p*y' (y' for -a..-d) equal at both ends, for --eig and for\n"
           "                  boundary-value problems\n"
           "  -h, --help      print this help and exit\n"
           "  --version       print the version and exit\n"
           "\n"
           "Options take their value as the next argument or after '=' (--lb=-1); a value\n"
           "may start with '-' (-b -2/(1+2*x)), but one that is an option's name needs '='\n"
           "or '--' before it (--output -- --lb). Numbers are decimals such as 2, -0.5,\n"
           "1e-3; P,Q,R may have blanks after the commas. The values of --mesh, --format\n"
           "and --plot-x may be written in any case.\n"
           "y' is dy/dx, whichever way the interval runs; of --lvalue, --lslope and\n"
           "--lrobin the last counts, and so at rb.\n"
           "Formulas use x, numbers (1e-3 too), + - * / ^ (or **), brackets, the constants\n"
           "pi and e, the parameters, and abs sqrt sin cos tg (or tan) ctg ln (or log) exp\n"
           "sinh cosh tanh asin acos atan erf erfc. A formula may be at most\n" +
           std::to_string(maxFormulaLength) + " bytes long, nest at most " + std::to_string(maxNesting) +
           " levels and make a tree at most\n" + std::to_string(maxTreeDepth) + " levels deep.\n"
           "\n"
           "Exit status: 0 success; 1 error in a formula; 2 usage error; 3 the solution\n"
           "(or the half-step one) is not finite, or the problem has no unique solution;\n"
           "4 --tol/--rtol not met (within --max-points, or below what rounding allows);\n"
           "5 out of memory or output not written; 6 Newton's method failed (-f), or\n"
           "--continue could not pass a value;\n"
           "7 the exact solution or its error is not finite at some node (--exact).\n"
           "2 also at a singular end that cannot be taken in its limit form (with --eig,\n"
           "also p or w not positive); with --eig, 4 some eigenvalue's estimate not met.\n"
           "\n"
           "Long options may be shortened to a unique prefix (--poi 9); -- ends the options.\n";
}

} // namespace bvp::cli
