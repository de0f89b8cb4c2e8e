// The tlmhost program, run as a user runs it.
#include "probe_modules.h"
#include "test_support.h"

#include <cstdio>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace {

struct Outcome {
    int status = -1;
    std::string output; // stdout and stderr together
};

std::string quoted(const std::string& arg) {
#if defined(_WIN32)
    return "\"" + arg + "\"";
#else
    std::string out = "'";
    for (char c : arg) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
#endif
}

Outcome tlmhost(const std::vector<std::string>& args) {
    std::string command = quoted(TLMHOST_PROGRAM);
    for (const std::string& a : args) {
        command += " " + quoted(a);
    }
    command += " 2>&1";
#if defined(_WIN32)
    command = "\"" + command + "\""; // cmd /c takes off the outer quotes
#endif
    Outcome run;
#if defined(_WIN32)
    std::FILE* p = _popen(command.c_str(), "r");
#else
    std::FILE* p = popen(command.c_str(), "r");
#endif
    if (p == nullptr) {
        return run;
    }
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
        run.output.append(buf, n);
    }
#if defined(_WIN32)
    run.status = _pclose(p);
#else
    const int raw = pclose(p);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    return run;
}

using tlmhost_test::probe;

TEST(Cli, TablePrintsTheInstructions) {
    const Outcome r = tlmhost({"table", "--module", probe("probe_full")});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("PROBE            REPORT THE CALL"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("    State:    argtype 6, len 1"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("COPY"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("2 instructions"), std::string::npos) << r.output;

    const Outcome bad = tlmhost({"table", "--module", probe("probe_unterminated")});
    EXPECT_EQ(bad.status, 2) << bad.output;
    EXPECT_NE(bad.output.find("no all-zero row"), std::string::npos) << bad.output;
}

TEST(Cli, InstallShowsTheConsoleAndDeinstalls) {
    const Outcome r = tlmhost({"install", "--module", probe("probe_full"), "--path",
                               "C:\\plc\\probe.tlm", "--cmdline", "LOGFILE=X.BIN"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.substr(0, 1), "\n");
    EXPECT_NE(r.output.find("\nPROBE: cmd=1 path=C:\\plc\\probe.tlm cmdline=LOGFILE=X.BIN "),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\nPROBE: cmd=2 path=(null)"), std::string::npos) << r.output;

    // By default the module's own path, in the host's notation.
    const Outcome plain = tlmhost({"install", "--module", probe("probe_full")});
    EXPECT_EQ(plain.status, 0) << plain.output;
    EXPECT_NE(plain.output.find("\\probe_full.tlm cmdline= "), std::string::npos) << plain.output;
}

TEST(Cli, InstallFailureGivesTheCodeAndStatus1) {
    const Outcome r =
        tlmhost({"install", "--module", probe("probe_full"), "--cmdline", "FAIL=1008"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("install failed with code 1008"), std::string::npos) << r.output;
    const Outcome missing = tlmhost({"install", "--module", "/nonexistent/x.tlm"});
    EXPECT_EQ(missing.status, 2) << missing.output;
    EXPECT_NE(missing.output.find("no such file"), std::string::npos) << missing.output;
    const Outcome spec = tlmhost({"install", "--module", probe("probe_full"), "--table", "Q1:1"});
    EXPECT_EQ(spec.status, 2) << spec.output;
}

TEST(Cli, CheckList) {
    tlmhost_test::TempDir dir;
    const std::string good = dir.file("good.lst");
    tlmhost_test::write_file(good, "n7:0  F8:1\r\nT4:2.ACC\n\nN10:4\n");
    const Outcome r = tlmhost({"check-list", good, "--table", "N10:5"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("    1  N7:0           N integer  file 7   element 0     word 0"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("    2  T4:2.ACC       T timer    file 4   element 2     word 2"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("4 words, 0 refused"), std::string::npos) << r.output;

    // Without the extra file N10:4 is refused.
    const Outcome refused = tlmhost({"check-list", good});
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("N10:4          refused: no file N10 in the data table"),
              std::string::npos)
        << refused.output;

    const std::string empty = dir.file("empty.lst");
    tlmhost_test::write_file(empty, "");
    const Outcome e = tlmhost({"check-list", empty});
    EXPECT_EQ(e.status, 1) << e.output;
    EXPECT_NE(e.output.find("empty: the module refuses it (1002)"), std::string::npos);

    const std::string blank = dir.file("blank.lst");
    tlmhost_test::write_file(blank, " \n\t\n");
    const Outcome b = tlmhost({"check-list", blank});
    EXPECT_EQ(b.status, 0) << b.output;
    EXPECT_NE(b.output.find("no addresses"), std::string::npos) << b.output;

    const Outcome none = tlmhost({"check-list", dir.file("none.lst")});
    EXPECT_EQ(none.status, 2) << none.output;
}

} // namespace
