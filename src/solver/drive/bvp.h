// The bvp library: formulas in x (and y, dy) parsed into expression nodes,
// and bvp::solve, which solves a two-point boundary-value problem posed
// with them and reports how accurate the solution is.
//
//     bvp::Problem p = bvp::linearProblem("1", "0", "1", "0", 0, 1.5707963267948966,
//                                         bvp::EndCondition::value(0), bvp::EndCondition::value(1));
//     bvp::Settings s;
//     s.tol = 1e-10;
//     bvp::Result r = bvp::solve(p, s);  // r.solution.x, .y, .yp; r.report.status, .worstEstimate
//
// and bvp::eigenvalues, the eigenvalues of a Sturm-Liouville problem by index:
//
//     bvp::EigenProblem e = bvp::eigenProblem("1", "0", "1", 0, 3.141592653589793, bvp::EndCondition::value(0),
//                                             bvp::EndCondition::value(0), false);
//     bvp::EigenSettings es;
//     es.last = 9;
//     bvp::EigenResult er = bvp::eigenvalues(e, es);  // er.values[k].value, .estimate, .met
#pragma once

#include "func.h"
#include "language.h"
#include "parser.h"
#include "eigen.h"
#include "solve.h"
#include "system.h"
