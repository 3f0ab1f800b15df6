#include "func.h"

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

namespace bvp {

// Chunks handed out in order, 16-byte aligned.
struct Formulas::Chunks {
    std::vector<void*> chunks;
    char* next = nullptr;
    size_t left = 0;
    size_t used = 0;
    size_t lastChunk = 0;
    ~Chunks() {
        for (void* p : chunks) ::operator delete(p);
    }
    void* allocate(size_t size) {
        size = (size + 15) & ~size_t(15);
        if (size > left) {
            // Chunks grow from 64 KiB to 1 MiB, so that a small formula
            // takes little memory.
            size_t grown = chunks.empty() ? (1u << 16) : std::min<size_t>(2 * lastChunk, 1u << 20);
            size_t chunk = size > grown ? size : grown;
            // Through operator new, so that a new_handler has its say and a
            // failure is std::bad_alloc.
            void* p = ::operator new(chunk);
            chunks.push_back(p);
            lastChunk = chunk;
            next = static_cast<char*>(p);
            left = chunk;
        }
        void* p = next;
        next += size;
        left -= size;
        used += size;
        return p;
    }
};

namespace {

// Where a node made on this thread goes; null: the process's own arena.
thread_local Formulas* current = nullptr;

Formulas& processFormulas() {
    static Formulas f;
    return f;
}

} // namespace

Formulas::Formulas() : chunks(std::make_unique<Chunks>()) {}
Formulas::~Formulas() = default;
size_t Formulas::bytes() const { return chunks->used; }
void* Formulas::allocate(size_t size) { return chunks->allocate(size); }

Formulas::Scope::Scope(Formulas& formulas) : previous(current) { current = &formulas; }
Formulas::Scope::~Scope() { current = previous; }

void* nodeMemory(std::size_t size) {
    return (current ? *current : processFormulas()).allocate(size);
}

Unary::Unary(int k) : f(node<Const>(k)) {}
Binary::Binary(int k, Func* f) : left(node<Const>(k)), right(f) {}
Binary::Binary(Func* f, int k) : left(f), right(node<Const>(k)) {}

// No checks anywhere: division by zero, pow of a negative base and overflow
// give the IEEE infinities and NaN, which flow on to the caller.
double Negate::calc(double x) const { return -f->calc(x); }

double Abst::calc(double x) const {
    double v = f->calc(x);
    return !(v < 0) ? v : -v;
}
double Sqrt::calc(double x) const { return std::sqrt(f->calc(x)); }
double Sin::calc(double x) const { return std::sin(f->calc(x)); }
double Cos::calc(double x) const { return std::cos(f->calc(x)); }
// Tg and Ctg are quotients of sin and cos by definition; tan() would round
// differently, and results are meant to be the same bits everywhere.
double Tg::calc(double x) const {
    double v = f->calc(x);
    return std::sin(v) / std::cos(v);
}
double Ctg::calc(double x) const {
    double v = f->calc(x);
    return std::cos(v) / std::sin(v);
}
double Sign::calc(double x) const {
    double v = f->calc(x);
    return v > 0 ? 1.0 : v < 0 ? -1.0 : v;
}
double Ln::calc(double x) const { return std::log(f->calc(x)); }
double Exp::calc(double x) const { return std::exp(f->calc(x)); }

double Sinh::calc(double x) const { return std::sinh(f->calc(x)); }
double Cosh::calc(double x) const { return std::cosh(f->calc(x)); }
double Tanh::calc(double x) const { return std::tanh(f->calc(x)); }
double Asin::calc(double x) const { return std::asin(f->calc(x)); }
double Acos::calc(double x) const { return std::acos(f->calc(x)); }
double Atan::calc(double x) const { return std::atan(f->calc(x)); }
double Erf::calc(double x) const { return std::erf(f->calc(x)); }
double Erfc::calc(double x) const { return std::erfc(f->calc(x)); }

double Add::calc(double x) const { return left->calc(x) + right->calc(x); }
double Sub::calc(double x) const { return left->calc(x) - right->calc(x); }
double Mult::calc(double x) const { return left->calc(x) * right->calc(x); }
double Divide::calc(double x) const { return left->calc(x) / right->calc(x); }
double Power::calc(double x) const { return std::pow(left->calc(x), right->calc(x)); }

} // namespace bvp
