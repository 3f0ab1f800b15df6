/*
 * Looks formula lists up by pointer and order, compiling a tape on a miss.
 */
#include "compiled.h"

namespace bvp::detail {

FormulaSet& Compiled::of(const std::vector<Func*>& formulas) {
    for (const auto& s : sets)
        if (s->formulas == formulas) return *s;
    auto set = std::make_unique<FormulaSet>();
    set->formulas = formulas;
    for (Func* f : formulas) set->slots.push_back(set->tape.add(f));
    // Held by pointer, so references returned earlier survive the vector's growth.
    sets.push_back(std::move(set));
    return *sets.back();
}

} // namespace bvp::detail
