/*
 * Turns what was decided about each end of the interval into text on stderr: nothing for a regular
 * end, one line with the limit form and the condition it implies where that form was used, or one
 * line saying why it could not be. reportEnds passes the left end and then the right to reportEnd,
 * which builds its wording with the small helpers before it. The `nonlinear` flag runs through all
 * of this and switches between the b/a of a linear equation and the -df/dy' of y'' = f.
 */
#include <cmath>
#include <cstdio>
#include <string>

#include "report.h"

namespace bvp::cli {

namespace {

std::string general(double v) {
    char buf[32];
    // Adding 0.0 turns -0 into +0, so a zero coefficient is not printed as "-0".
    std::snprintf(buf, sizeof buf, "%.6g", v + 0.0);
    return buf;
}

// "(x - 2)", "(x + 1)", "x": a divisor.
std::string fromEnd(double at) {
    if (at == 0) return "x";
    // The sign goes into the operator and the magnitude is printed, so an end at -1 does not read
    // "(x - -1)".
    return at > 0 ? "(x - " + shortest(at) + ")" : "(x + " + shortest(-at) + ")";
}

// The option that gives a condition at that end.
std::string optionFor(EndCondition c, bool right) {
    std::string side = right ? "--r" : "--l";
    // The slope is the right side divided by its factor: q = 2 and r = 6 at the right end give
    // "--rslope 3".
    if (c.givesSlope()) return side + "slope " + shortest(c.r / c.q + 0.0);
    return side + "robin " + shortest(c.p + 0.0) + "," + shortest(c.q + 0.0) + "," + shortest(c.r + 0.0);
}

void reportEnd(const EndTreatment& t, bool right, bool nonlinear) {
    const EndCondition& given = t.solved;
    if (t.kind == EndTreatment::regular) return;
    const std::string x = shortest(t.x), like = fromEnd(t.x);
    std::string what = nonlinear ? "df/dy' is not finite at the end x = " + x
                       : t.vanishes ? "a vanishes at the end x = " + x
                                    : "b/a is not finite at the end x = " + x;
    if (t.kind == EndTreatment::limit) {
        // The limits are extrapolated: what is rounding against the
        // largest of them is shown as 0.
        double size = std::fmax(std::fmax(std::fabs(given.A2), std::fabs(given.A1)),
                                std::fmax(std::fabs(given.A0), std::fabs(given.E)));
        // The cut is relative: if the largest of the four is 2, anything up to 2e-9 in size is
        // printed as 0.
        auto shown = [&](double v) { return general(std::fabs(v) <= 1e-9 * size ? 0.0 : v); };
        // With y' = 0 at the end, y' over the distance to it tends to y'', so a term S*y'/(x -
        // end) adds S to the factor of y'': S = 2 is printed as "3*y''".
        std::string form = nonlinear ? general(1 + given.S) + "*y'' = f(x, y, 0) as x -> " + x
                                     : shown(given.A2) + "*y'' + " + shown(given.A1) + "*y' + " + shown(given.A0) +
                                           "*y = " + shown(given.E);
        std::fprintf(stderr,
                     "bvp: %s (%s like %s/%s): there the equation is taken in its limit form %s, "
                     "with %s implied\n",
                     what.c_str(), nonlinear ? "-df/dy'" : "b/a", general(t.S).c_str(), like.c_str(), form.c_str(),
                     describe(t.implied, t.x).c_str());
        return;
    }
    std::string why;
    switch (t.why) {
    case EndTreatment::notFinite:
        why = nonlinear ? "-" + like + "*df/dy' or f at y' = 0 has no finite limit there"
                        : "b/a, c/a or d/a grows faster than 1/" + like + " there";
        break;
    case EndTreatment::order:
        why = "a vanishes there faster than " + like + ", or b with it";
        break;
    case EndTreatment::notPositive:
        why = std::string(nonlinear ? "-df/dy'" : "b/a") + " is like " + general(t.S) + "/" + like +
              " there, and with a factor that is not positive, y' = 0 does not single out one solution";
        break;
    case EndTreatment::dependsOnY:
        why = "-" + like + "*df/dy' depends on y there";
        break;
    // Here the limit form exists but contradicts the condition given, so this case prints its own
    // message with the option to use and returns before the general one.
    case EndTreatment::otherCondition:
        std::fprintf(stderr,
                     "bvp: %s (%s like %s/%s): the solution that stays smooth there has %s, which "
                     "the equation implies, and the condition given there is another; give %s\n",
                     what.c_str(), nonlinear ? "-df/dy'" : "b/a", general(t.S).c_str(), like.c_str(),
                     describe(t.implied, t.x).c_str(), optionFor(t.implied, right).c_str());
        return;
    case EndTreatment::none: break;
    }
    std::fprintf(stderr, "bvp: %s, and the equation's limit form there does not apply: %s; nothing was solved\n",
                 what.c_str(), why.c_str());
}

} // namespace

void reportEnds(const Report& r, bool nonlinear) {
    reportEnd(r.left, false, nonlinear);
    reportEnd(r.right, true, nonlinear);
}

} // namespace bvp::cli
