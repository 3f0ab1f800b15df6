// The problems the solver takes, each kind in one place: a scalar problem
// (linear, or nonlinear with Newton's start), a system of equations with its
// unknown constants and conditions, an eigenvalue problem; and the end
// conditions they share.
#pragma once

#include <cmath>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "func.h"
#include "parser.h"

namespace bvp {

// p*y + q*y' = r at one end, y' being dy/dx. A value is p = 1, q = 0.
// A periodic end joins the two: y and y' equal at lb and rb, the equation
// taken at the seam with its neighbours across it (node M is node 0).
struct EndCondition {
    double p = 1, q = 0, r = 0;
    bool periodic = false;
    // At a singular end (singular.h) the condition is the one the equation
    // implies there, and the end node's row is the equation's limit form
    // A2*y'' + A1*y' + A0*y = E (a nonlinear equation's is
    // (1 + S)*y'' = f with y' = 0, S its own); S is the order of the pole
    // of b/a there.
    bool limit = false;
    double S = 0, A2 = 0, A1 = 0, A0 = 0, E = 0;
    static EndCondition value(double v) { return {1, 0, v}; }
    static EndCondition joined() { return {0, 1, 0, true}; }
    static EndCondition slope(double s) { return {0, 1, s}; }
    static EndCondition robin(double p, double q, double r) { return {p, q, r}; }
    bool givesValue() const { return q == 0; }
    bool givesSlope() const { return p == 0; }
    double fixed() const { return r / p; }  // y at the end, when givesValue()
    // p*y + q*y' = r scaled so that max(|p|, |q|) = 1, which the end rows
    // need to stay finite; a value or a slope comes back as it is.
    EndCondition normalized() const {
        if ((p == 1 && q == 0) || (p == 0 && q == 1)) return *this;
        double scale = std::fmax(std::fabs(p), std::fabs(q));
        EndCondition e = *this;
        e.p = p / scale;
        e.q = q / scale;
        e.r = r / scale;
        return e;
    }
    // What makes a condition unusable: p and q both 0 (it does not involve
    // y), or a number that is not finite, as given or once normalised.
    enum Fault { sound, noY, notFinite };
    Fault fault() const {
        if (!std::isfinite(p) || !std::isfinite(q) || !std::isfinite(r)) return notFinite;
        if (p == 0 && q == 0) return noY;
        return std::isfinite(normalized().r) ? sound : notFinite;
    }
};

// A start for Newton's method that is not a formula: another solve's
// solution, which the problem holds (a node could not: nodes own nothing).
struct StartCurve {
    virtual ~StartCurve() = default;
    virtual double at(double x) const = 0;
};

// f with the graphs of its partial derivatives by y and by y'; their Input
// nodes have index 0 (y) and 1 (y').
struct Nonlinear {
    Func *f, *fy, *fdy;
    Func* guess;  // y0(x); null: the line through two given end values, else 0
    // In place of the guess when set: a continuation's last solution.
    std::shared_ptr<const StartCurve> start = nullptr;
};

// a(x)y'' + b(x)y' + c(x)y = d(x), or y'' = f(x, y, y') when `nonlinear`
// is set (then fa .. fd are unused).
// The nodes belong to whoever made them (the command line's live as long as
// the process); a problem made from texts holds its own in `formulas`, and
// its Nonlinear in `nonlinearForm`, so that copies share them and the last
// one releases them.
struct Problem {
    Func *fa, *fb, *fc, *fd;
    double lb, rb;
    EndCondition left, right;
    const Nonlinear* nonlinear = nullptr;
    Func* exact = nullptr;  // a known solution, for the true error; null: none
    std::shared_ptr<Formulas> formulas = nullptr;
    std::shared_ptr<const Nonlinear> nonlinearForm = nullptr;
    // The named constants of a problem made from texts: setting one's v
    // changes every formula that uses it (a continuation's handle). Of a
    // name given twice the formulas use the last, and so does parameter().
    std::vector<std::pair<std::string, Const*>> parameters = {};
    Const* parameter(const std::string& name) const {
        Const* found = nullptr;
        for (const auto& [n, c] : parameters)
            if (n == name) found = c;
        return found;
    }
};

// An unknown u^(order) = f, f a formula in x and the Input nodes of the
// state. guess and exact are formulas in x (null: none).
struct SystemUnknown {
    std::string name;
    int order = 2;
    Func* f = nullptr;
    Func* guess = nullptr;
    Func* exact = nullptr;
};

struct SystemConstant {
    std::string name;
    double guess = 0;
};

// A component's value at a point, as a condition anywhere reads it: at an
// end (end 0 for lb, 1 for rb; x is then that end's value), or at x
// inside the interval, from below (side -1, "u(X-)"), from above (+1) or
// where the component is continuous (0).
struct PointValue {
    unsigned component = 0;
    double x = 0;
    int side = 0;
    int end = -1;
};

// A system: its unknowns, constants and conditions. inputs[c] is the Input
// node of state component c (index c): the unknowns' derivatives in
// order, then the constants. A condition is a formula of the inputs that
// is 0 at its end (lhs - rhs as written).
//
// A condition anywhere is a formula of point values (pointInputs[k] is
// the Input node of points[k]), of integrals over [lb, rb]
// (integralInputs[k] stands for the integral of integrands[k], a formula
// in x and the state), and of the constants; it may link several points.
// A break is a point inside the interval where the formulas may jump and
// where the state is continuous unless conditions from below and above it
// take the place of its continuity, one for each such condition, from the
// highest derivative of the unknown it uses down. An end may be one of the
// constants (lbConstant, rbConstant: its index among them), found with
// the rest; lb or rb is then its guess.
struct SystemProblem {
    double lb = 0, rb = 1;
    std::vector<SystemUnknown> unknowns;
    std::vector<SystemConstant> constants;
    std::vector<Func*> left, right;
    std::vector<Input*> inputs;
    std::vector<Func*> anywhere;
    std::vector<PointValue> points;
    std::vector<Input*> pointInputs;
    std::vector<Func*> integrands;
    std::vector<Input*> integralInputs;
    std::vector<double> breaks;
    int lbConstant = -1, rbConstant = -1;
    // The components whose largest magnitude an rtol is against (empty:
    // all): a scalar problem posed as a system counts y alone, a system of
    // pieces its problem's own components, not its integrals.
    std::vector<unsigned> relativeTo;
    // Whether it has more than conditions at its two fixed ends: then it
    // is solved as one system on [0, 1] of every piece between its points
    // (see pieces.h).
    bool pieced() const {
        return !anywhere.empty() || !breaks.empty() || !integrands.empty() || lbConstant >= 0 || rbConstant >= 0;
    }
    std::shared_ptr<Formulas> formulas;
    // Newton's start on the first grid of a solve in place of the guesses:
    // another solve's solution, on its own nodes (a continuation's last).
    std::shared_ptr<const struct SystemGrid> start;
    unsigned components() const;  // the sum of the orders, plus the constants
    unsigned offset(size_t unknown) const;  // the unknown's first component
    // Component c's name: "u", "u'", ..., or the constant's.
    std::string nameOf(unsigned c) const;
};

// -(p y')' + q y = lambda w y on [lb, rb].
struct EigenProblem {
    Func *p, *q, *w;
    double lb, rb;  // lb < rb
    // Only p and q count (p*y + q*y' = 0); periodic ends take `periodic`.
    EndCondition left = EndCondition::value(0), right = EndCondition::value(0);
    bool periodic = false;
    std::shared_ptr<Formulas> formulas = nullptr;  // the nodes of a problem made from texts
};

// A formula of a problem with an error: which one ("a" .. "d", "f",
// "guess" or "exact") and the parser's record.
struct FormulaError : std::exception {
    FormulaError(std::string which, parseException error) : which(std::move(which)), error(std::move(error)) {}
    std::string which;
    parseException error;
    const char* what() const noexcept override { return error.msg.c_str(); }
};

// Named constants of a problem's formulas.
using Params = std::vector<std::pair<std::string, double>>;

} // namespace bvp
