// What bvp writes: the formats, files that appear whole or not at all, the
// picture, and the friendlier command line, through the real binary.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "accuracy.h"
#include "cli.h"
#include "output.h"
#include "parser.h"
#include "plot.h"
#include "run.h"

using namespace bvp;
using namespace bvp::cli;

namespace {

void spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A folder of its own for each test that writes files.
struct Folder {
    std::string path;
    Folder() {
        char name[] = "/tmp/bvp_out_XXXXXX";
        path = mkdtemp(name);
    }
    ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string& file) const { return path + "/" + file; }
    size_t entries() const {
        size_t n = 0;
        std::string listing = path + "/listing";
        std::system(("ls -A '" + path + "' > '" + listing + "'").c_str());
        std::ifstream in(listing);
        for (std::string line; std::getline(in, line);) n += line != "listing";
        std::remove(listing.c_str());
        return n;
    }
};


TEST(Formats, CsvAndJson) {
    Outcome csv = runBvp({"--format", "csv", "--points", "1", "--digits", "2", "--estimate"});
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out, "x,y,estimate\r\n2,4.00,0.000e+00\r\n4,4.04,7.521e-02\r\n6,8.00,0.000e+00\r\n");
    Outcome json = runBvp({"--format", "json", "--points", "1", "--exact", "x"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out,
              "{\n  \"problem\": {\"a\": \"1\", \"b\": \"-2/(1+2*x)\", \"c\": \"-12/(1+2*x)^2\", \"d\": "
              "\"(1+3*x)/(1+2*x)**2\", \"lb\": 2, \"rb\": 6, \"left\": {\"value\": 4}, \"right\": {\"value\": 8}, "
              "\"points\": 1, \"order\": 2, \"mesh\": \"uniform\"},\n"
              "  \"x\": [2, 4, 6],\n  \"y\": [4, 4.038095238095238, 8],\n  \"error\": [2, 0.03809523809523796, 2],\n"
              "  \"figures\": {\"estimated_error\": null, \"observed_order\": null, \"true_error\": 2}\n}\n");
    // --table and --format table are one thing.
    EXPECT_EQ(runBvp({"--format", "table"}).out, runBvp({"--table"}).out);
    Outcome bad = runBvp({"--format", "xml"});
    EXPECT_EQ(bad.err, "bvp: --format: 'xml' is not line, table, csv or json\n" + hint);
    EXPECT_EQ(bad.status, 2);
}

// What a writer prints for these values, through a memory stream.
template <class Write>
std::string written(Write write, const Results& r) {
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* f = open_memstream(&buf, &len);
    write(f, r);
    std::fclose(f);
    std::string text(buf, len);
    std::free(buf);
    return text;
}

// Node x as the decimal the user would write where the node is one: 0.3,
// not the 0.30000000000000004 that 3*h rounds to, so that awk '$1 == 0.3'
// finds its row; the shortest text of the double where it is none.
TEST(Formats, NodesAreTheDecimalsTheUserWouldWrite) {
    struct Case {
        const char *lb, *rb, *points;
        std::string xs;  // the x column, rows joined by blanks
    } cases[] = {
        {"0", "1", "9", "0 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 1"},
        {"-0.3", "0.9", "11", "-0.3 -0.2 -0.1 0 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9"},
        {"1", "0", "4", "1 0.8 0.6 0.4 0.2 0"},
        {"2e3", "2.0001e3", "3", "2000 2000.025 2000.05 2000.075 2000.1"},
        // A third of 0.3 is one: h = 0.09999999999999999.
        {"0", "0.3", "2", "0 0.1 0.2 0.3"},
        // A third is no decimal.
        {"0", "1", "2", "0 0.3333333333333333 0.6666666666666666 1"},
        // The nodes of [1e-300, 1] are no short decimals: 0.3 is not one.
        {"1e-300", "1", "9",
         "1e-300 0.1 0.2 0.30000000000000004 0.4 0.5 0.6000000000000001 0.7000000000000001 0.8 0.9 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lb) + " " + c.rb + " " + c.points);
        Outcome r = runBvp({"--lb", c.lb, "--rb", c.rb, "--points", c.points, "--format", "csv", "-b", "0", "-c", "0",
                            "-d", "0", "--lvalue", "4", "--rvalue", "8"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string xs;
        for (size_t at = r.out.find("\r\n") + 2; at < r.out.size(); at = r.out.find("\r\n", at) + 2)
            xs += (xs.empty() ? "" : " ") + r.out.substr(at, r.out.find(',', at) - at);
        EXPECT_EQ(xs, c.xs);
        // JSON's x array is the same column.
        Outcome json = runBvp({"--lb", c.lb, "--rb", c.rb, "--points", c.points, "--format", "json", "-b", "0",
                               "-c", "0", "-d", "0", "--lvalue", "4", "--rvalue", "8"});
        std::string joined = xs;
        for (size_t k = 0; (k = joined.find(' ', k)) != std::string::npos; k += 2) joined.replace(k, 1, ", ");
        EXPECT_NE(json.out.find("\"x\": [" + joined + "]"), std::string::npos) << json.out;
    }
}

// After --tol a few points can become thousands of values: past 1000 the
// line gives way to the table, unless the line was asked for by name.
TEST(Formats, TheLineGivesWayToTheTablePastAThousandValues) {
    // n values of --at spread over the built-in interval.
    auto at = [](int n) {
        std::string xs;
        for (int i = 0; i < n; ++i) xs += (i > 0 ? "," : "") + std::to_string(2 + 4.0 * i / n);
        return xs;
    };
    struct Case {
        std::vector<std::string> args;
        bool table;
        size_t lines;
    } cases[] = {
        {{"--points", "498", "--tol", "0.1"}, false, 1},  // 997 points met: 999 values
        {{"--points", "499", "--tol", "0.1"}, true, 1 + 1001},
        {{"--points", "499", "--tol", "0.1", "--format", "line"}, false, 1},
        {{"--points", "499", "--tol", "0.1", "--format", "LINE"}, false, 1},
        {{"--points", "499", "--rtol", "0.1"}, true, 1 + 1001},
        {{"--tol", "0.1", "--at", at(1000)}, false, 1},
        {{"--tol", "0.1", "--at", at(1001)}, true, 1 + 1001},
        // Without refining, the line is what was asked for.
        {{"--points", "9999"}, false, 1},
    };
    for (const Case& c : cases) {
        std::string args;
        for (const auto& a : c.args) args += " " + a.substr(0, 40);
        SCOPED_TRACE(args);
        Outcome r = runBvp(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.compare(0, 2, "# ") == 0, c.table);
        EXPECT_EQ(static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n')), c.lines);
    }
}

// A NaN's sign bit depends on how it was made (0/0 at run time, or a
// constant the compiler folded), so the same run would differ between
// builds if it were printed.
TEST(Formats, NanIsNanWhateverItsSign) {
    Options o;
    Problem p{node<Const>(1), node<Const>(0), node<Const>(0), node<Const>(0), 0, 1, EndCondition::value(0),
              EndCondition::value(1)};
    Values v;
    v.mesh = Mesh(0, 1, 0);
    v.own = {std::copysign(NAN, -1.0), std::copysign(NAN, 1.0)};
    Results r{o, p, v, 2};
    EXPECT_EQ(written(writeLine, r), "nan, nan\n");
    EXPECT_EQ(written(writeCsv, r), "x,y\r\n0,nan\r\n1,nan\r\n");
    o.digitsGiven = true;
    EXPECT_EQ(written(writeCsv, r), "x,y\r\n0,nan\r\n1,nan\r\n");
}

// JSON's estimated_error is the estimate that standard error quotes,
// whenever one was made; null when none was.
TEST(Formats, JsonCarriesEveryKnownEstimate) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"--estimate"}, {"--tol", "1e-4"}, {"--mesh", "adaptive"}, {"--tol", "1e-4", "--max-points", "20"},
        {"--rtol", "1e-5", "--order", "4"}};
    for (std::vector<std::string> args : cases) {
        std::string said;
        for (const std::string& a : args) said += a + " ";
        SCOPED_TRACE(said);
        args.insert(args.end(), {"--format", "json"});
        Outcome r = runBvp(args);
        size_t field = r.out.find("\"estimated_error\": ");
        ASSERT_NE(field, std::string::npos) << r.out;
        std::string value = r.out.substr(field + 19, r.out.find(',', field) - field - 19);
        size_t quoted = r.err.rfind("estimated error ");
        if (quoted == std::string::npos) {
            EXPECT_EQ(value, "null") << r.err;
            continue;
        }
        quoted += 16;
        if (r.err.compare(quoted, 8, "at most ") == 0) quoted += 8;
        ASSERT_NE(value, "null") << r.err;
        EXPECT_NEAR(std::stod(value), std::stod(r.err.substr(quoted)), 1e-3 * std::stod(value)) << r.err;
    }
}

// A formula's bytes in JSON: escaped so that the document stays valid.
TEST(Formats, JsonStringsAreEscaped) {
    Outcome r = runBvp({"--format", "json", "--points", "0", "-b", "0 +\tx\n", "-c", "0", "-d", "(1+3*x)/(1+2*x)**2", "--lb", "2", "--rb", "6", "--lvalue", "4", "--rvalue", "8"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"b\": \"0 +\\u0009x\\u000a\""), std::string::npos) << r.out;
}

TEST(Files, OutputAppearsWholeOrNotAtAll) {
    Folder dir;
    std::string file = dir / "out.txt", picture = dir / "p.svg";
    Outcome ok = runBvp({"--output", file});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "");
    EXPECT_EQ(slurp(file), "4.000, 3.470, 3.648, 4.450, 5.886, 8.000\n");
    // A run that prints no solution leaves what was there: a formula
    // error, a usage error, a problem without a unique solution, Newton's
    // method failing.
    const std::vector<std::string> failing[] = {
        {"-b", "1+", "-c", "-12/(1+2*x)^2", "-d", "(1+3*x)/(1+2*x)**2", "--lb", "2", "--rb", "6", "--lvalue", "4", "--rvalue", "8"},
        {"--points", "x"},
        {"-b", "0", "-c", "0", "-d", "1", "--lslope", "0", "--rslope", "1", "--lb", "2", "--rb", "6"},
        {"-f", "-4*exp y", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "0"},
    };
    for (const auto& args : failing) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        spit(file, "as it was\n");
        spit(picture, "as it was\n");
        std::vector<std::string> a = args;
        for (const char* more : {"--output", file.c_str(), "--plot", picture.c_str()}) a.push_back(more);
        Outcome r = runBvp(a);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(slurp(file), "as it was\n");
        EXPECT_EQ(slurp(picture), "as it was\n");
    }
    // A run that prints one, whatever its status, writes it to the file as
    // standard output would have had it, and draws it: values that are
    // not finite (3), a tolerance not met within --max-points or below
    // what rounding allows (4), an exact solution that is not finite (7).
    const std::vector<std::string> printing[] = {
        {"-a", "0", "-b", "0", "-c", "0", "-d", "(1+3*x)/(1+2*x)**2", "--lb", "2", "--rb", "6", "--lvalue", "4", "--rvalue", "8"},
        {"--tol", "1e-12", "--max-points", "100"},
        {"-b", "0", "-c", "1", "-d", "0", "--lb", "0", "--rb", "1.5707963267948966", "--lvalue", "0", "--rvalue",
         "1", "--order", "8", "--tol", "1e-15", "--format", "csv"},
        {"--exact", "ln(x-3)"},
    };
    for (const auto& args : printing) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        Outcome plain = runBvp(args);
        ASSERT_NE(plain.status, 0);
        ASSERT_NE(plain.out, "");
        spit(file, "as it was\n");
        spit(picture, "as it was\n");
        std::vector<std::string> a = args;
        for (const char* more : {"--output", file.c_str(), "--plot", picture.c_str()}) a.push_back(more);
        Outcome r = runBvp(a);
        EXPECT_EQ(r.status, plain.status);
        EXPECT_EQ(r.err, plain.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(slurp(file), plain.out);
        std::string svg = slurp(picture);
        EXPECT_EQ(svg.compare(0, 5, "<?xml"), 0);
        EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    }
    // No temporary file is left behind.
    EXPECT_EQ(dir.entries(), 2u);
}

TEST(Files, AFolderThatCannotBeWrittenIsSaidBeforeSolving) {
    Folder dir;
    Outcome r = runBvp({"--output", dir / "no/such/folder/out.txt", "--points", "100000000"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "bvp: cannot write '" + dir / "no/such/folder/out.txt" + "': No such file or directory\n");
    EXPECT_EQ(r.status, 5);
    Outcome folder = runBvp({"--plot", dir.path});
    EXPECT_EQ(folder.err, "bvp: cannot write '" + dir.path + "': it is a folder\n");
    EXPECT_EQ(folder.status, 5);
    if (geteuid() != 0) {
        std::system(("chmod a-w '" + dir.path + "'").c_str());
        Outcome denied = runBvp({"--plot", dir / "p.svg"});
        EXPECT_EQ(denied.err, "bvp: cannot write '" + dir / "p.svg" + "': Permission denied\n");
        EXPECT_EQ(denied.status, 5);
        std::system(("chmod u+w '" + dir.path + "'").c_str());
    }
}

TEST(Files, FullDiskAndClosedOutputs) {
    struct Case {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"--help"}, "bvp: cannot write the help: No space left on device\n"},
        {{"--version"}, "bvp: cannot write the version: No space left on device\n"},
        {{}, "bvp: cannot write the output: No space left on device\n"},
        {{"--output", "/dev/full"}, "bvp: cannot write the output: No space left on device\n"},
    };
    for (const Case& c : cases) {
        Outcome r = runBvp(c.args, c.args.size() == 2 ? "" : "exec > /dev/full");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 5);
    }
    // The caller's own descriptor is written through.
    Outcome through = runBvp({"--output", "/dev/stdout", "--digits", "1"});
    EXPECT_EQ(through.out, "4.0, 3.5, 3.6, 4.5, 5.9, 8.0\n");
}

// Two names for one file would leave only the picture: refused before
// solving, and what was there stays.
TEST(Files, OneFileIsOneOutput) {
    Folder dir;
    spit(dir / "a.txt", "as it was\n");
    symlink("a.txt", (dir / "soft").c_str());
    link((dir / "a.txt").c_str(), (dir / "hard").c_str());
    symlink("new.txt", (dir / "dangling").c_str());
    struct Case {
        std::string output, plot;
    } cases[] = {{dir / "a.txt", dir / "a.txt"}, {dir / "a.txt", dir / "soft"}, {dir / "hard", dir / "a.txt"},
                 {dir / "a.txt", dir.path + "/./a.txt"}, {dir / "new.txt", dir / "dangling"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output + " " + c.plot);
        Outcome r = runBvp({"--output", c.output, "--plot", c.plot});
        EXPECT_EQ(r.err, "bvp: --output '" + c.output + "' and --plot '" + c.plot +
                             "' are the same file; give each its own\n" + hint);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(slurp(dir / "a.txt"), "as it was\n");
    }
    EXPECT_EQ(dir.entries(), 4u);
    // Devices are written through, each write as it comes.
    EXPECT_EQ(runBvp({"--output", "/dev/null", "--plot", "/dev/null"}).status, 0);
}

// A file written over keeps its permissions; a dangling link makes the file
// it names; other hard links keep the old contents (the new file is a new
// inode, as the README says); a name as long as the folder allows works.
TEST(Files, ReplacingAFileKeepsWhatItWas) {
    Folder dir;
    const std::string builtIn = "4.000, 3.470, 3.648, 4.450, 5.886, 8.000\n";
    for (mode_t mode : {0600, 0640, 0755}) {
        spit(dir / "m", "old\n");
        chmod((dir / "m").c_str(), mode);
        ASSERT_EQ(runBvp({"--output", dir / "m"}).status, 0);
        struct stat st;
        ASSERT_EQ(stat((dir / "m").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(slurp(dir / "m"), builtIn);
    }
    symlink("target.txt", (dir / "link").c_str());
    ASSERT_EQ(runBvp({"--output", dir / "link"}).status, 0);
    EXPECT_EQ(slurp(dir / "target.txt"), builtIn);
    struct stat st;
    ASSERT_EQ(lstat((dir / "link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    spit(dir / "one", "old\n");
    link((dir / "one").c_str(), (dir / "two").c_str());
    ASSERT_EQ(runBvp({"--output", dir / "one"}).status, 0);
    EXPECT_EQ(slurp(dir / "one"), builtIn);
    EXPECT_EQ(slurp(dir / "two"), "old\n");
    const std::string longest(254, 'n');
    Outcome r = runBvp({"--output", dir / longest});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(dir / longest), builtIn);
    EXPECT_EQ(dir.entries(), 6u);
    // Links that name each other name no file: refused, both left as links.
    symlink("loop2", (dir / "loop1").c_str());
    symlink("loop1", (dir / "loop2").c_str());
    for (const char* option : {"--output", "--plot"}) {
        r = runBvp({option, dir / "loop1"});
        EXPECT_EQ(r.status, 5);
        EXPECT_EQ(r.err, "bvp: cannot write '" + dir / "loop1" + "': Too many levels of symbolic links\n");
        ASSERT_EQ(lstat((dir / "loop1").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    EXPECT_EQ(dir.entries(), 8u);
}

// A file-size limit is a write error, not a silent death; a run ended by a
// signal while solving leaves no temporary behind.
TEST(Files, SignalsAndLimits) {
    Folder dir;
    const std::vector<std::string> table = {"--points", "100000", "--table"};
    Outcome out = runBvp(table, "ulimit -f 1; exec > " + dir / "stdout.txt");
    EXPECT_EQ(out.err, "bvp: cannot write the output: File too large\n");
    EXPECT_EQ(out.status, 5);
    std::vector<std::string> args = table;
    args.insert(args.end(), {"--output", dir / "file.txt"});
    Outcome file = runBvp(args, "ulimit -f 1");
    EXPECT_EQ(file.status, 5);
    EXPECT_NE(file.err.find("File too large"), std::string::npos) << file.err;
    std::remove((dir / "stdout.txt").c_str());
    EXPECT_EQ(dir.entries(), 0u);
    // A solve of a few seconds (a long formula on many points), ended early.
    std::string chain = "x";
    for (int k = 0; k < 3000; ++k) chain += "+x";
    for (const char* signal : {"KILL", "QUIT", "TERM"}) {
        SCOPED_TRACE(signal);
        Outcome r = runBvp(withBuiltIn({"-d", chain, "--points", "1000000", "--estimate", "--output", dir / "s.txt",
                                    "--plot", dir / "s.svg"}),
                           std::string("(sleep 0.3; kill -") + signal + " $$) & :");
        EXPECT_GT(r.status, 128) << r.err;
        EXPECT_EQ(dir.entries(), 0u);
    }
}

TEST(Plot, AStandaloneSvgWithTheCurveAndItsPanels) {
    Folder dir;
    std::string file = dir / "p.svg";
    Outcome r = runBvp({"--plot", file, "--estimate", "--exact", "(583*(1+2*x)^3+3345875/(1+2*x))/167616-3*(1+2*x)/32+1/24"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "4.000, 3.470, 3.648, 4.450, 5.886, 8.000\n");
    std::string svg = slurp(file);
    EXPECT_EQ(svg.compare(0, 38, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), 0);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    EXPECT_NE(svg.find("version=\"1.1\""), std::string::npos);
    EXPECT_NE(svg.find("y(2) = 4"), std::string::npos);
    EXPECT_NE(svg.find("y(6) = 8"), std::string::npos);
    EXPECT_NE(svg.find("<g id=\"error\">"), std::string::npos);
    EXPECT_NE(svg.find("stroke-dasharray"), std::string::npos);  // the exact curve
    // The curve passes through the nodes: six points, the least at x = 2.8.
    size_t line = svg.find("stroke=\"#1f5fbf\" stroke-width=\"2\" points=\"");
    ASSERT_NE(line, std::string::npos);
    std::string points = svg.substr(line, svg.find('"', svg.find("points=\"", line) + 8) - line);
    EXPECT_EQ(std::count(points.begin(), points.end(), ','), 6);
}

// A system: a panel for every unknown, named, whose curve is that
// unknown's (u = cosh x and v = sinh x part at x = 1), and no panel for a
// derivative; the error panel below them.
TEST(Plot, ASystemHasAPanelForEveryUnknown) {
    Folder dir;
    Outcome r = runBvp({"--eq", "u' = v", "--eq", "v' = u", "--left", "u = 1", "--left", "v = 0", "--lb", "0",
                        "--rb", "1", "--points", "3", "--estimate", "--exact", "v = sinh(x)", "--plot",
                        dir / "p.svg"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string svg = slurp(dir / "p.svg");
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    EXPECT_NE(svg.find("<g id=\"error\">"), std::string::npos);
    for (auto [name, end] : {std::pair<std::string, double>{"u", std::cosh(1.0)}, {"v", std::sinh(1.0)}}) {
        SCOPED_TRACE(name);
        size_t panel = svg.find("<g id=\"unknown-" + name + "\"");
        ASSERT_NE(panel, std::string::npos);
        double x0, x1, px0, px1, y0, y1, py0, py1;
        ASSERT_EQ(std::sscanf(svg.c_str() + panel + 16 + name.size(),
                              " data-x0=\"%lf\" data-x1=\"%lf\" data-px0=\"%lf\" data-px1=\"%lf\" data-y0=\"%lf\" "
                              "data-y1=\"%lf\" data-py0=\"%lf\" data-py1=\"%lf\"",
                              &x0, &x1, &px0, &px1, &y0, &y1, &py0, &py1),
                  8);
        // The axis is labelled with the name; the curve has the five nodes.
        EXPECT_NE(svg.find(">" + name + "</text>", panel), std::string::npos);
        size_t line = svg.find("stroke-width=\"2\" points=\"", panel);
        ASSERT_NE(line, std::string::npos);
        size_t from = svg.find("points=\"", line) + 8, to = svg.find('"', from);
        std::string points = svg.substr(from, to - from);
        EXPECT_EQ(std::count(points.begin(), points.end(), ','), 5);
        double px, py;
        ASSERT_EQ(std::sscanf(points.c_str() + points.rfind(' ') + 1, "%lf,%lf", &px, &py), 2);
        EXPECT_NEAR(x0 + (px - px0) / (px1 - px0) * (x1 - x0), 1, 1e-3);
        EXPECT_NEAR(y0 + (py - py0) / (py1 - py0) * (y1 - y0), end, 0.02 * (y1 - y0));
    }
    EXPECT_EQ(svg.find("unknown-u'"), std::string::npos);
    EXPECT_NE(svg.find("exact v"), std::string::npos);
    EXPECT_EQ(svg.find("exact u"), std::string::npos);
    // --plot-x log folds every panel's x axis.
    Outcome log = runBvp({"--eq", "u' = v", "--eq", "v' = u", "--left", "u = 1", "--left", "v = 0", "--lb", "0",
                          "--rb", "1", "--points", "3", "--plot", dir / "q.svg", "--plot-x", "log"});
    ASSERT_EQ(log.status, 0) << log.err;
    std::string folded = slurp(dir / "q.svg");
    for (const char* name : {"u", "v"}) {
        size_t panel = folded.find(std::string("<g id=\"unknown-") + name + "\"");
        ASSERT_NE(panel, std::string::npos);
        EXPECT_LT(folded.find("data-xscale=\"log\"", panel), folded.find('>', panel));
    }
}

// A fine grid is drawn by its least and greatest values in each pixel
// column: the file stays small.
TEST(Plot, FineGridsStaySmall) {
    Folder dir;
    Outcome r = runBvp({"--plot", dir / "p.svg", "--points", "1000000", "--estimate", "--digits", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string svg = slurp(dir / "p.svg");
    EXPECT_LT(svg.size(), 200000u);
    EXPECT_GT(svg.size(), 5000u);
}

// The ticks of any range end: a flat curve (whose range is a few ulps
// wide) and an interval far from 0, where a tick step is below half an ulp.
TEST(Plot, TicksEndOnEveryRange) {
    // A run that loops is stopped, not waited for.
#ifdef BVP_SANITIZED
    const std::string limits = "ulimit -t 20";
#else
    const std::string limits = "ulimit -t 10; ulimit -v 2000000";
#endif
    const std::vector<std::vector<std::string>> cases = {
        {"--lb", "0", "--rb", "1"},
        {"--lb", "1e17", "--rb", "1.0000000000000003e17"},
        {"--lb", "-1e17", "--rb", "-0.9999999999999997e17"},
    };
    for (const auto& range : cases) {
        SCOPED_TRACE(range[1] + " " + range[3]);
        Folder dir;
        std::vector<std::string> args = {"-b", "0", "-c", "-1", "-d", "-1", "--lvalue", "1", "--rvalue", "1",
                                         "--plot", dir / "p.svg"};
        args.insert(args.end(), range.begin(), range.end());
        Outcome r = runBvp(args, limits);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string svg = slurp(dir / "p.svg");
        EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
        // Grid lines: the ticks of both axes, each axis at least one.
        size_t lines = 0, vertical = 0;
        for (size_t at = svg.find("<line x1=\""); at != std::string::npos; at = svg.find("<line x1=\"", at + 1)) {
            ++lines;
            double x1, y1, x2;
            ASSERT_EQ(std::sscanf(svg.c_str() + at, "<line x1=\"%lf\" y1=\"%lf\" x2=\"%lf\"", &x1, &y1, &x2), 3);
            vertical += x1 == x2;
        }
        EXPECT_GE(vertical, 1u);
        EXPECT_GE(lines - vertical, 1u);
        EXPECT_LE(lines, 40u);
    }
}

// The x axis steps by 1, 2 or 5 times a power of 10, or 10: about an
// eighth of the range, 8 on [0, 64] steps by 10 and 7 on [0, 56] by 5.
TEST(Plot, TicksStepByRoundNumbers) {
    const struct {
        const char* rb;
        std::vector<std::string> labels;
    } cases[] = {
        {"64", {"0", "10", "20", "30", "40", "50", "60"}},
        {"56", {"0", "5", "10", "15", "20", "25", "30", "35", "40", "45", "50", "55"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rb);
        Folder dir;
        Outcome r = runBvp({"-d", "-1", "--lb", "0", "--rb", c.rb, "--lvalue", "0", "--rvalue", "0", "--points", "63",
                            "--plot", dir / "p.svg"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string svg = slurp(dir / "p.svg");
        // The x labels are the only centred text with nothing after the anchor.
        const std::string mark = "text-anchor=\"middle\">";
        std::vector<std::string> labels;
        for (size_t at = svg.find(mark); at != std::string::npos; at = svg.find(mark, at + 1)) {
            size_t from = at + mark.size();
            labels.push_back(svg.substr(from, svg.find('<', from) - from));
        }
        EXPECT_EQ(labels, c.labels);
    }
}

// Titles are text in XML: what a formula holds is escaped.
TEST(Plot, TextIsEscaped) {
    Options o;
    o.b = "x<1 & \"q\"\x01";
    Problem p{node<Const>(1), node<Const>(0), node<Const>(0), node<Const>(0), 0, 1, EndCondition::value(0),
              EndCondition::value(1)};
    Values v;
    v.mesh = Mesh(0, 1, 0);
    v.own = {0, 1};
    Results r{o, p, v, 3};
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* f = open_memstream(&buf, &len);
    writePlot(f, r, nullptr);
    std::fclose(f);
    std::string svg(buf, len);
    std::free(buf);
    EXPECT_NE(svg.find("b = x&lt;1 &amp; &quot;q&quot;?"), std::string::npos) << svg.substr(0, 600);
    EXPECT_EQ(svg.find("x<1"), std::string::npos);
}

TEST(CommandLine, FriendlierOptions) {
    const Expected cases[] = {
        // A unique prefix of a long option is the option, as in GNU tools.
        {{"--poi", "1", "--dig", "1"}, "4.0, 4.0, 8.0\n", "", 0},
        {{"--r", "1"}, "", "bvp: option '--r' is ambiguous: it could be --rb, --rvalue, --rslope, --rrobin, --rtol, --right\n" + hint, 2},
        {{"--pionts", "3"}, "", "bvp: unknown option '--pionts'; did you mean --points?\n" + hint, 2},
        {{"--estimat"}, "4.000, 3.470, 3.648, 4.450, 5.886, 8.000\n",
         "bvp: estimated error at most 2.243e-02 (observed order 1.85)\n", 0},
        {{"--frobnicate"}, "", "bvp: unknown option '--frobnicate'\n" + hint, 2},
        {{"--"}, "4.000, 3.470, 3.648, 4.450, 5.886, 8.000\n", "", 0},
        {{"--digits", "1", "--", "--points"}, "", "bvp: unexpected argument '--points' (bvp takes options only)\n" + hint, 2},
        {{"7"}, "", "bvp: unexpected argument '7' (bvp takes options only)\n" + hint, 2},
    };
    for (const Expected& c : cases) expectRun(c);
}

// What people type that bvp used to misread or refuse without saying why.
TEST(CommandLine, TheSlips) {
    const std::string robin = runBvp({"--rrobin", "5,1,100", "--points", "1"}).out;
    const std::string adaptive = runBvp({"--mesh", "adaptive"}).out;
    const std::string csv = runBvp({"--format", "csv"}).out;
    const std::string json = runBvp({"--format", "json", "--points", "0"}).out;
    const Expected cases[] = {
        // An option's name where a value should be: the value was left out.
        {{"-d", "--lb", "0"}, "",
         "bvp: option -d needs a value (a formula), but '--lb' is an option; write -d -- VALUE for a value "
         "that looks like one\n" + hint, 2},
        {{"--output", "--poi", "3"}, "",
         "bvp: option --output needs a value (a file name), but '--poi' is an option; write --output=VALUE "
         "or --output -- VALUE for a value that looks like one\n" + hint, 2},
        {{"--lrobin", "-h"}, "",
         "bvp: option --lrobin needs a value (three numbers P,Q,R), but '-h' is an option; write "
         "--lrobin=VALUE or --lrobin -- VALUE for a value that looks like one\n" + hint, 2},
        {{"-d", "--"}, "", "bvp: option -d needs a value\n" + hint, 2},
        // After "--" or "=" it is the value, whatever it looks like.
        {{"-d", "--", "--lb", "-b", "-2/(1+2*x)", "-c", "-12/(1+2*x)^2", "--rb", "6", "--lvalue", "4", "--rvalue", "8"}, "",
         "Undefined function/variable lb at 2\nbvp: -d: the formula has an error at byte 2:\n  --lb\n    ^\n", 1},
        {{"--exact=--lb"}, "",
         "Undefined function/variable lb at 2\nbvp: --exact: the formula has an error at byte 2:\n  --lb\n    ^\n", 1},
        {{"--lb", "--", "-1", "--points", "1"}, "4.000, 1.114, 8.000\n", "", 0},
        // A value that only starts with "-" is still a value.
        {{"-d", "-x", "--points", "1", "--digits", "1", "-b", "-2/(1+2*x)", "-c", "-12/(1+2*x)^2", "--lb", "2", "--rb", "6", "--lvalue", "4", "--rvalue", "8"}, "4.0, 10.5, 8.0\n", "", 0},
        // Blanks after the commas of P,Q,R, as a list is written in prose.
        {{"--rrobin", "5, 1, 100", "--points", "1"}, robin, "", 0},
        {{"--rrobin", "5,\t1,  100", "--points", "1"}, robin, "", 0},
        {{"--rrobin", "5 ,1,100"}, "",
         "bvp: --rrobin: '5 ,1,100' is not three numbers P,Q,R (blanks may follow the commas, nowhere "
         "else)\n" + hint, 2},
        {{"--lrobin", " 5,1,100"}, "",
         "bvp: --lrobin: ' 5,1,100' is not three numbers P,Q,R (blanks may follow the commas, nowhere "
         "else)\n" + hint, 2},
        {{"--lrobin", "5;1;100"}, "", "bvp: --lrobin: '5;1;100' is not three numbers P,Q,R\n" + hint, 2},
        // Other programs' words for an option.
        {{"--tolerance", "1e-6"}, "", "bvp: unknown option '--tolerance'; did you mean --tol?\n" + hint, 2},
        {{"--npoints", "9"}, "", "bvp: unknown option '--npoints'; did you mean --points?\n" + hint, 2},
        {{"-n", "9"}, "", "bvp: unknown option '-n'; did you mean --points?\n" + hint, 2},
        {{"--csv"}, "", "bvp: unknown option '--csv'; did you mean --format csv?\n" + hint, 2},
        // Fixed values in any case.
        {{"--mesh", "Adaptive"}, adaptive, "*met with", 0},
        {{"--format", "CSV"}, csv, "", 0},
        {{"--format", "Json", "--points", "0"}, json, "", 0},
        {{"--mesh", "adaptiv"}, "", "bvp: --mesh: 'adaptiv' is not uniform or adaptive\n" + hint, 2},
        {{"--plot-x", "log"}, "", "bvp: --plot-x is how --plot draws x and needs --plot\n" + hint, 2},
        {{"--plot-x", "logarithmic", "--plot", "p.svg"}, "",
         "bvp: --plot-x: 'logarithmic' is not linear or log\n" + hint, 2},
    };
    for (const Expected& c : cases) expectRun(c);
}

// The parser's line stays as it is; a hint follows for the usual slips.
TEST(CommandLine, HintsForTheUsualSlips) {
    struct Case {
        const char* formula;
        const char* hint;
    } cases[] = {
        {"Sin(x)", "names are lower case (x, sin, exp)"},
        {"2*X", "names are lower case (x, sin, exp)"},
        {"1,5*x", "the decimal point is '.', not ',': write 1.5"},
        {"y+1", "y and dy are names in -f only, which poses y'' = f(x, y, dy)"},
        {"cot x", "the cotangent is ctg"},
        {"arctan x", "the inverse tangent is atan"},
        {"sinx", "a function and its operand need a blank or brackets: sin x or sin(x)"},
        {"coshx", "a function and its operand need a blank or brackets: cosh x or cosh(x)"},
        {"eps*x", "a constant of your own is given with --param eps=VALUE"},
        {"1+", nullptr},
        {"1e", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        Outcome r = runBvp(withBuiltIn({"-d", c.formula}));
        EXPECT_EQ(r.status, 1);
        size_t hintAt = r.err.find("bvp: hint: ");
        if (c.hint) {
            EXPECT_EQ(r.err.substr(hintAt), std::string("bvp: hint: ") + c.hint + "\n");
        } else {
            EXPECT_EQ(hintAt, std::string::npos) << r.err;
        }
    }
    // y' in -f, where the form names it dy.
    Outcome f = runBvp({"-f", "y' + y", "--lb", "0", "--rb", "1", "--lvalue", "0", "--rvalue", "1"});
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.err.find("bvp: hint: y' is written dy: y'' = f(x, y, dy)\n"), std::string::npos) << f.err;
}

TEST(CommandLine, ASignedOperandUnderAPowerIsWarnedOf) {
    struct Case {
        const char* formula;
        size_t at;  // npos: no warning
        const char* operand;
    } cases[] = {
        {"-x^2", 0, "x"},        {"2*-x^2", 2, "x"},     {"-2^2", 0, "2"},
        {"1+-x**3", 2, "x"},     {"-(1+x)^2", 0, "(1+x)"},
        {"(-x)^2", std::string::npos, ""},  {"-(x^2)", std::string::npos, ""},
        {"--x^2", std::string::npos, ""},   {"-sin x^2", std::string::npos, ""},
        {"x^-2", std::string::npos, ""},    {"1 - x^2", std::string::npos, ""},
        {"-2/(1+2*x)", std::string::npos, ""}, {"-12/(1+2*x)^2", std::string::npos, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        Outcome r = runBvp(withBuiltIn({"-d", c.formula, "--points", "1"}));
        EXPECT_EQ(r.status, 0);
        if (c.at == std::string::npos) {
            EXPECT_EQ(r.err, "");
            continue;
        }
        std::string power = std::string(c.formula).find("**") != std::string::npos ? "**" : "^";
        std::string op = c.operand;
        EXPECT_EQ(r.err, "bvp: warning: -d: the sign at byte " + std::to_string(c.at) +
                             " belongs to its operand, so the power is of -" + op + ": write (-" + op + ")" + power +
                             "... to say so, or -(" + op + power + "...) for the power's negative:\n  " + c.formula +
                             "\n  " + std::string(c.at, ' ') + "^\n");
    }
    // Never on the built-in run.
    EXPECT_EQ(runBvp({}).err, "");
}

TEST(CommandLine, AnExactSolutionThatMissesAnEndIsWarnedOf) {
    Outcome value = runBvp({"--exact", "x", "--digits", "0"});
    EXPECT_EQ(value.err.substr(0, value.err.find("bvp: true")),
              "bvp: warning: --exact gives y(2) = 2 where the problem poses y(2) = 4: it does not solve the "
              "problem as posed\n"
              "bvp: warning: --exact gives y(6) = 6 where the problem poses y(6) = 8: it does not solve the "
              "problem as posed\n");
    Outcome slope = runBvp({"-b", "0", "-c", "0", "-d", "-1", "--lb", "0", "--rb", "1", "--lslope", "1", "--rvalue",
                            "0", "--exact", "(1-x^2)/2", "--points", "3"});
    EXPECT_EQ(slope.err.substr(0, slope.err.find("bvp: true")),
              "bvp: warning: --exact gives y'(0) = 0 where the problem poses y'(0) = 1: it does not solve the "
              "problem as posed\n");
    // Agreeing to rounding is agreeing.
    Outcome fine = runBvp({"-b", "0", "-c", "1", "-d", "0", "--lb", "0", "--rb", "1.5707963267948966", "--lvalue", "0",
                           "--rvalue", "1", "--exact", "sin x"});
    EXPECT_EQ(fine.err.find("warning"), std::string::npos) << fine.err;
    // A value end does not ask for the slope, so a slope that overflows at
    // it is no disagreement.
    Outcome steep = runBvp({"--lb", "-1", "--rb", "1", "--lvalue", "-1", "--rvalue", "1", "--exact",
                            "1-2/(exp(2*x/0.001)+1)", "--points", "3"});
    EXPECT_EQ(steep.err.find("--exact gives"), std::string::npos) << steep.err;
}

} // namespace
