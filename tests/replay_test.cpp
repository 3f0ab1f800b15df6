// Replays the fuzz corpus (the hostile classes of input) and every input
// that ever broke an invariant through the same checks as the fuzzers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "func.h"
#include "harness.h"
#include "run.h"

using namespace bvp;

namespace {

namespace fs = std::filesystem;

std::vector<std::string> inputsIn(const std::string& kind) {
    std::vector<std::string> files;
    for (const char* dir : {"fuzz/corpus/", "fuzz/regressions/"}) {
        fs::path p = fs::path(BVP_SOURCE_DIR) / dir / kind;
        if (!fs::exists(p)) continue;
        for (const auto& e : fs::directory_iterator(p))
            if (e.is_regular_file() && e.path().filename() != ".keep") files.push_back(e.path());
    }
    return files;
}

void replay(const std::string& kind, void (*check)(const uint8_t*, size_t), size_t atLeast) {
    auto files = inputsIn(kind);
    EXPECT_GE(files.size(), atLeast);
    for (const auto& f : files) {
        SCOPED_TRACE(f);
        std::string data = slurp(f);
        check(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    }
}

TEST(Replay, FormulaInputs) { replay("formula", checkFormula, 20); }

// A fuzzer runs one input after another in one process; the nodes of each
// must not pile up (10 000 runs of the longest flat chain made 2 GB).
TEST(Replay, EachInputsNodesAreReleased) {
    std::string chain = slurp((fs::path(BVP_SOURCE_DIR) / "fuzz/corpus/formula/flat-chain-limit").string());
    ASSERT_FALSE(chain.empty());
    // Whatever an input makes outside its own arena lands in this one.
    Formulas outer;
    Formulas::Scope scope(outer);
    for (int k = 0; k < 50; ++k) {
        checkFormula(reinterpret_cast<const uint8_t*>(chain.data()), chain.size());
        ASSERT_EQ(outer.bytes(), 0u);
    }
    std::string cli = std::string("-d") + std::string(1, '\0') + chain;
    checkCommandLine(reinterpret_cast<const uint8_t*>(cli.data()), cli.size());
    EXPECT_EQ(outer.bytes(), 0u);
}
TEST(Replay, CommandLineInputs) { replay("cli", checkCommandLine, 10); }

// Runs stay within 4000 points, but a smaller limit that an input gives is
// kept, so that the paths of a mesh never estimated are reached.
TEST(Replay, SmallMaxPointsReachTheProgram) {
    const struct {
        std::vector<std::string> args;
        std::string used;
    } cases[] = {
        {{"--mesh", "adaptive"}, "4000"},
        {{"--mesh", "adaptive", "--estimate", "--max-points", "40"}, "40"},
        {{"--max-points=100", "--tol", "1e-9"}, "100"},
        {{"--max-p", "0"}, "0"},
        {{"--max-points", "40", "--max-points", "9000"}, "4000"},
        {{"--max-points", "4001"}, "4000"},
        {{"--max-points", "-5"}, "4000"},
        {{"--max-points"}, "4000"},
        {{"--m", "40"}, "4000"},
        {{"--", "--max-points", "40"}, "4000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(maxPointsFor(c.args), c.used);
    }
}

} // namespace
