#include "tape.h"

#include <cmath>
#include <cstring>
#include <algorithm>
#include <typeinfo>
#include <unordered_map>

namespace bvp::detail {

namespace {

uint64_t bitsOf(double v) {
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// The arithmetic of each node's calc, written once for folding and for the
// block loops alike.
struct Neg { static double of(double v, double) { return -v; } };
struct Abs { static double of(double v, double) { return !(v < 0) ? v : -v; } };
struct Sqrt_ { static double of(double v, double) { return std::sqrt(v); } };
struct Sin_ { static double of(double v, double) { return std::sin(v); } };
struct Cos_ { static double of(double v, double) { return std::cos(v); } };
struct Tg_ { static double of(double v, double) { return std::sin(v) / std::cos(v); } };
struct Ctg_ { static double of(double v, double) { return std::cos(v) / std::sin(v); } };
struct Sign_ { static double of(double v, double) { return v > 0 ? 1.0 : v < 0 ? -1.0 : v; } };
struct Ln_ { static double of(double v, double) { return std::log(v); } };
struct Exp_ { static double of(double v, double) { return std::exp(v); } };
struct Sinh_ { static double of(double v, double) { return std::sinh(v); } };
struct Cosh_ { static double of(double v, double) { return std::cosh(v); } };
struct Tanh_ { static double of(double v, double) { return std::tanh(v); } };
struct Asin_ { static double of(double v, double) { return std::asin(v); } };
struct Acos_ { static double of(double v, double) { return std::acos(v); } };
struct Atan_ { static double of(double v, double) { return std::atan(v); } };
struct Erf_ { static double of(double v, double) { return std::erf(v); } };
struct Erfc_ { static double of(double v, double) { return std::erfc(v); } };
struct Add_ { static double of(double l, double r) { return l + r; } };
struct Sub_ { static double of(double l, double r) { return l - r; } };
struct Mul_ { static double of(double l, double r) { return l * r; } };
struct Div_ { static double of(double l, double r) { return l / r; } };
struct Pow_ { static double of(double l, double r) { return std::pow(l, r); } };

template <typename Op>
inline __attribute__((always_inline)) void run(double* __restrict out, const double* __restrict l, const double* __restrict r, unsigned n) {
    for (unsigned j = 0; j < n; ++j) out[j] = Op::of(l[j], r[j]);
}

// pow(v, 2) as the library computes it, mostly without calling it. v*v is
// the square correctly rounded; the library's pow is not always (it differs
// on about 1 input in 2300, all of them squares that lie almost halfway
// between two doubles), but its error is below 0.52 ulp. So wherever the
// exact square lies within 0.45 ulp of p = v*v, no other double is within
// pow's error of it and pow returns p; only the other inputs (about a tenth,
// and every edge value: zero, infinities, NaN, tiny and huge ones) call pow.
inline __attribute__((always_inline)) void square(double* __restrict out,
                                                  const double* __restrict l,
                                                  const double* __restrict two, unsigned n) {
    double callPow[Tape::block];
    for (unsigned j = 0; j < n; ++j) {
        double v = l[j], p = v * v;
        // Dekker's product: hi + lo = v with 26-bit halves, so every product
        // below is exact and err = v*v - p exactly, as long as |v| stays in
        // [2^-400, 2^400], where nothing overflows or leaves the normal range.
        double c = 134217729.0 * v, hi = c - (c - v), lo = v - hi;
        double err = ((hi * hi - p) + 2 * hi * lo) + lo * lo;
        double a = std::fabs(v);
        // p + err/0.9 rounds back to p exactly when |err| <= 0.45 ulp(p)
        // (below a power of two, where the spacing halves, when |err| <=
        // 0.225 ulp(p), which is 0.45 of the spacing there).
        bool plain = (a >= 0x1p-400) & (a <= 0x1p400) & (p + err * (1 / 0.9) == p);
        out[j] = p;
        callPow[j] = plain ? 0.0 : 1.0;
    }
    for (unsigned j = 0; j < n; ++j)
        if (callPow[j] != 0) out[j] = std::pow(l[j], two[j]);
}

double fold(Tape::Kind kind, double l, double r) {
    switch (kind) {
    case Tape::kNeg: return Neg::of(l, r);
    case Tape::kAbs: return Abs::of(l, r);
    case Tape::kSqrt: return Sqrt_::of(l, r);
    case Tape::kSin: return Sin_::of(l, r);
    case Tape::kCos: return Cos_::of(l, r);
    case Tape::kTg: return Tg_::of(l, r);
    case Tape::kCtg: return Ctg_::of(l, r);
    case Tape::kLn: return Ln_::of(l, r);
    case Tape::kSign: return Sign_::of(l, r);
    case Tape::kExp: return Exp_::of(l, r);
    case Tape::kSinh: return Sinh_::of(l, r);
    case Tape::kCosh: return Cosh_::of(l, r);
    case Tape::kTanh: return Tanh_::of(l, r);
    case Tape::kAsin: return Asin_::of(l, r);
    case Tape::kAcos: return Acos_::of(l, r);
    case Tape::kAtan: return Atan_::of(l, r);
    case Tape::kErf: return Erf_::of(l, r);
    case Tape::kErfc: return Erfc_::of(l, r);
    case Tape::kAdd: return Add_::of(l, r);
    case Tape::kSub: return Sub_::of(l, r);
    case Tape::kMul: return Mul_::of(l, r);
    case Tape::kDiv: return Div_::of(l, r);
    default: return Pow_::of(l, r);
    }
}

const std::type_info* const nodeTypes[] = {
    &typeid(Const), &typeid(Var), &typeid(Negate), &typeid(Abst), &typeid(Sqrt), &typeid(Sin),
    &typeid(Cos),   &typeid(Tg),  &typeid(Ctg),    &typeid(Ln),   &typeid(Exp),  &typeid(Add),
    &typeid(Sub),   &typeid(Mult), &typeid(Divide), &typeid(Power),
};

Tape::Kind kindOf(const Func& f) {
    const std::type_info& t = typeid(f);
    // The same type has the same type_info object within one program; the
    // comparison by name is only a fallback.
    for (int k = 0; k < Tape::kOpaque; ++k)
        if (&t == nodeTypes[k]) return static_cast<Tape::Kind>(k);
    for (int k = 0; k < Tape::kOpaque; ++k)
        if (t == *nodeTypes[k]) return static_cast<Tape::Kind>(k);
    if (t == typeid(Input)) return Tape::kInput;
    if (t == typeid(Sign)) return Tape::kSign;
    const std::pair<const std::type_info*, Tape::Kind> more[] = {
        {&typeid(Sinh), Tape::kSinh}, {&typeid(Cosh), Tape::kCosh}, {&typeid(Tanh), Tape::kTanh},
        {&typeid(Asin), Tape::kAsin}, {&typeid(Acos), Tape::kAcos}, {&typeid(Atan), Tape::kAtan},
        {&typeid(Erf), Tape::kErf},   {&typeid(Erfc), Tape::kErfc},
    };
    for (const auto& [type, kind] : more)
        if (t == *type) return kind;
    return Tape::kOpaque;
}

bool isUnary(Tape::Kind k) {
    return (k >= Tape::kNeg && k <= Tape::kExp) || (k >= Tape::kSign && k <= Tape::kErfc);
}
bool isBinary(Tape::Kind k) { return k >= Tape::kAdd && k <= Tape::kPow; }

} // namespace

size_t Tape::SlotMap::indexOf(const Key& k) const {
    uint64_t h = (k.a * 0x9E3779B97F4A7C15ull) ^ (k.b * 0xC2B2AE3D27D4EB4Full) ^ (k.c << 56);
    size_t mask = table.size() - 1;
    size_t i = (h ^ (h >> 29)) & mask;
    while (table[i].slot >= 0 && !(table[i].key == k)) i = (i + 1) & mask;
    return i;
}

int Tape::SlotMap::find(const Key& k) const { return table[indexOf(k)].slot; }

void Tape::SlotMap::insert(const Key& k, int slot) {
    if (2 * (used + 1) > table.size()) {
        std::vector<Entry> old(2 * table.size());
        old.swap(table);
        used = 0;
        for (const Entry& e : old)
            if (e.slot >= 0) insert(e.key, e.slot);
    }
    table[indexOf(k)] = {k, slot};
    ++used;
}

int Tape::newSlot(bool isConst, double value) {
    int slot = static_cast<int>(constant.size());
    constant.push_back(isConst);
    constValue.push_back(value);
    storage.reset();
    return slot;
}

int Tape::intern(Kind kind, Func* node, int left, int right) {
    if (kind == kOpaque) {
        int slot = newSlot(false, 0);
        program.push_back({kind, slot, -1, -1, node});
        return slot;
    }
    if (kind == kVar) {
        if (varSlot < 0) varSlot = newSlot(false, 0);
        return varSlot;
    }
    if (kind == kInput) {
        int index = static_cast<Input*>(node)->index;
        for (auto& [i, slot] : inputSlots)
            if (i == index) return slot;
        int slot = newSlot(false, 0);
        inputSlots.push_back({index, slot});
        return slot;
    }
    double value = 0;
    bool folds = false;
    if (kind == kConst) {
        value = static_cast<Const*>(node)->v;
        folds = true;
    } else if (constant[left] && (right < 0 || constant[right])) {
        value = fold(kind, constValue[left], right < 0 ? 0 : constValue[right]);
        folds = true;
    }
    if (kind == kPow && !folds && constant[right] && bitsOf(constValue[right]) == bitsOf(2.0))
        kind = kSquare;
    Key key = folds ? Key{bitsOf(value), 0, kConst} : Key{uint64_t(left), uint64_t(right + 1), kind};
    int found = slotOfShape.find(key);
    if (found >= 0) return found;
    int slot = newSlot(folds, value);
    if (!folds) program.push_back({kind, slot, left, right, nullptr});
    slotOfShape.insert(key, slot);
    return slot;
}

int Tape::add(Func* root) {
    auto keyOf = [](Func* f) { return Key{reinterpret_cast<uintptr_t>(f), 0, 0}; };
    // Post-order without recursion: a node is interned once its operands are.
    std::vector<Func*> pending{root};
    while (!pending.empty()) {
        Func* f = pending.back();
        if (slotOfNode.find(keyOf(f)) >= 0) {
            pending.pop_back();
            continue;
        }
        Kind kind = kindOf(*f);
        Func* operands[2] = {nullptr, nullptr};
        if (isUnary(kind)) operands[0] = static_cast<Unary*>(f)->f;
        if (isBinary(kind)) {
            operands[0] = static_cast<Binary*>(f)->left;
            operands[1] = static_cast<Binary*>(f)->right;
        }
        int slots[2] = {-1, -1};
        bool ready = true;
        for (int k = 0; k < 2; ++k) {
            if (!operands[k]) continue;
            slots[k] = slotOfNode.find(keyOf(operands[k]));
            if (slots[k] < 0) {
                pending.push_back(operands[k]);
                ready = false;
            }
        }
        if (!ready) continue;
        pending.pop_back();
        slotOfNode.insert(keyOf(f), intern(kind, f, slots[0], slots[1]));
    }
    return slotOfNode.find(keyOf(root));
}

// Where the compiler can, the loops are also built for AVX2 and the better
// one is chosen at load time: twice the lanes, the same IEEE operations (no
// FMA), so the same bits.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define BVP_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define BVP_CLONES
#endif

BVP_CLONES
void Tape::evaluateStep(unsigned k, const double* xs, unsigned n, int buffer,
                        const double* const* inputs) {
    size_t slots = constant.size();
    if (!storage) {
        storage.reset(new double[2 * slots * block]);
        for (size_t copy = 0; copy < 2; ++copy)
            for (size_t slot = 0; slot < slots; ++slot)
                if (constant[slot])
                    std::fill_n(&storage[(copy * slots + slot) * block], block, constValue[slot]);
    }
    double* base = &storage[buffer * slots * block];
    if (k == 0) {
        if (varSlot >= 0) std::memcpy(base + size_t(varSlot) * block, xs, n * sizeof(double));
        for (auto& [index, slot] : inputSlots) {
            double* to = base + size_t(slot) * block;
            if (inputs) std::memcpy(to, inputs[index], n * sizeof(double));
            else std::fill_n(to, n, NAN);
        }
        return;
    }
    const Instruction& in = program[k - 1];
    double* out = base + size_t(in.out) * block;
    const double* l = in.left >= 0 ? base + size_t(in.left) * block : nullptr;
    // Unary kernels read their unused right operand from the left one.
    const double* r = in.right >= 0 ? base + size_t(in.right) * block : l;
    switch (in.kind) {
    case kNeg: run<Neg>(out, l, r, n); break;
    case kAbs: run<Abs>(out, l, r, n); break;
    case kSqrt: run<Sqrt_>(out, l, r, n); break;
    case kSin: run<Sin_>(out, l, r, n); break;
    case kCos: run<Cos_>(out, l, r, n); break;
    case kTg: run<Tg_>(out, l, r, n); break;
    case kCtg: run<Ctg_>(out, l, r, n); break;
    case kLn: run<Ln_>(out, l, r, n); break;
    case kExp: run<Exp_>(out, l, r, n); break;
    case kAdd: run<Add_>(out, l, r, n); break;
    case kSub: run<Sub_>(out, l, r, n); break;
    case kMul: run<Mul_>(out, l, r, n); break;
    case kDiv: run<Div_>(out, l, r, n); break;
    case kPow: run<Pow_>(out, l, r, n); break;
    case kSquare: square(out, l, r, n); break;
    case kSign: run<Sign_>(out, l, r, n); break;
    case kSinh: run<Sinh_>(out, l, r, n); break;
    case kCosh: run<Cosh_>(out, l, r, n); break;
    case kTanh: run<Tanh_>(out, l, r, n); break;
    case kAsin: run<Asin_>(out, l, r, n); break;
    case kAcos: run<Acos_>(out, l, r, n); break;
    case kAtan: run<Atan_>(out, l, r, n); break;
    case kErf: run<Erf_>(out, l, r, n); break;
    case kErfc: run<Erfc_>(out, l, r, n); break;
    default:
        for (unsigned j = 0; j < n; ++j) out[j] = in.node->calc(xs[j]);
    }
}

size_t nodesIn(const std::vector<Func*>& roots) {
    std::vector<Func*> pending(roots.begin(), roots.end());
    std::unordered_map<Func*, bool> seen;
    while (!pending.empty()) {
        Func* f = pending.back();
        pending.pop_back();
        if (!f || !seen.emplace(f, true).second) continue;
        if (auto u = dynamic_cast<Unary*>(f)) pending.push_back(u->f);
        if (auto b = dynamic_cast<Binary*>(f)) {
            pending.push_back(b->left);
            pending.push_back(b->right);
        }
    }
    return seen.size();
}

bool isShallow(Func* root, unsigned limit, unsigned budget) {
    std::vector<std::pair<Func*, unsigned>> pending;
    pending.reserve(64);
    pending.push_back({root, 1});
    unsigned visits = 0;
    while (!pending.empty()) {
        auto [f, d] = pending.back();
        pending.pop_back();
        if (d > limit || ++visits > budget) return false;
        // By the kinds the tape knows, which is cheaper than casting.
        Tape::Kind kind = kindOf(*f);
        if (kind == Tape::kOpaque) return false;
        if (isUnary(kind)) pending.push_back({static_cast<Unary*>(f)->f, d + 1});
        if (isBinary(kind)) {
            pending.push_back({static_cast<Binary*>(f)->left, d + 1});
            pending.push_back({static_cast<Binary*>(f)->right, d + 1});
        }
    }
    return true;
}

} // namespace bvp::detail
