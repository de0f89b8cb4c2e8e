// The tlmhost program, run as a user runs it.
#include "child_process.h"
#include "log_builder.h"
#include "probe_modules.h"
#include "test_support.h"

#include <filesystem>

namespace {

using Outcome = support::RunResult;

// Runs tlmhost with these arguments, its stdout and stderr together.
Outcome tlmhost(const std::vector<std::string>& args) {
    // Messages that go to stderr are checked in the same text as normal output, so both streams
    // must land in out; with stdout alone the error checks below would find nothing.
    support::RunOptions options;
    options.merge_err = true;
    return support::run_program(TLMHOST_PROGRAM, args, options);
}

using tlmhost_test::probe;

// Runs table on two modules. The search texts keep the blanks between the columns and at the start
// of a line, so a changed layout fails here as well as a missing instruction.
TEST(Cli, TablePrintsTheInstructions) {
    const Outcome r = tlmhost({"table", "--module", probe("probe_full")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("PROBE            REPORT THE CALL"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("    State:    argtype 6, len 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("COPY"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 instructions"), std::string::npos) << r.out;

    // This module's table lacks the all-zero row that ends it. The program must say so and exit 2,
    // the status these tests also expect for a missing file or a bad --table.
    const Outcome bad = tlmhost({"table", "--module", probe("probe_unterminated")});
    EXPECT_EQ(bad.status, 2) << bad.out;
    EXPECT_NE(bad.out.find("no all-zero row"), std::string::npos) << bad.out;
}

// One install run calls the module twice: cmd=1 with the path and command line, then cmd=2 with a
// null path. The probe prints what it receives, so its console lines show what the host passed.
TEST(Cli, InstallShowsTheConsoleAndDeinstalls) {
    const Outcome r = tlmhost({"install", "--module", probe("probe_full"), "--path",
                               "C:\\plc\\probe.tlm", "--cmdline", "LOGFILE=X.BIN"});
    EXPECT_EQ(r.status, 0) << r.out;
    // The output starts with the module's first line, not a blank one.
    EXPECT_EQ(r.out.rfind("PROBE: cmd=1 path", 0), 0u) << r.out;
    // The blank after X.BIN is part of the check: it proves that the command line ends there with
    // nothing appended. Each doubled backslash is one backslash in the output.
    EXPECT_NE(r.out.find("PROBE: cmd=1 path=C:\\plc\\probe.tlm cmdline=LOGFILE=X.BIN "),
              std::string::npos)
        << r.out;
    // The leading newline requires the second call's report to start a line of its own.
    EXPECT_NE(r.out.find("\nPROBE: cmd=2 path=(null)"), std::string::npos) << r.out;

    // By default the module's own path, in the host's notation.
    const Outcome plain = tlmhost({"install", "--module", probe("probe_full")});
    EXPECT_EQ(plain.status, 0) << plain.out;
    // Only the tail of the path is compared, since the folder before it depends on where the probe
    // was built. The blank right after "cmdline=" shows that the module gets an empty text when
    // --cmdline is not given.
    EXPECT_NE(plain.out.find("\\probe_full.tlm cmdline= "), std::string::npos) << plain.out;
}

// Separates two kinds of failure: status 1 when the module ran and refused the install, status 2
// when the host could not get that far because of a missing file or a bad table spec.
TEST(Cli, InstallFailureGivesTheCodeAndStatus1) {
    const Outcome r =
        tlmhost({"install", "--module", probe("probe_full"), "--cmdline", "FAIL=1008"});
    // The number given in FAIL= has to come back unchanged in the message, 1008 here, so the user
    // sees the module's own code.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("install failed with code 1008"), std::string::npos) << r.out;
    const Outcome missing = tlmhost({"install", "--module", "/nonexistent/x.tlm"});
    EXPECT_EQ(missing.status, 2) << missing.out;
    EXPECT_NE(missing.out.find("no such file"), std::string::npos) << missing.out;
    // Q is not among the section prefixes the data table knows, so the spec is refused although
    // the module itself is good.
    const Outcome spec = tlmhost({"install", "--module", probe("probe_full"), "--table", "Q1:1"});
    EXPECT_EQ(spec.status, 2) << spec.out;
}

TEST(Cli, CheckListShowsEachWordAndWhatTheTableRefuses) {
    tlmhost_test::TempDir dir;
    const std::string good = dir.file("good.lst");
    // Four words in awkward form: a lower-case prefix, two blanks in a row, one CRLF line end and
    // an empty line. None of these may change the count or the line numbers.
    tlmhost_test::write_file(good, "n7:0  F8:1\r\nT4:2.ACC\n\nN10:4\n");
    // N10:5 adds a file of five elements, 0 to 4, so N10:4 in the list is the last address that
    // still fits.
    const Outcome r = tlmhost({"check-list", good, "--table", "N10:5"});
    EXPECT_EQ(r.status, 0) << r.out;
    // The first column is the line in the list, and n7:0 is shown in upper case. In the second
    // check ACC is word 2 because a timer holds ctl, pre and acc as words 0, 1 and 2.
    EXPECT_NE(r.out.find("    1  N7:0           N integer  file 7   element 0     word 0"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("    2  T4:2.ACC       T timer    file 4   element 2     word 2"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("4 words, 0 refused"), std::string::npos) << r.out;

    // Without the extra file N10:4 is refused.
    const Outcome refused = tlmhost({"check-list", good});
    // Status 1 means that the list was read and something in it is refused; one bad word out of
    // four is enough.
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.out.find("N10:4          refused: no file N10 in the data table"),
              std::string::npos)
        << refused.out;

    const std::string empty = dir.file("empty.lst");
    // A file of no bytes and a file of only blanks are different cases: the first fails with the
    // module's code 1002, the second below passes with a note that it has no addresses.
    tlmhost_test::write_file(empty, "");
    const Outcome e = tlmhost({"check-list", empty});
    EXPECT_EQ(e.status, 1) << e.out;
    EXPECT_NE(e.out.find("empty: the module refuses it (1002)"), std::string::npos);

    const std::string blank = dir.file("blank.lst");
    tlmhost_test::write_file(blank, " \n\t\n");
    const Outcome b = tlmhost({"check-list", blank});
    EXPECT_EQ(b.status, 0) << b.out;
    EXPECT_NE(b.out.find("no addresses"), std::string::npos) << b.out;

    // The file was never written. An unreadable list gives 2, which keeps it apart from the 1 of a
    // list that was read and found wanting.
    const Outcome none = tlmhost({"check-list", dir.file("none.lst")});
    EXPECT_EQ(none.status, 2) << none.out;

    // The table spec is taken in upper case, as the module takes addresses.
    const Outcome lower = tlmhost({"check-list", good, "--table", "n10:5"});
    EXPECT_EQ(lower.status, 0) << lower.out;
}

// What the module drops without a word makes check-list fail, each at its
// line and column; the words it does read are still listed.
TEST(Cli, CheckListReportsWhatTheModuleDropsInSilence) {
    tlmhost_test::TempDir dir;
    // Columns count characters, not bytes: in letter.lst the accented letter takes two bytes but
    // one column, so the second N7:1 is at 8, not 9. In long.lst 76 blanks put N7:114 at column
    // 77; a read of 79 characters takes columns 77 to 79, "N7:", and leaves "114" for the next
    // read.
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
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.out;
        // The report is joined directly to the path, so the message must have the form
        // path:line:column: text.
        EXPECT_NE(r.out.find(path + c.report), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("the module logs other columns than the file shows"),
                  std::string::npos)
            << r.out;
    }
    const Outcome bom = tlmhost({"check-list", dir.file("bom.lst")});
    EXPECT_NE(bom.out.find("    2  N7:1           N integer"), std::string::npos) << bom.out;
}

// A list saved as UTF-16 is named as such in one line; an address listed
// twice is a warning, not a failure.
TEST(Cli, CheckListNamesUtf16AndAddressesListedTwice) {
    tlmhost_test::TempDir dir;
    const std::string text = "N7:0 N7:1\r\nF8:1\r\n";
    // Three forms of the same text: low byte first with its mark FF FE, high byte first with FE
    // FF, and low byte first with no mark at all, which has to be recognised from the zero bytes.
    std::string le = "\xFF\xFE";
    std::string be = "\xFE\xFF";
    std::string bare;
    for (const char c : text) {
        // The braces build a string of exactly two characters, the zero included: 'N' becomes 4E
        // 00 here and 00 4E in the next line. Parentheses would instead mean c copies of a zero
        // character.
        le += std::string{c, '\0'};
        be += std::string{'\0', c};
        bare += std::string{c, '\0'};
    }
    for (const std::string& bytes : {le, be, bare}) {
        const std::string path = dir.file("utf16.lst");
        tlmhost_test::write_file(path, bytes);
        const Outcome r = tlmhost({"check-list", path});
        EXPECT_EQ(r.status, 1) << r.out;
        // The whole output is compared, not searched, so any further line, such as a complaint
        // about each unreadable word, fails the test.
        EXPECT_EQ(r.out, path + ": saved as UTF-16 (Notepad's \"Unicode\"): the module reads no "
                                "address from it; save it as ANSI (Notepad: File, Save As, "
                                "Encoding: ANSI)\n");
    }

    const std::string twice = dir.file("twice.lst");
    tlmhost_test::write_file(twice, "N7:0 F8:1\nn7:0 N07:0 B3:0/1 B3:0/2\n");
    const Outcome r = tlmhost({"check-list", twice});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(twice + ":2:1: warning: N7:0 is listed again (line 1): the log gets the "
                                 "same column twice"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(twice + ":2:6: warning: N07:0 is the same address as N7:0 (line 1)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("B3:0/2 is"), std::string::npos) << r.out; // another bit

    // A prefix the table does not know is named as such, in any letter case.
    tlmhost_test::write_file(twice, "x7:0\n");
    // The list holds x7:0, yet the message names 'X': the word is put in upper case before its
    // prefix is looked up.
    const Outcome bad = tlmhost({"check-list", twice});
    EXPECT_NE(bad.out.find("'X' is not a section prefix (one of O I S B T C R N F A D)"),
              std::string::npos)
        << bad.out;
}

// check-list --log tells what installing the list does to that log, and
// fails when the install would replace records or a file that is no log.
TEST(Cli, CheckListTellsWhatTheInstallDoesToTheLog) {
    tlmhost_test::TempDir dir;
    const std::string list = dir.file("SNAPREC.LST");
    tlmhost_test::write_file(list, "N7:0 F8:1\n");
    const std::string log = dir.file("SNAPREC.BIN");
    // The four states a log can be in. Equal addresses mean append, status 0; F8:2 in place of
    // F8:1 means other columns, so the old records would be lost. The two stamps lie 60 seconds
    // apart, hence 06:00 to 06:01. The 300 bytes are enough for a header but are none, while 3
    // bytes cannot hold one and make the install fail instead of overwriting.
    const struct {
        std::string bytes;
        int status;
        std::string says;
    } cases[] = {
        {support::log_image({"N7:0", "F8:1"}, {{1798092000u, 1, 2}}), 0,
         " is this list's log (1 record, 2026-12-24 06:00): installing this list appends to it"},
        {support::log_image({"N7:0", "F8:2"}, {{1798092000u, 1, 2}, {1798092060u, 1, 2}}), 1,
         "installing this list replaces " + log +
             " (2 records, 2026-12-24 06:00 to 06:01): copy it first"},
        {std::string(300, 'x'), 1, " is not a log: the module would overwrite it"},
        {"abc", 1, " holds 3 bytes, too few for a log header: the install fails with 1005"},
    };
    for (const auto& c : cases) {
        // Every case overwrites the same file, so the last one leaves the 3 bytes "abc" behind.
        // The check of the default log below depends on that; a case added at the end would change
        // what it sees.
        tlmhost_test::write_file(log, c.bytes);
        const Outcome r = tlmhost({"check-list", list, "--log", log});
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
    // By default the log of the current folder, when there is one.
    {
        // The relative names in this block are looked up in dir's folder, so the object has to
        // live until the last call here.
        const support::CurrentDir here(dir.path());
        const Outcome r = tlmhost({"check-list", "SNAPREC.LST"});
        EXPECT_EQ(r.status, 1) << r.out;
        // The name follows a newline directly, without a folder: the default log is reported by
        // its relative name.
        EXPECT_NE(r.out.find("\nSNAPREC.BIN holds 3 bytes"), std::string::npos) << r.out;
        // With the log gone the same command passes and does not mention a log, so a missing
        // default log is no error.
        std::filesystem::remove(log);
        const Outcome none = tlmhost({"check-list", "SNAPREC.LST"});
        EXPECT_EQ(none.status, 0) << none.out;
        EXPECT_EQ(none.out.find("SNAPREC.BIN"), std::string::npos) << none.out;
    }
    // A log name that the module would cut at its blank (LOGFILE= ends a name
    // there): refused, whatever the file.
    for (const std::string& name : {dir.file("Messung 1.BIN"), dir.file("A\tB.BIN")}) {
        // Neither name exists as a file; the name alone decides. "Messung 1.BIN" would be cut to
        // "Messung" and the one with a tab to "A", and the message must show that shortened path.
        const Outcome r = tlmhost({"check-list", list, "--log", name});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("--log " + name + ": the module ends a log name at a blank or tab: "
                             "LOGFILE=" + name + " would log to \"" + dir.file("") +
                             (name.find(' ') != std::string::npos ? "Messung" : "A") + "\""),
                  std::string::npos)
            << r.out;
    }
    // One character over the limit of 259.
    const Outcome long_name = tlmhost({"check-list", list, "--log", std::string(260, 'L')});
    EXPECT_EQ(long_name.status, 1) << long_name.out;
    EXPECT_NE(long_name.out.find(": the log name is 260 characters long: the module takes at most "
                                 "259 and refuses it (1008)"),
              std::string::npos)
        << long_name.out;
    // A refused word fails the install before the log is opened.
    tlmhost_test::write_file(log, std::string(300, 'x'));
    // The log now holds bytes that would be reported as "not a log" if anyone looked. X9:9 has an
    // unknown prefix, so the list fails first and that message must be absent.
    tlmhost_test::write_file(list, "N7:0 X9:9\n");
    const Outcome refused = tlmhost({"check-list", list, "--log", log});
    EXPECT_EQ(refused.out.find("not a log"), std::string::npos) << refused.out;
}

// The help gives types and ranges in words, not in CLI11's notation
// ("UINT:whole number from 1 up"), and points to what the zip holds.
TEST(Cli, HelpIsInWords) {
    for (const char* sub : {"table", "install", "check-list", "run"}) {
        const Outcome r = tlmhost({sub, "--help"});
        EXPECT_EQ(r.status, 0) << sub;
        // Pieces of the type and range notation that CLI11 puts into help by itself; one option
        // left without its own wording is enough to bring one of them back.
        for (const char* notation : {"UINT", "FLOAT", "INT:", " in [", ":whole", ":number"}) {
            EXPECT_EQ(r.out.find(notation), std::string::npos) << sub << ": " << r.out;
        }
        EXPECT_NE(r.out.find("64 a wrong command line"), std::string::npos) << sub << r.out;
    }
    const Outcome run = tlmhost({"run", "--help"});
    EXPECT_NE(run.out.find("--scans N"), std::string::npos) << run.out;
    // The zip holds INSTALL.txt, not the README: the help points there alone.
    EXPECT_NE(run.out.find("INSTALL.txt, section 7 (\"Program files for tlmhost run\")"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("README"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("examples/"), std::string::npos) << run.out;
}

// An option given twice is a wrong command line, status 64, and not a silent choice of the first
// or last value. The message tells the user how to pass several arguments: in one quoted text.
TEST(Cli, CmdlineTwiceSaysToGiveItOnce) {
    const Outcome r = tlmhost({"install", "--module", probe("probe_full"), "--cmdline", "A",
                               "--cmdline", "B"});
    EXPECT_EQ(r.status, 64) << r.out;
    EXPECT_NE(r.out.find("--cmdline: given 2 times: give the module's whole command line once, "
                         "its arguments in one quoted text"),
              std::string::npos)
        << r.out;
}

// A folder does exist, so "no such file" would mislead. Each subcommand names the kind of file it
// wanted, and the status is 2 as for other unusable input files.
TEST(Cli, DirectoriesAreNamedAsSuch) {
    tlmhost_test::TempDir dir;
    const std::string folder = dir.file("plc");
    std::filesystem::create_directory(folder);
    const Outcome table = tlmhost({"table", "--module", folder});
    EXPECT_EQ(table.status, 2) << table.out;
    EXPECT_NE(table.out.find(folder + ": is a directory, not a module file"), std::string::npos)
        << table.out;
    const Outcome list = tlmhost({"check-list", folder});
    EXPECT_EQ(list.status, 2) << list.out;
    EXPECT_NE(list.out.find(folder + ": is a directory, not a list file"), std::string::npos)
        << list.out;
}

TEST(Cli, AWrongCommandLineExits64WithTheNearestNameAndVersionPrints) {
    // A wrong command line exits 64, as snaplog's does.
    const Outcome unknown = tlmhost({"foo"});
    EXPECT_EQ(unknown.status, 64) << unknown.out;
    // A search with rfind from position 0 can match only at the start, so this checks that nothing
    // is printed before the message.
    EXPECT_EQ(unknown.out.rfind("tlmhost: unknown subcommand \"foo\"; the subcommands are:\n", 0),
              0u)
        << unknown.out;
    // The newline, the two blanks and the blank after the name match only an indented list entry,
    // not the same word inside a sentence.
    for (const char* sub : {"\n  table ", "\n  install ", "\n  check-list ", "\n  run "}) {
        EXPECT_NE(unknown.out.find(sub), std::string::npos) << sub << unknown.out;
    }
    const Outcome none = tlmhost({});
    EXPECT_EQ(none.status, 64) << none.out;
    // A mistyped option is answered with the nearest one of its subcommand.
    const Outcome typo = tlmhost({"check-list", "x.lst", "--tabel", "N10:1"});
    EXPECT_EQ(typo.status, 64) << typo.out;
    EXPECT_NE(typo.out.find("tlmhost: unknown option --tabel; did you mean --table?\n"
                            "Run tlmhost check-list --help for the options.\n"),
              std::string::npos)
        << typo.out;
    // ... also when the mistyped one was required, or with --help's status 0 kept.
    const Outcome required = tlmhost({"run", "--modul", "x.tlm", "--program", "y.prg"});
    EXPECT_EQ(required.status, 64) << required.out;
    EXPECT_NE(required.out.find("tlmhost: unknown option --modul; did you mean --module?\n"),
              std::string::npos)
        << required.out;
    EXPECT_EQ(required.out.find("is required"), std::string::npos) << required.out;
    EXPECT_EQ(tlmhost({"run", "--help"}).status, 0);
    const Outcome version = tlmhost({"--version"});
    EXPECT_EQ(version.status, 0) << version.out;
    // Only the start is compared, so a new minor version does not break the test.
    EXPECT_EQ(version.out.rfind("tlmhost 1.", 0), 0u) << version.out;
}

} // namespace
