/*
 * Feeds each fuzzer input to checkFormula, which aborts on broken invariants.
 */
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkFormula(data, size);
    return 0;
}
