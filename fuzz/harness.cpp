#include "harness.h"

#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app.h"
#include "parser.h"
#include "tape.h"

using namespace bvp;
using namespace bvp::cli;

namespace {

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Catches what the code under test writes to stderr.
class Capture {
public:
    explicit Capture(FILE*& stream) : stream(stream), saved(stream) {
        stream = open_memstream(&buf, &len);
    }
    std::string text() {
        std::fclose(stream);
        stream = saved;
        std::string s(buf, len);
        std::free(buf);
        buf = nullptr;
        return s;
    }
    ~Capture() {
        if (buf || stream != saved) text();
    }

private:
    FILE*& stream;
    FILE* saved;
    char* buf = nullptr;
    size_t len = 0;
};

bool safeForTerminal(const std::string& s) {
    for (char c : s)
        if (c != '\n' && (c < ' ' || c > '~')) return false;
    return true;
}

uint64_t bitsOf(double v) {
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

} // namespace

namespace {
// A fuzzer runs millions of inputs in one process: each input's nodes go
// with its own arena when its check is done.
struct OwnNodes {
    Formulas formulas;
    Formulas::Scope scope{formulas};
};
} // namespace

void checkFormula(const uint8_t* data, size_t size) {
    OwnNodes nodes;
    std::string text(reinterpret_cast<const char*>(data), size);
    Func* f = nullptr;
    bool failed = false;
    std::string msg, line;
    uint32_t position = 0;
    Capture err(stderr);
    Parser parser;
    try {
        f = parser.parse(text);
    } catch (const parseException& e) {
        failed = true;
        msg = e.msg;
        position = e.position;
        line = e.line();
    }
    require(err.text().empty(), "parsing prints nothing");
    if (failed) {
        require(position <= text.size(), "the error position lies within the text");
        require(line == msg + " at " + std::to_string(position) + "\n", "the record's line is its message and position");
        require(safeForTerminal(line), "the diagnostic shows no control bytes");
        return;
    }
    require(parser.parsePosition == text.size() && parser.bracketsLevel == 0, "a parse consumes the whole text");
    const double xs[] = {0, -0.0, 1, -1.5, 0.25, 3, 1e300, -1e-300, NAN, INFINITY};
    const unsigned n = sizeof xs / sizeof xs[0];
    detail::Tape tape;
    int slot = tape.add(f);
    tape.evaluate(xs, n);
    for (unsigned j = 0; j < n; ++j) {
        double want = f->calc(xs[j]), got = tape.values(slot)[j];
        require(bitsOf(want) == bitsOf(got) || (std::isnan(want) && std::isnan(got)),
                "the fast path gives calc's bits");
    }
}

std::string maxPointsFor(const std::vector<std::string>& args) {
    const std::string option = "--max-points", most = "4000";
    std::string given;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--") break;
        size_t equals = args[i].find('=');
        std::string name = args[i].substr(0, equals);
        // "--m" is also --mesh's: not a prefix of one option.
        if (name.size() < 4 || option.compare(0, name.size(), name) != 0) continue;
        if (equals != std::string::npos) given = args[i].substr(equals + 1);
        else if (i + 1 < args.size()) given = args[++i];
    }
    if (given.empty() || given.size() > 4 || given.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(given) > std::stoul(most))
        return most;
    return given;
}

void checkCommandLine(const uint8_t* data, size_t size) {
    OwnNodes nodes;
    std::vector<std::string> args;
    const char* p = reinterpret_cast<const char*>(data);
    const char* end = p + size;
    while (p < end) {
        const char* nul = static_cast<const char*>(std::memchr(p, '\0', end - p));
        if (!nul) nul = end;
        args.emplace_back(p, nul);
        p = nul + 1;
    }
    // The fuzzer must not write files wherever its inputs say: the value of
    // --output or --plot (or a prefix of them) names one of three files in
    // a scratch folder instead, chosen by the value, so that two names for
    // one file come up too.
    struct Scratch {
        std::string path;
        Scratch() {
            char name[] = "/tmp/bvp_fuzz_XXXXXX";
            const char* made = mkdtemp(name);
            require(made != nullptr, "a scratch folder");
            path = made;
        }
        ~Scratch() { rmdir(path.c_str()); }
    };
    static const Scratch folder;
    const std::string& scratch = folder.path;
    bool writes = false;
    for (size_t i = 0; i < args.size(); ++i) {
        size_t equals = args[i].find('=');
        std::string name = args[i].substr(0, equals);
        bool names = false;
        for (const char* option : {"--output", "--plot"})
            names = names || (name.size() >= 3 && std::string(option).compare(0, name.size(), name) == 0);
        if (!names || (equals == std::string::npos && i + 1 == args.size())) continue;
        std::string given = equals != std::string::npos ? args[i].substr(equals + 1) : args[i + 1];
        size_t hash = std::hash<std::string>()(given);
        std::string file = scratch + "/" + (hash % 3 == 0 ? "a" : hash % 3 == 1 ? "b" : "a.svg");
        if (equals != std::string::npos) args[i] = name + "=" + file;
        else args[++i] = file;
        writes = true;
    }
    // Keeps every run small; as the last option it overrides any other.
    std::string most = maxPointsFor(args);
    args.push_back("--max-points");
    args.push_back(most);

    static FILE* devNull = std::fopen("/dev/null", "w");
    FILE* savedOut = stdout;
    stdout = devNull;
    Capture err(stderr);
    int status = bvpMain(args);
    std::fflush(stdout);
    stdout = savedOut;
    std::string diagnostics = err.text();
    require(status >= 0 && status <= 7, "a documented exit status");
    require(safeForTerminal(diagnostics), "standard error shows no control bytes");
    require(status == 0 || !diagnostics.empty(), "a failure says why");
    if (writes) {
        // No temporary is left behind, a run that failed before writing
        // leaves no file, and the folder is emptied for the next input.
        unsigned files = 0;
        if (DIR* d = opendir(scratch.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string entry = e->d_name;
                if (entry == "." || entry == "..") continue;
                require(entry[0] != '.', "no temporary file is left behind");
                ++files;
                unlink((scratch + "/" + entry).c_str());
            }
            closedir(d);
        }
        // A run that printed a solution writes its files whatever its
        // status (a tolerance not met, values or an exact solution not
        // finite); one that fails before printing (a formula or usage
        // error, Newton's method failing) leaves none.
        require(files == 0 || status == 0 || status == 3 || status == 4 || status == 5 || status == 7,
                "a run that fails before printing leaves no file");
    }
}
