// A flat program that evaluates expression graphs over blocks of points.
//
// Walking a graph costs a virtual call per node and point. A Tape translates
// graphs once into a list of operations on arrays of `block` values, so the
// dispatch is paid per block, subgraphs that do not depend on x are computed
// once, and identical subgraphs (the same operation on the same operands, or
// equal constants) are computed once however often they occur. Every
// operation is the same IEEE operation or library call that the node's calc
// makes, in the same order, so the values are the same to the bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "func.h"

namespace bvp::detail {

class Tape {
public:
    static const unsigned block = 128;

    // Translates the graph rooted at f (iteratively: graphs may be deep) and
    // returns the slot that holds its values.
    int add(Func* f);

    // Evaluates every slot at the n <= block points xs; inputs[i] holds the
    // n values of the Input nodes with index i (none are needed when the
    // graphs have no Input node).
    void evaluate(const double* xs, unsigned n, const double* const* inputs = nullptr) {
        for (unsigned k = 0; k < steps(); ++k) evaluateStep(k, xs, n, 0, inputs);
    }

    // The same in steps, into one of two buffers, so that other work can be
    // done between the steps while the other buffer's values are read: step
    // 0 loads the points, step k the k-th operation.
    unsigned steps() const { return static_cast<unsigned>(program.size()) + 1; }
    void evaluateStep(unsigned k, const double* xs, unsigned n, int buffer,
                      const double* const* inputs = nullptr);

    // Whether a slot's value is the same at every point (it depends on no
    // x and no input).
    bool isConstant(int slot) const { return constant[slot]; }

    // Whether some graph added reads x (else evaluate needs no xs): x
    // itself, or a node evaluated by its own calc(x).
    bool readsX() const {
        if (varSlot >= 0) return true;
        for (const Instruction& in : program)
            if (in.kind == kOpaque) return true;
        return false;
    }

    // The n values of a slot after evaluate (a constant slot holds its value
    // at every point).
    const double* values(int slot, int buffer = 0) const {
        return &storage[(static_cast<size_t>(buffer) * constant.size() + slot) * block];
    }

    // Operation kinds; the first sixteen are the node classes, in this order.
    enum Kind {
        kConst, kVar, kNeg, kAbs, kSqrt, kSin, kCos, kTg, kCtg, kLn, kExp,
        kAdd, kSub, kMul, kDiv, kPow, kOpaque,
        kSquare,  // Power with the constant exponent 2
        kInput,   // an Input node: loaded from its array
        kSign,
        kSinh, kCosh, kTanh, kAsin, kAcos, kAtan, kErf, kErfc,
    };

private:
    struct Instruction {
        Kind kind;
        int out, left, right;
        Func* node;  // for kOpaque: a node of a kind not known here, evaluated by calc
    };

    // Open addressing over a power-of-two table: translation is paid on
    // every solve, and a general hash map's division per probe cost more
    // than evaluating a small graph at a thousand points.
    struct Key {
        uint64_t a, b, c;
        bool operator==(const Key& o) const { return a == o.a && b == o.b && c == o.c; }
    };
    class SlotMap {
    public:
        int find(const Key& k) const;  // -1 when absent
        void insert(const Key& k, int slot);

    private:
        struct Entry {
            Key key;
            int slot = -1;
        };
        size_t indexOf(const Key& k) const;
        std::vector<Entry> table = std::vector<Entry>(64);
        size_t used = 0;
    };

    int newSlot(bool isConst, double value);
    int intern(Kind kind, Func* node, int left, int right);

    std::vector<Instruction> program;
    std::unique_ptr<double[]> storage;  // block values a slot, laid out on the first evaluate
    std::vector<double> constValue;     // a constant slot's value
    std::vector<bool> constant;
    SlotMap slotOfNode;   // by node address
    SlotMap slotOfShape;  // by operation and operand slots, or by constant value
    int varSlot = -1;
    std::vector<std::pair<int, int>> inputSlots;  // (index, slot)
};

// f at the one point x through a tape of its own (no formula's depth
// reaches the stack): for values taken once, at an end or a point.
inline double valueAt(Func* f, double x) {
    Tape tape;
    int slot = tape.add(f);
    tape.evaluate(&x, 1);
    return tape.values(slot)[0];
}

// Whether a walk by calc from root goes at most `limit` levels deep and
// visits at most `budget` nodes; cheap for small graphs, and false for big
// ones without walking them all.
bool isShallow(Func* root, unsigned limit, unsigned budget = 4096);

// How many distinct nodes the graphs have together.
size_t nodesIn(const std::vector<Func*>& roots);

// Evaluates a tape at the points xOf(i), i = from .. to-1, block by block,
// and calls visit(i0, n) after each block of n points starting at i0; a
// visit that returns false ends the walk.
template <typename XOf, typename Visit>
void overPoints(Tape& tape, uint64_t from, uint64_t to, XOf xOf, Visit visit) {
    double xs[Tape::block];
    for (uint64_t i0 = from; i0 < to; i0 += Tape::block) {
        unsigned n = static_cast<unsigned>(to - i0 < Tape::block ? to - i0 : Tape::block);
        for (unsigned j = 0; j < n; ++j) xs[j] = xOf(i0 + j);
        tape.evaluate(xs, n);
        if (!visit(i0, n)) return;
    }
}

} // namespace bvp::detail
