// Replays the fuzz corpus (the hostile classes of input) and every input
// that ever broke an invariant through the same checks as the fuzzers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"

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

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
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
TEST(Replay, CommandLineInputs) { replay("cli", checkCommandLine, 10); }

} // namespace
