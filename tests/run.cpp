/*
 * Runs the bvp binary as a child process for the tests and turns what it leaves behind into values
 * they can compare. Output travels through temporary files: the child writes them, the parent
 * waits for it to end, reads them back and deletes them. The text can then be matched whole
 * against an expected run or scanned for the figures in its report. The same argument list can
 * also be solved in-process through the library, which gives numbers free of the rounding of
 * printed text.
 */
#include "run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "cli.h"


namespace {

// mkstemp creates the file, so the name is already taken when the child opens it later by path,
// without O_CREAT.
std::string tempFile() {
    char name[] = "/tmp/bvp_test_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    return name;
}

} // namespace

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

Outcome runBvp(const std::vector<std::string>& args, const std::string& shell) {
    std::vector<std::string> argv;
    if (!shell.empty()) {
        // With sh -c, the word after the script becomes $0 and the rest "$@", so the arguments are
        // never parsed as shell text. The exec keeps the process, and with it limits such as
        // ulimit.
        argv = {"/bin/sh", "-c", shell + "; exec \"$0\" \"$@\"", BVP_BINARY};
    } else {
        argv = {BVP_BINARY};
    }
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers reach into argv's strings, so argv must not change from here until execv.
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    std::string outPath = tempFile(), errPath = tempFile();
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_TRUNC);
        int err = open(errPath.c_str(), O_WRONLY | O_TRUNC);
        // 126 marks a redirection that failed and 127 a failed exec. _exit skips the exit handlers
        // and stdio buffers copied from the test process.
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {}
    Outcome r{slurp(outPath), slurp(errPath), 0};
    // A child killed by SIGSEGV (11) gives 139.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return r;
}

bvp::Result solveLike(const std::vector<std::string>& args) {
    bvp::cli::Options o = bvp::cli::parseOptions(args);
    // Parsing alone does not reject these cases, so they are refused before a Problem is built.
    if (!o.missing.empty() || o.system() || o.eig || o.continueGiven)
        throw std::invalid_argument("solveLike: a scalar problem without --continue, with both ends");
    bvp::Params params;
    for (const auto& q : o.params) params.push_back({q.name, q.value});
    const std::string exact = o.exactGiven ? o.exact : "";
    bvp::Problem p = o.fGiven ? bvp::nonlinearProblem(o.f, o.lb, o.rb, o.left, o.right, o.guessGiven ? o.guess : "",
                                                      exact, params)
                              : bvp::linearProblem(o.a, o.b, o.c, o.d, o.lb, o.rb, o.left, o.right, exact, params);
    return bvp::solve(p, bvp::cli::settingsOf(o));
}

Figures readReport(const std::string& err) {
    Figures r;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        std::string line = err.substr(start, end - start);
        start = end == std::string::npos ? err.size() : end + 1;
        double a, b;
        unsigned n;
        if (std::sscanf(line.c_str(), "bvp: estimated error at most %lf (observed order %lf)", &a, &b) == 2) {
            r.estimate = a;
            r.order = b;
        } else if (std::sscanf(line.c_str(), "bvp: true error at most %lf", &a) == 1) {
            // The finds come first because npos must not be added to the pointer. "bvp: --tol 1e-4
            // met with 319 points: estimated error 2e-5" gives 319 and 2e-5.
            r.trueError = a;
        } else if (line.compare(0, 7, "bvp: --") == 0 && line.find(" met with ") != std::string::npos &&
                   std::sscanf(line.c_str() + line.find(" met with "), " met with %u points", &n) == 1 &&
                   line.find("estimated error ") != std::string::npos &&
                   std::sscanf(line.c_str() + line.find("estimated error "), "estimated error %lf", &a) == 1) {
            // "--tol E met with N points: estimated error ...", with --rtol,
            // both, or an adaptive mesh between the points and the estimate.
            r.tolPoints = n;
            r.tolEstimate = a;
        }
    }
    return r;
}


void expectRun(const Expected& e) {
    std::string args;
    for (auto& a : e.args) args += " [" + a.substr(0, 40) + "]";
    SCOPED_TRACE("bvp" + args);
    Outcome r = runBvp(e.args);
    if (e.out != "*") {
        EXPECT_EQ(r.out, e.out);
    }
    // A lone "*" accepts any standard error, since the empty remainder is found everywhere.
    if (!e.err.empty() && e.err[0] == '*') {
        EXPECT_NE(r.err.find(e.err.substr(1)), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.err, e.err);
    }
    EXPECT_EQ(r.status, e.status);
}

std::vector<std::string> withBuiltIn(std::vector<std::string> args) {
    auto has = [&](std::initializer_list<const char*> names) {
        for (const std::string& a : args)
            for (const char* n : names)
                if (a == n || a.rfind(std::string(n) + "=", 0) == 0) return true;
        return false;
    };
    // Decided before anything is appended. For {"-a", "x", "--lb=0"} this adds b, c, d, --rb,
    // --lvalue and --rvalue; with -f and no coefficient, only the missing interval and end options
    // are added.
    bool linear = has({"-a", "-b", "-c", "-d"});
    if (linear && !has({"-b"})) args.insert(args.end(), {"-b", "-2/(1+2*x)"});
    if (linear && !has({"-c"})) args.insert(args.end(), {"-c", "-12/(1+2*x)^2"});
    if (linear && !has({"-d"})) args.insert(args.end(), {"-d", "(1+3*x)/(1+2*x)**2"});
    if (!has({"--lb"})) args.insert(args.end(), {"--lb", "2"});
    if (!has({"--rb"})) args.insert(args.end(), {"--rb", "6"});
    if (!has({"--lvalue", "--lslope", "--lrobin"})) args.insert(args.end(), {"--lvalue", "4"});
    if (!has({"--rvalue", "--rslope", "--rrobin"})) args.insert(args.end(), {"--rvalue", "8"});
    return args;
}
