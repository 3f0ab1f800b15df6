// The automatic choice's tries of one method after another, for scalar
// problems and systems alike.
#pragma once

#include <cmath>

#include "assess.h"
#include "settings.h"

namespace bvp::detail {

// A layer narrower than this part of the interval is where a uniform grid
// spends its points on the whole interval for a few intervals' worth of
// feature: there the adaptive mesh goes first.
constexpr double layerShare = 1.0 / 100;

// What the shortest scales of the coefficients say, against the interval:
// a layer (an adaptive mesh puts its nodes there), an oscillation filling
// it alike (where extrapolation to a high order keeps the phase on far
// fewer points than any mesh), or nothing short; choice.scale becomes the
// one that decided.
inline void classifyScales(Choice& choice, double layer, double wave) {
    if (layer < layerShare * choice.length) {
        choice.why = Choice::layer;
        choice.scale = layer;
    } else if (wave < layerShare * choice.length) {
        choice.why = Choice::oscillation;
        choice.scale = wave;
    } else {
        choice.why = Choice::smooth;
    }
}

// Solves with settingsFor(round) (an order of 0: that round is skipped)
// for `rounds` rounds, recording each try in `choice`, until one is
// solved or the one before is not worth another method; `best` gets the
// preferable run and choice its order and mesh. False when no round ran.
template <class R, class SettingsFor, class SolveWith>
bool tryMethods(int rounds, Choice& choice, R& best, SettingsFor settingsFor, SolveWith solveWith) {
    bool have = false;
    for (int round = 0; round < rounds; ++round) {
        Settings t = settingsFor(round);
        // No method twice (a lower order that maxPoints had already taken
        // the first round to).
        bool tried = false;
        for (const Choice::Attempt& a : choice.attempts) tried = tried || (a.order == t.order && a.adaptive == t.adaptive);
        if (t.order == 0 || tried) continue;
        R r = solveWith(t);
        const Report& rep = r.report;
        choice.attempts.push_back({t.order, t.adaptive, rep.status, rep.stop, r.solution.values.points(),
                                   rep.estimated ? rep.worstEstimate : NAN, std::isfinite(rep.valuesRounding),
                                   std::isfinite(rep.rate), std::isfinite(rep.floorAt)});
        const bool another = worthAnotherMethod(rep);
        if (!have || preferableRun(rep, best.report)) {
            best = std::move(r);
            have = true;
            choice.printed = choice.attempts.size() - 1;
        }
        if (best.report.status == Status::solved || !another) break;
    }
    if (!have) return false;
    choice.order = choice.attempts[choice.printed].order;
    choice.adaptive = choice.attempts[choice.printed].adaptive;
    return true;
}

// Round `round`'s mesh: the caller's where it gave one, else the first
// mesh on round 0 and the other after.
inline bool meshOfRound(const Settings& s, int round, bool adaptiveFirst) {
    return s.keepMesh ? s.adaptive : round == 0 ? adaptiveFirst : !adaptiveFirst;
}

// Round `round`'s highest order: the caller's where it gave one; on a mesh
// the caller gave, the next round is one order lower (the highest one's
// finest grids may not fit in maxPoints, or its values reach rounding).
inline int mostOrderOfRound(const Settings& s, int round, int preferred) {
    return s.keepOrder ? s.order : s.keepMesh ? preferred - 2 * round : preferred;
}

// How many methods are worth a try for the reason chosen: periodic ends
// take a uniform grid, and an adaptive mesh has no better place for its
// nodes in an oscillation that fills the interval (its estimate can agree on
// a wrong phase); else both meshes, the first one first.
inline int roundsFor(const Choice& choice) {
    return choice.why == Choice::periodic || choice.why == Choice::oscillation ? 1 : 2;
}

// The automatic choice's run: the methods of settingsFor(round) tried as
// tryMethods tries them, the preferable run returned with the choice in its
// report; the settings' own solve where no method could be tried.
template <class R, class SettingsFor, class SolveWith>
R chosenRun(Choice& choice, const Settings& s, SettingsFor settingsFor, SolveWith solveWith) {
    R best;
    if (!tryMethods(s.keepMesh ? 2 : roundsFor(choice), choice, best, settingsFor, solveWith)) return solveWith(s);
    best.report.choice = choice;
    return best;
}

} // namespace bvp::detail
