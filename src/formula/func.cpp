#include "func.h"

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

namespace bvp {

namespace {

// Chunks handed out in order, 16-byte aligned.
struct Arena {
    std::vector<void*> chunks;
    char* next = nullptr;
    size_t left = 0;
    size_t used = 0;
    size_t lastChunk = 0;
    ~Arena() { release(); }
    void* allocate(size_t size) {
        size = (size + 15) & ~size_t(15);
        if (size > left) {
            // Chunks grow from 64 KiB to 1 MiB, so that a small formula
            // takes little memory.
            size_t grown = chunks.empty() ? (1u << 16) : std::min<size_t>(2 * lastChunk, 1u << 20);
            size_t chunk = size > grown ? size : grown;
            lastChunk = chunk;
            // Through operator new, so that a new_handler has its say and a
            // failure is std::bad_alloc.
            void* p = ::operator new(chunk);
            chunks.push_back(p);
            next = static_cast<char*>(p);
            left = chunk;
        }
        void* p = next;
        next += size;
        left -= size;
        used += size;
        return p;
    }
    void release() {
        for (void* p : chunks) ::operator delete(p);
        chunks.clear();
        next = nullptr;
        left = 0;
        used = 0;
        lastChunk = 0;
    }
};

Arena& arena() {
    static Arena a;
    return a;
}

} // namespace

void* Func::operator new(std::size_t size) { return arena().allocate(size); }

void releaseAllNodes() { arena().release(); }

size_t nodeBytes() { return arena().used; }

Unary::Unary(int k) : f(new Const(k)) {}
Binary::Binary(int k, Func* f) : left(new Const(k)), right(f) {}
Binary::Binary(Func* f, int k) : left(f), right(new Const(k)) {}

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

double Add::calc(double x) const { return left->calc(x) + right->calc(x); }
double Sub::calc(double x) const { return left->calc(x) - right->calc(x); }
double Mult::calc(double x) const { return left->calc(x) * right->calc(x); }
double Divide::calc(double x) const { return left->calc(x) / right->calc(x); }
double Power::calc(double x) const { return std::pow(left->calc(x), right->calc(x)); }

} // namespace bvp
