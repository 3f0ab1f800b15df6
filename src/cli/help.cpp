// The help of the command line, with the built-in problem's values and
// the limits as the program has them.
#include <string>

#include "cli.h"
#include "parser.h"

namespace bvp::cli {

namespace {

// What the program solves and how, and what the defaults are.
std::string summary() {
    // No value of the program is inserted here, so the whole text is one literal. Its "defaults
    // below" points at the option list, which therefore has to come after it, and the empty line
    // at its end is what separates the two. The rule about what must be given once a coefficient
    // appears is stated in words only: a change to how options are checked has to be repeated here
    // by hand.
    return "Usage: bvp [OPTION]...\n"
           "Solve a(x)y'' + b(x)y' + c(x)y = d(x), or y'' = f(x, y, y'), on [lb, rb] with a\n"
           "value, a slope or a Robin condition at each end, by central finite differences\n"
           "on a uniform grid and the tridiagonal sweep (Newton's method for -f).\n"
           "With no coefficient (-a, -b, -c, -d, -f) it solves its built-in problem (the\n"
           "defaults below), whose interval, ends and grid the other options may change;\n"
           "once one is given, the others are a = 1, b = c = d = 0, and --lb, --rb and a\n"
           "condition at each end must be given too.\n"
           "\n";
}

// One option, or a few that go together, a paragraph each; the built-in
// problem's values from the options as they start.
std::string optionList(const Options& d) {
    // Neighbouring literals are joined by the compiler before any + is applied, so each + stands
    // only where a value is inserted, and a line lacking its \n runs into the next. The first +
    // has a plain literal on its left and so needs a std::string on its right, which d.b supplies;
    // everything after is appended to that string. Numbers must be made into text first:
    // std::to_string serves the counts, but would write a floating-point 0.5 as 0.500000, so the
    // interval and end values go through shortest.
    return "  -a FORMULA      coefficient of y''          (default: the constant 1)\n"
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
           "  --cond \"EXPR = EXPR\"  a condition anywhere (repeatable): u(X), u'(X), ... at\n"
           "                  any X of [lb, rb] (numbers, lb, rb, parameters), int(FORMULA)\n"
           "                  for the integral over [lb, rb] of a formula in x and the\n"
           "                  unknowns, and the constants; one may mix points: \"u(lb) =\n"
           "                  u(rb)\", \"u'(lb) + u(rb) = 1\", \"int(u^2) = 1\"; with -a..-d or -f\n"
           "                  it reads y and y' (\"y(0.3) = 1\"), and no end condition is\n"
           "                  then needed\n"
           "  --break X       cut the interval at X (repeatable): a node there, where the\n"
           "                  formulas may jump; u and its derivatives below its order are\n"
           "                  continuous across X unless conditions from one side, X- and X+\n"
           "                  (\"k1*u'(X-) = k2*u'(X+)\"), take their place: each one the\n"
           "                  highest derivative's still continuous, down (that one alone\n"
           "                  keeps u continuous); the node is printed twice, from below and\n"
           "                  from above; --points is then the points of each piece\n"
           "  --lb -inf, --rb inf  an infinite end, for boundary-value problems: the interval\n"
           "                  cut off where the solution stops changing within --tol (the\n"
           "                  cut-off doubled from 8; its share is in the estimate), the\n"
           "                  condition at infinity taken there; the output covers the part\n"
           "                  solved, which stderr says; with --eig, y = 0 at the cut-off,\n"
           "                  grown by half until the eigenvalues settle within --tol\n"
           "  --lb NAME, --rb NAME  an end that is an unknown constant (--unknown NAME=GUESS),\n"
           "                  found with the solution: a free boundary, or a period\n"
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
           "                  1e-08, relative past |lambda| = 1) apply to each; --table, csv,\n"
           "                  json: also the eigenfunctions, normalised to int w*y^2 = 1;\n"
           "                  an end where p vanishes or q or w is not finite is classified\n"
           "                  (limit circle or point) and takes its principal solution\n"
           "  --eig I:J       the eigenvalues with index I to J\n"
           "  -P, -Q, -W FORMULA  p(x) (default 1), q(x) (default 0), w(x) (default 1) of --eig\n"
           "  --periodic      y and p*y' (y' for -a..-d) equal at both ends, for --eig and for\n"
           "                  boundary-value problems\n"
           "  -h, --help      print this help and exit\n"
           "  --version       print the version and exit\n";
}

// How values and formulas are written, and what the exit statuses mean.
std::string notes() {
    // Starts with a newline because the option list ends without an empty line. The exit statuses
    // are typed out and must be kept equal to ExitStatus: exitCodeOf gives 0, 2, 3, 4, 6 and 7 of
    // them, while 1 and 5 do not come from a solve's status. Its 130 for a cancelled solve is not
    // listed. The functions and constants are typed out as well, so a name added to the language
    // has to be added here; only the three limits on a formula's length, nesting and tree depth
    // follow the program by themselves.
    return "\n"
           "Options take their value as the next argument or after '=' (--lb=-1); a value\n"
           "may start with '-' (-b -2/(1+2*x)), but one that is an option's name needs '='\n"
           "or '--' before it (--output -- --lb). Numbers are decimals such as 2, -0.5,\n"
           "1e-3; P,Q,R may have blanks after the commas. The values of --mesh, --format\n"
           "and --plot-x may be written in any case.\n"
           "y' is dy/dx, whichever way the interval runs; of --lvalue, --lslope and\n"
           "--lrobin the last counts, and so at rb.\n"
           "Formulas use x, numbers (1e-3 too), + - * / ^ (or **), brackets, the constants\n"
           "pi and e, the parameters, and abs sqrt sin cos tg (or tan) ctg ln (or log) exp\n"
           "sinh cosh tanh asin acos atan erf erfc step (0 below 0, 1 above, 1/2 at 0).\n"
           "A formula may be at most " +
           std::to_string(maxFormulaLength) + " bytes long, nest at most " + std::to_string(maxNesting) +
           " levels and make a\ntree at most " + std::to_string(maxTreeDepth) + " levels deep.\n"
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

} // namespace

// The one function here that other files can call, as the three parts it joins are in the unnamed
// namespace. It returns the text and prints nothing, so where the help goes is the caller's
// choice.
std::string helpText() {
    // A fresh Options, not the one filled from the command line, so the help shows the same
    // defaults whatever other options were given with it. A changed initial value in Options shows
    // up in the help without an edit here. Two kinds of text do not follow it: defaults typed into
    // the list, such as 1e-6 for the adaptive mesh, 1e-08 for --eig or the 1000 values of the line
    // format, and the form of the end conditions. The built-in right-hand sides are printed beside
    // --lvalue and --rvalue, which is right only while the built-in problem gives a value at both
    // ends.
    Options d;
    // The order matters to the reader: the summary refers to the defaults below it, and the notes
    // explain how to write the values that the list has named. The blank lines between the parts
    // belong to the parts themselves, at the summary's end and the notes' start, so a part moved
    // or added needs its own.
    return summary() + optionList(d) + notes();
}

} // namespace bvp::cli
