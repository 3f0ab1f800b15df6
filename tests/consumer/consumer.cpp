// A program outside the tree that uses only what `cmake --install` gives.
#include <bvp/bvp.h>

#include <cstdio>

int main() {
    // y'' - 2/(1+2x) y' - 12/(1+2x)^2 y = (1+3x)/(1+2x)^2 on [2, 6], y(2) = 4, y(6) = 8
    bvp::Problem p = bvp::linearProblem("1", "-2/(1+2*x)", "-12/(1+2*x)^2", "(1+3*x)/(1+2*x)**2", 2, 6,
                                        bvp::EndCondition::value(4), bvp::EndCondition::value(8));
    bvp::Settings s;
    s.tol = 1e-8;
    bvp::Result r = bvp::solve(p, s);
    const bvp::Solution& y = r.solution;
    for (size_t i = 0; i < y.x.size(); i += y.x.size() / 4) std::printf("y(%g) = %.8f\n", y.x[i], y.y[i]);
    std::printf("%s on %zu nodes, estimated error %.1e, y(3.3) = %.8f\n", bvp::statusName(r.report.status),
                y.x.size(), r.report.worstEstimate, y(3.3));

    // Bratu's y'' = -l exp(y), y(0) = y(1) = 0, continued from l = 0.1 to 3.
    bvp::Problem bratu = bvp::nonlinearProblem("-l*exp(y)", 0, 1, bvp::EndCondition::value(0),
                                               bvp::EndCondition::value(0), "", "", {{"l", 0.1}});
    bvp::Continuation c = bvp::continuation(bratu, s, bratu.parameter("l"), 0.1, 3);
    std::printf("l = %g reached in %zu steps: %s, y(0.5) = %.8f\n", c.reached, c.steps.size(),
                bvp::statusName(c.result.report.status), c.result.solution(0.5));
    return r.report.status == bvp::Status::solved && c.result.report.status == bvp::Status::solved ? 0 : 1;
}
