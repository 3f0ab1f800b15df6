#include "fdm.h"
#include "parser.h"

int main() {
    const unsigned pointsAmount = 6;
    Func* a = new Const(1.0);
    Func *b, *c, *d;
    try {
        b = parse("-2/(1+2*x)");
        c = parse("-12/(1+2*x)^2");
        d = parse("(1+3*x)/(1+2*x)**2");
    } catch (const parseException&) {
        return 1;  // the parser has printed its diagnostic
    }
    double* h = fdm(a, b, c, d, 2.0, 6.0, 4.0, 8.0, pointsAmount - 2);
    _display(h, pointsAmount, "%0.3f", ", ");
    return 0;
}
