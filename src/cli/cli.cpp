// The arguments read one by one into the options, then what they ask for
// together checked, in the order that decides which message comes first.
#include "cli.h"

#include <algorithm>
#include <cmath>

#include "language.h"
#include "parsing.h"

namespace bvp::cli {

using namespace parsing;

namespace {

// Each step below takes the options that are its own and leaves the rest:
// every name is in one step only, so that their order does not matter.

// --eig, -P, -Q, -W and --periodic: the eigenvalue problem.
void applyEigen(Options& o, const std::string& name, const std::string& value) {
    if (name == "--eig") readIndices(o, name, value);
    else if (name == "-P") o.P = value;
    else if (name == "-Q") o.Q = value;
    else if (name == "-W") o.W = value;
    else if (name == "--periodic") o.periodic = true;
}

// The formulas of a problem, its parameters and a continuation along one,
// and a system's equations, conditions and constants.
void applyProblem(Options& o, const std::string& name, const std::string& value) {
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
    else if (name == "--cond") o.conds.push_back(value);
    else if (name == "--break") o.breaks.push_back(readNumber(name, value));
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
}

// The interval, its ends' conditions and the grid's points.
void applyEnds(Options& o, const std::string& name, const std::string& value) {
    // A name that is nothing in formulas is an unknown end's constant.
    const bool named = o.eqAhead && !value.empty() && !isFormulaName(value) && value != "inf" &&
                       std::all_of(value.begin(), value.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (name == "--lb" && named) o.lbName = value, o.lb = NAN, o.lbGiven = true;
    else if (name == "--rb" && named) o.rbName = value, o.rb = NAN, o.rbGiven = true;
    else if (name == "--lb") o.lb = readEnd(name, value), o.lbName.clear(), o.lbGiven = true;
    else if (name == "--rb") o.rb = readEnd(name, value), o.rbName.clear(), o.rbGiven = true;
    else if (name == "--lvalue") o.left = EndCondition::value(readNumber(name, value)), o.leftGiven = true;
    else if (name == "--rvalue") o.right = EndCondition::value(readNumber(name, value)), o.rightGiven = true;
    else if (name == "--lslope") o.left = EndCondition::slope(readNumber(name, value)), o.leftGiven = true;
    else if (name == "--rslope") o.right = EndCondition::slope(readNumber(name, value)), o.rightGiven = true;
    else if (name == "--lrobin") o.left = readRobin(name, value), o.leftGiven = true;
    else if (name == "--rrobin") o.right = readRobin(name, value), o.rightGiven = true;
    else if (name == "--points") o.points = readWhole(name, value, maxPoints);
    else if (name == "--max-points") o.maxPointsUsed = readWhole(name, value, maxPoints);
}

// How the problem is solved: the order, the mesh, the tolerances, the
// estimate and the exact solution to compare with.
void applySolving(Options& o, const std::string& name, const std::string& value) {
    if (name == "--order") {
        if (value != "2" && value != "4" && value != "6" && value != "8")
            throw UsageError{name + ": " + quoted(value) + " is not one of 2, 4, 6, 8"};
        o.order = value[0] - '0';
        o.orderGiven = true;
    }
    else if (name == "--estimate") o.estimate = true;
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
}

// What is printed and where: the digits, the format, the files, the
// points and columns, the messages, the help and the version.
void applyOutput(Options& o, const std::string& name, const std::string& value) {
    if (name == "--digits") {
        o.digits = static_cast<int>(readWhole(name, value, maxDigits));
        o.digitsGiven = true;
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
    else if (name == "--derivative") o.derivative = true;
    else if (name == "--at") o.at = readPoints(name, value);
    else if (name == "--verbose") o.verbose = true;
    else if (name == "-h" || name == "--help") o.help = true;
    else if (name == "--version") o.version = true;
}

void apply(Options& o, const std::string& name, const std::string& value) {
    if (name == "--points") o.pointsGiven = true;
    if (name == "-P" || name == "-Q" || name == "-W") o.sturmGiven = true;
    applyEigen(o, name, value);
    if (name == "-a" || name == "-b" || name == "-c" || name == "-d") o.linearGiven = true;
    if ((name == "-a" || name == "-b" || name == "-c" || name == "-d" || name == "-f") && o.posedBy.empty())
        o.posedBy = name;
    applyProblem(o, name, value);
    applyEnds(o, name, value);
    applySolving(o, name, value);
    applyOutput(o, name, value);
}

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

} // namespace

Options parseOptions(const std::vector<std::string>& args) {
    Options o;
    for (const std::string& a : args) o.eqAhead = o.eqAhead || a == "--eq" || a.rfind("--eq=", 0) == 0;
    if (!readArguments(args, o)) return o;
    if (o.eig || o.sturmGiven || o.periodic) checkEigen(o);
    if (o.eig) return o;
    if (o.adaptive && !o.refine()) o.tol = Options::adaptiveTol;
    // An infinite end is cut off where the solution meets a tolerance.
    if ((std::isinf(o.lb) || std::isinf(o.rb)) && !o.refine() && !o.eig) o.tol = Options::adaptiveTol;
    checkCombinations(o);
    // An unknown end stands at its guess until it is found.
    for (const auto& [name, guess] : o.unknowns) {
        if (name == o.lbName) o.lb = guess;
        if (name == o.rbName) o.rb = guess;
    }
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
    s.at = o.at;
    s.tol = o.tol;
    s.rtol = o.rtol;
    s.maxPoints = o.maxPointsUsed;
    // A tolerance leaves the order and the mesh, whichever is not given, to
    // the solver, for each solve of a continuation as for a direct one.
    s.automatic = o.refine() && !(o.orderGiven && o.meshGiven);
    s.keepOrder = o.orderGiven;
    s.keepMesh = o.meshGiven;
    // y' and the interpolant only where they are printed.
    s.arrays = o.derivative || !o.at.empty();
    return s;
}

} // namespace bvp::cli
