#include "func.h"

#include <cmath>

Unary::Unary(int k) : f(new Const(k)) {}
Binary::Binary(int k, Func* f) : left(new Const(k)), right(f) {}
Binary::Binary(Func* f, int k) : left(f), right(new Const(k)) {}

// No checks anywhere: division by zero, pow of a negative base and overflow
// give the IEEE infinities and NaN, which flow on to the caller.
double Negate::calc(double x) const { return -f->calc(x); }
double Add::calc(double x) const { return left->calc(x) + right->calc(x); }
double Sub::calc(double x) const { return left->calc(x) - right->calc(x); }
double Mult::calc(double x) const { return left->calc(x) * right->calc(x); }
double Divide::calc(double x) const { return left->calc(x) / right->calc(x); }
double Power::calc(double x) const { return std::pow(left->calc(x), right->calc(x)); }
