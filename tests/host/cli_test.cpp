// The tlmhost program, run as a user runs it.
#include "probe_modules.h"
#include "test_support.h"

#include <cstdio>
#include <filesystem>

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

    // The table spec is taken in upper case, as the module takes addresses.
    const Outcome lower = tlmhost({"check-list", good, "--table", "n10:5"});
    EXPECT_EQ(lower.status, 0) << lower.output;
}

// What the module drops without a word makes check-list fail, each at its
// line and column; the words it does read are still listed.
TEST(Cli, CheckListReportsWhatTheModuleDropsInSilence) {
    tlmhost_test::TempDir dir;
    const struct {
        const char* name;
        std::string text;
        std::string report;
    } cases[] = {
        {"bom.lst", "\xEF\xBB\xBFN7:0\nN7:1\n",
         ":1:1: a UTF-8 byte-order mark (bytes EF BB BF) starts the file"},
        {"letter.lst", "N7:0 \xC3\xA9 N7:1\n", ":1:8: \"N7:1\" is never read"},
        {"long.lst", std::string(76, ' ') + "N7:114\n",
         ":1:77: \"N7:114\" is cut by the module's 79-character read into \"N7:\" and \"114\""},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        tlmhost_test::write_file(path, c.text);
        const Outcome r = tlmhost({"check-list", path});
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.output;
        EXPECT_NE(r.output.find(path + c.report), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("the module logs other columns than the file shows"),
                  std::string::npos)
            << r.output;
    }
    const Outcome bom = tlmhost({"check-list", dir.file("bom.lst")});
    EXPECT_NE(bom.output.find("    2  N7:1           N integer"), std::string::npos) << bom.output;
}

TEST(Cli, DirectoriesAreNamedAsSuch) {
    tlmhost_test::TempDir dir;
    const std::string folder = dir.file("plc");
    std::filesystem::create_directory(folder);
    const Outcome table = tlmhost({"table", "--module", folder});
    EXPECT_EQ(table.status, 2) << table.output;
    EXPECT_NE(table.output.find(folder + ": is a directory, not a module file"), std::string::npos)
        << table.output;
    const Outcome list = tlmhost({"check-list", folder});
    EXPECT_EQ(list.status, 2) << list.output;
    EXPECT_NE(list.output.find(folder + ": is a directory, not a list file"), std::string::npos)
        << list.output;
}

TEST(Cli, UnknownSubcommandsAndTheVersion) {
    const Outcome unknown = tlmhost({"foo"});
    EXPECT_EQ(unknown.status, 2) << unknown.output;
    EXPECT_EQ(unknown.output.rfind("tlmhost: unknown subcommand \"foo\"; the subcommands are:\n", 0),
              0u)
        << unknown.output;
    for (const char* sub : {"\n  table ", "\n  install ", "\n  check-list ", "\n  run "}) {
        EXPECT_NE(unknown.output.find(sub), std::string::npos) << sub << unknown.output;
    }
    const Outcome version = tlmhost({"--version"});
    EXPECT_EQ(version.status, 0) << version.output;
    EXPECT_EQ(version.output.rfind("tlmhost 1.", 0), 0u) << version.output;
}

} // namespace
