// `tlmhost run` as a process, as a user runs it: exit statuses, what it
// prints with and without a terminal, and Ctrl-C.
#include "child_process.h"
#include "sim_support.h"

namespace {

using namespace sim_test;

using Outcome = support::RunResult;
using support::run_shell;
using support::shell_quoted;

// Runs tlmhost as a child process through a POSIX shell and checks its exit status, the text it
// prints and the files it leaves in the test's directory. SetUp writes demo.prg there; a test then
// writes the list file it needs, builds a command line through the helpers and looks into the
// Outcome. Where a test runs the program several times, the runs share that directory, so their
// order matters: a log left by one run is what the next one finds. Exit statuses are told apart
// throughout: 0 for a good end, 1 for a failed or stopped install, 2 for an unusable input, 64 for
// a wrong command line.
class CliRun : public SimTest {
protected:
    void SetUp() override {
#if defined(_WIN32)
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so on Windows
        // neither the base set-up nor the write of demo.prg takes place.
        GTEST_SKIP() << "runs tlmhost through a POSIX shell";
#endif
        SimTest::SetUp();
        // One rung with the condition always means one SNAPREC call per scan, so the tests can
        // expect as many records as scans: --scans 25 gives 25 records. Another rung or condition
        // here would upset those counts.
        write_file(dir / "demo.prg", "set N7:0 counter start=1\n"
                                     "rung SNAPREC always ErrCode: N7:100 FileSiz: N7:101\n");
    }

    // The tlmhost run command line, the module sent with the path of a
    // module file in the test's directory (so its list file is there).
    std::string command(const std::string& extra, const std::string& program_file = "demo.prg",
                        const std::string& module_file = SNAPREC_MODULE_FILE) const {
        // The cd lets bare names such as demo.prg or LOGFILE=NOTES.TXT resolve in the test's
        // directory, and && keeps tlmhost from starting elsewhere if it fails. Paths are quoted
        // for the shell, but extra is not: callers pass several options in it, and also quotes and
        // redirections of their own.
        return "cd " + shell_quoted(dir.string()) + " && " + shell_quoted(TLMHOST_PROGRAM) +
               " run --module " + shell_quoted(module_file) + " --path " +
               shell_quoted(tlmhost::host_path((dir / "snaprec.tlm").string())) + " --program " +
               shell_quoted(program_file) + " " + extra;
    }
    Outcome tlmhost_run(const std::string& extra, const std::string& program_file = "demo.prg",
                        const std::string& module_file = SNAPREC_MODULE_FILE) const {
        // Waits for the whole command and hands back its status and output. The Ctrl-C and
        // terminal tests take the string from command instead, because they wrap it in more shell.
        return run_shell(command(extra, program_file, module_file));
    }
    // tlmhost run (with demo.prg) or install, as above.
    Outcome tlmhost_command(const std::string& subcommand, const std::string& extra) const {
        // The install line is built separately because it carries no --program. A subcommand other
        // than "run" ends up as install, whatever its text.
        if (subcommand == "run") {
            return tlmhost_run(extra);
        }
        return run_shell("cd " + shell_quoted(dir.string()) + " && " +
                         shell_quoted(TLMHOST_PROGRAM) + " install --module " +
                         shell_quoted(SNAPREC_MODULE_FILE) + " --path " +
                         shell_quoted(tlmhost::host_path((dir / "snaprec.tlm").string())) + " " +
                         extra);
    }
};

bool has_control_characters(const std::string& text) {
    for (char ch : text) {
        // Plain char may be signed; without the cast a UTF-8 byte such as 0xC3 would be negative
        // and pass for a value below 32.
        const auto c = static_cast<unsigned char>(ch);
        // A carriage return (13) and an escape (27) count as control characters, so a status line
        // redrawn in place would be found. Newline and tab are let through because ordinary
        // console text holds them.
        if (c < 32 && c != '\n' && c != '\t') {
            return true;
        }
    }
    return false;
}

TEST_F(CliRun, RunsInstallsAndDeinstallsWithoutControlCharacters) {
    write_file(dir / "SNAPREC.LST", "N7:0\n");
    // The output is captured and not shown on a terminal, which is the case where no live status
    // line may appear. OnATerminalShowsALiveStatusLine covers the other case.
    const Outcome run = tlmhost_run("--scans 25 --period 1");
    EXPECT_EQ(run.status, 0) << run.out;
    // The newline at the front of the searched text pins the message to the start of a line.
    EXPECT_NE(run.out.find("\nSNAPREC: Initialization completed OK.\n"), std::string::npos)
        << run.out;
    // No blank line: not before the module's first line, nor between the
    // scans and the deinstall.
    EXPECT_EQ(run.out.rfind("SNAPREC: Initializing...\n", 0), 0u) << run.out;
    // Both lines are searched as one string, so text of any kind printed between them, even a lone
    // newline, makes the search fail.
    EXPECT_NE(run.out.find("running demo.prg: 25 scans, one every 1 ms\nSNAPREC: Deinstalling\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\nSNAPREC: Deinstallation completed OK.\n"), std::string::npos);
    EXPECT_NE(run.out.find("scans: 25\nrecords written: 25\nerrors seen: none\n"),
              std::string::npos)
        << run.out;
    EXPECT_FALSE(has_control_characters(run.out)) << run.out;
    // The log itself is counted too, so the printed summary is checked against what reached the
    // disk.
    EXPECT_EQ(read_log(dir / "SNAPREC.BIN").record_count(), 25u);
}

TEST_F(CliRun, FailedInstallGivesStatus1AndTheCode) {
    // No SNAPREC.LST beside the module path.
    const Outcome run = tlmhost_run("--scans 5 --cmdline LOGFILE=OTHER.BIN");
    // Status 1 stands for an install that failed, unlike the 2 for a program or module file that
    // cannot be used.
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("SNAPREC: Initialization FAILED. EC=1001"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("tlmhost: install failed with code 1001"), std::string::npos);
    // After the module's console: the file the module looked for.
    const std::string list_line =
        "tlmhost: the module could not open its address list " + (dir / "SNAPREC.LST").string();
    EXPECT_GT(run.out.find(list_line), run.out.find("EC=1001")) << run.out;
    // The "running" line comes before the first scan, so its absence shows that the host stopped
    // at the install.
    EXPECT_EQ(run.out.find("running"), std::string::npos) << "no scan after a failed install";

    // A refused word: check-list is suggested, with the table given.
    write_file(dir / "SNAPREC.LST", "N7:0 N10:3\n");
    // The list names N10:3, but the table is given N11 and demo.prg adds no file, so that word has
    // nowhere to point. The suggested command must repeat the table as typed, in lower case, or
    // check-list would judge the list against another table.
    const Outcome refused = tlmhost_run("--scans 5 --table n11:4");
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.out.find("see which and why with: tlmhost check-list " +
                               (dir / "SNAPREC.LST").string() + " --table n11:4\n"),
              std::string::npos)
        << refused.out;
}

// A list that no longer matches the log: run and install say so before
// the module replaces it, and install nothing unless told to replace it.
TEST_F(CliRun, AnInstallThatWouldReplaceALogIsStoppedUntilAllowed) {
    // A list of one word, so the first run leaves a log with one column and 3 records for the
    // later steps to endanger.
    write_file(dir / "SNAPREC.LST", "N7:0\n");
    // ASSERT and not EXPECT: without this log the comparisons below would mean nothing.
    ASSERT_EQ(tlmhost_run("--scans 3").status, 0);
    const std::string kept = read_file(dir / "SNAPREC.BIN");

    // A second address makes the list disagree with the one-column log on disk.
    write_file(dir / "SNAPREC.LST", "N7:0 N7:1\n");
    const Outcome stopped = tlmhost_run("--scans 3");
    EXPECT_EQ(stopped.status, 1) << stopped.out;
    EXPECT_NE(stopped.out.find("tlmhost: installing this list replaces SNAPREC.BIN (3 records, "),
              std::string::npos)
        << stopped.out;
    EXPECT_NE(stopped.out.find("): copy it first\ntlmhost: nothing installed: copy the file away "
                               "first, or give --replace-log"),
              std::string::npos)
        << stopped.out;
    // "Initializing" is the module's first line, so its absence shows that the host stopped before
    // the module was started.
    EXPECT_EQ(stopped.out.find("Initializing"), std::string::npos) << stopped.out;
    // Compared byte for byte, since a record count alone would miss a changed header or value.
    EXPECT_EQ(read_file(dir / "SNAPREC.BIN"), kept);

    // A file that LOGFILE= names and that is no log: the same.
    write_file(dir / "NOTES.TXT", std::string(300, 'x'));
    // At 300 bytes the file gets the "is not a log" answer, whereas the 43-byte file in
    // InstallFailuresSayWhy is reported as too few bytes for a log header. Shortening it could
    // change which message comes back.
    const Outcome notes = run_shell("cd " + shell_quoted(dir.string()) + " && " +
                                    shell_quoted(TLMHOST_PROGRAM) + " install --module " +
                                    shell_quoted(SNAPREC_MODULE_FILE) + " --path " +
                                    shell_quoted(tlmhost::host_path((dir / "snaprec.tlm").string())) +
                                    " --cmdline LOGFILE=NOTES.TXT");
    EXPECT_EQ(notes.status, 1) << notes.out;
    EXPECT_NE(notes.out.find("tlmhost: NOTES.TXT is not a log: the module would overwrite it\n"),
              std::string::npos)
        << notes.out;
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), std::string(300, 'x'));

    const Outcome replaced = tlmhost_run("--scans 3 --replace-log");
    EXPECT_EQ(replaced.status, 0) << replaced.out;
    // 3 records and not 6: the old log was replaced, not continued with the new columns.
    EXPECT_EQ(read_log(dir / "SNAPREC.BIN").record_count(), 3u);
    // Now the list's own log: appended to without a word.
    const Outcome again = tlmhost_run("--scans 3");
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(again.out.find("replaces"), std::string::npos) << again.out;
    // The 3 records from the replacing run and 3 more from this one make 6, which shows that a
    // matching log is continued without --replace-log.
    EXPECT_EQ(read_log(dir / "SNAPREC.BIN").record_count(), 6u);
}

// A list of which the module logs fewer columns than it has words fails run
// and install (exit 1), naming the cause: UTF-16 named as such, else
// check-list. With --allow-fewer-columns only a warning. A list of no words
// installs, warned, with no columns.
TEST_F(CliRun, FewerColumnsThanTheListShowsFailUnlessAllowed) {
    // The messages print the list's full path, so the expected texts below are put together from
    // it.
    const std::string list = (dir / "SNAPREC.LST").string();
    // FF FE is the byte order mark of little-endian UTF-16.
    std::string utf16 = "\xFF\xFE";
    // Each ASCII character becomes its own byte followed by a zero byte, so 'N' is written as 4E
    // 00. The text is appended as a std::string of two characters because a C string would end at
    // the zero.
    for (const char c : std::string("N7:0 N7:1\r\n")) {
        utf16 += std::string{c, '\0'};
    }
    const std::string encoding = "tlmhost: " + list + ": saved as UTF-16 (Notepad's \"Unicode\")";
    // Each case pairs a list with two texts, one for the refusal and one for the warning when
    // allowed. In the second list the lone byte E9 stands between two good addresses: the host
    // counts 3 words, but the module gets no further than 1 column.
    const struct {
        std::string list;
        std::string refusal;    // without the flag, before anything is installed
        std::string allowed;    // with it
    } cases[] = {
        {utf16, encoding + ": the module reads no address from it; save it as ANSI",
         "tlmhost: warning: the module installed with 0 columns, but " + list +
             " holds 2 words: see why with tlmhost check-list " + list + "\n"},
        {"N7:0 \xE9 N7:1\n",
         "tlmhost: the module would install with 1 column, but " + list +
             " holds 3 words: see why with tlmhost check-list " + list + "\n",
         "tlmhost: warning: the module installed with 1 column, but " + list + " holds 3 words"},
    };
    for (const auto& c : cases) {
        // Run and install must answer alike, so both go through the same checks. Inside this loop
        // the variable hides the fixture's method of the same name.
        for (const char* command : {"run", "install"}) {
            SCOPED_TRACE(command);
            // Clears the log left by the previous pass, whose last step installs successfully.
            // Without this the check that no log exists would fail, and the host could object to
            // replacing a log instead. Removing a file that is not there is no error, as in the
            // first pass.
            fs::remove(dir / "SNAPREC.BIN");
            write_file(dir / "SNAPREC.LST", c.list);
            // install scans nothing, so it gets no --scans; for run a single scan is enough.
            const std::string extra = std::string(command) == "run" ? "--scans 1" : "";
            const Outcome refused = tlmhost_command(command, extra);
            EXPECT_EQ(refused.status, 1) << refused.out;
            EXPECT_NE(refused.out.find(c.refusal), std::string::npos) << refused.out;
            EXPECT_NE(refused.out.find("tlmhost: nothing installed: mend the list, or give "
                                       "--allow-fewer-columns"),
                      std::string::npos)
                << refused.out;
            // The refusal has to come before the module prints its first line, not after an
            // install that is then undone.
            EXPECT_EQ(refused.out.find("Initializing"), std::string::npos) << refused.out;
            EXPECT_FALSE(fs::exists(dir / "SNAPREC.BIN"));

            // The same list once more, with the flag as the one difference; the leading blank
            // keeps it apart from the options in extra.
            const Outcome allowed = tlmhost_command(command, extra + " --allow-fewer-columns");
            EXPECT_EQ(allowed.status, 0) << allowed.out;
            EXPECT_NE(allowed.out.find(c.allowed), std::string::npos) << allowed.out;
        }
    }
    fs::remove(dir / "SNAPREC.BIN");
    // A list with no words at all is no mismatch: 0 words and 0 columns agree, so it installs
    // without the flag.
    write_file(dir / "SNAPREC.LST", " \n");
    const Outcome none = tlmhost_run("--scans 1");
    EXPECT_EQ(none.status, 0) << none.out;
    EXPECT_NE(none.out.find("the module installed with 0 columns: " + list +
                            " lists no address, so each record holds the time alone\n"),
              std::string::npos)
        << none.out;
    // The scan is still recorded although the record has no columns.
    EXPECT_EQ(read_log(dir / "SNAPREC.BIN").record_count(), 1u);

    // The log on disk has no columns and would not match the two words written next, so it goes
    // first; otherwise the run would stop over the replacement.
    fs::remove(dir / "SNAPREC.BIN");
    write_file(dir / "SNAPREC.LST", "N7:0 N7:1\n");
    const Outcome fine = tlmhost_run("--scans 1");
    EXPECT_EQ(fine.status, 0) << fine.out;
    // The control case: 2 words and 2 columns, so neither the column count nor the encoding may
    // raise a warning.
    EXPECT_EQ(fine.out.find("warning"), std::string::npos) << fine.out;
}

// A UTF-16 list beside the log of the same list: the refusal names the
// encoding, not the log it would replace; the log stays as it was.
TEST_F(CliRun, AUtf16ListBesideAGoodLogIsNamedAsUtf16) {
    // The same text is written again below as UTF-16, so the encoding is the one thing that
    // changes between the two runs.
    write_file(dir / "SNAPREC.LST", "N7:0 N7:1\r\n");
    ASSERT_EQ(tlmhost_run("--scans 3").status, 0);
    const std::string kept = read_file(dir / "SNAPREC.BIN");
    std::string utf16 = "\xFF\xFE";
    for (const char c : std::string("N7:0 N7:1\r\n")) {
        utf16 += std::string{c, '\0'};
    }
    write_file(dir / "SNAPREC.LST", utf16);
    // Two objections could apply here: an unreadable list, and a log that would be replaced.
    // Neither flag is given, so the run stops, and the checks below settle which one is named.
    const Outcome run = tlmhost_run("--scans 3");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("saved as UTF-16"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("replaces"), std::string::npos) << run.out;
    EXPECT_EQ(read_file(dir / "SNAPREC.BIN"), kept);
}

// What the module refuses without a reason of its own, install explains
// after its console: a log name cut at a blank (1008), a file too short for
// a log header (1005), as check-list tells them.
TEST_F(CliRun, InstallFailuresSayWhy) {
    write_file(dir / "SNAPREC.LST", "N7:0\n");
    // The single quotes are for the shell: they keep the blank inside one --cmdline argument,
    // since command text in extra is not quoted by the helper. C3 A4 is the UTF-8 form of an
    // a-umlaut. A hex escape swallows the hex digits that follow it, so the letter after \xA4 must
    // not be one; 'r' is not.
    const Outcome blank = tlmhost_command("install", "--cmdline 'LOGFILE=Messung M\xC3\xA4rz.BIN'");
    EXPECT_EQ(blank.status, 1) << blank.out;
    EXPECT_NE(blank.out.find("\tInvalid Command Line argument"), std::string::npos) << blank.out;
    EXPECT_NE(blank.out.find("tlmhost: the module ends a log name at a blank or tab: it takes "
                             "LOGFILE=Messung as the log \"Messung\" and refuses "
                             "\"M\xC3\xA4rz.BIN\" as an argument of its own (1008)"),
              std::string::npos)
        << blank.out;
    // The part after the blank looks like an argument in its own right here, yet the explanation
    // must still point to the blank in the log name.
    const Outcome other = tlmhost_command("install", "--cmdline 'LOGFILE=A.BIN FAST=1'");
    EXPECT_EQ(other.status, 1) << other.out;
    EXPECT_NE(other.out.find("tlmhost: the module ends a log name at a blank or tab"),
              std::string::npos)
        << other.out;
    // With no LOGFILE= in front there is no name that was cut, so the other explanation for 1008
    // is expected.
    const Outcome alone = tlmhost_command("install", "--cmdline FAST=1");
    EXPECT_NE(alone.out.find("tlmhost: the module takes only LOGFILE=NAME arguments and "
                             "refuses \"FAST=1\" (1008)"),
              std::string::npos)
        << alone.out;

    // Exactly 43 characters with the final newline. The message below quotes that number, so text
    // and message have to change together.
    const std::string notes = "this file holds forty-three bytes of notes\n";
    write_file(dir / "notes.txt", notes);
    const Outcome shorter = tlmhost_command("install", "--cmdline LOGFILE=notes.txt");
    EXPECT_EQ(shorter.status, 1) << shorter.out;
    EXPECT_NE(shorter.out.find("SNAPREC: Initialization FAILED. EC=1005"), std::string::npos);
    EXPECT_NE(shorter.out.find("tlmhost: notes.txt holds 43 bytes, too few for a log header: "
                               "the install fails with 1005 and the file stays\n"),
              std::string::npos)
        << shorter.out;
    // The file must be left as it was, as the message itself promises.
    EXPECT_EQ(read_file(dir / "notes.txt"), notes);

    // A folder under the log's name, to give an open that fails for a reason other than the file's
    // content.
    fs::create_directory(dir / "LOGS.BIN");
    const Outcome folder = tlmhost_command("install", "--cmdline LOGFILE=LOGS.BIN");
    EXPECT_NE(folder.out.find("tlmhost: LOGS.BIN is a folder: the install fails with 1003"),
              std::string::npos)
        << folder.out;
}

TEST_F(CliRun, BadProgramFileRunsNothing) {
    // The list is good, so the program file is the one thing that can stop these runs.
    write_file(dir / "SNAPREC.LST", "N7:0\n");
    write_file(dir / "bad.prg", "rung SNAPREC always ErrCode: N7:100 FileSiz: N7:101\n"
                                "rung SNAPREC every 0 ErrCode: N7:100 FileSiz: N7:101\n");
    const Outcome syntax = tlmhost_run("--scans 5", "bad.prg");
    EXPECT_EQ(syntax.status, 2);
    // The whole output is compared here, not searched, so a single line from the module would fail
    // the test.
    EXPECT_EQ(syntax.out, "bad.prg:2: every needs a number of scans, 1 or more\n"
                          "tlmhost: bad.prg: not run\n");

    // This file is well formed; the missing FileSiz: shows up when the rung is held against the
    // parameters the module declares. It has to be caught before the install, like a syntax error.
    write_file(dir / "bad.prg", "rung SNAPREC always ErrCode: N7:100\n");
    const Outcome binding = tlmhost_run("--scans 5", "bad.prg");
    EXPECT_EQ(binding.status, 2);
    EXPECT_EQ(binding.out, "bad.prg:1: SNAPREC needs FileSiz: and the address of its cell (it "
                           "has ErrCode: and FileSiz:)\n"
                           "tlmhost: bad.prg: not run\n");
    EXPECT_FALSE(fs::exists(dir / "SNAPREC.BIN")) << "the module was installed";

    const Outcome missing = tlmhost_run("--scans 5", "none.prg");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "none.prg: cannot open\ntlmhost: none.prg: not run\n");
}

TEST_F(CliRun, ModuleFilesThatAreNotModulesAreRefused) {
    // An absolute path, so the cd in the command line has no bearing on the lookup.
    const Outcome missing = tlmhost_run("--scans 5", "demo.prg", (dir / "none.tlm").string());
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.out.find("none.tlm: no such file"), std::string::npos) << missing.out;

    // demo.prg exists but is plain text, so it gets past the check for a missing file and fails
    // when loaded as a library.
    const Outcome text = tlmhost_run("--scans 5", "demo.prg", (dir / "demo.prg").string());
    EXPECT_EQ(text.status, 2);
    EXPECT_NE(text.out.find("demo.prg: not a loadable library"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("Initializing"), std::string::npos);
}

TEST_F(CliRun, BadOptionsAreRefused) {
    // A wrong command line exits 64; a table spec the host cannot make, 2.
    for (const char* extra : {"--scans 5 --seconds 1", "--scans 0", "--seconds -1", "--period x",
                              "--table Q1:5"}) {
        // No list file is written in this test, so a run that got as far as the install would fail
        // with status 1. Getting 64 or 2 shows that the options were judged first.
        const Outcome run = tlmhost_run(extra);
        EXPECT_EQ(run.status, std::string(extra).starts_with("--table") ? 2 : 64)
            << extra << ": " << run.out;
        EXPECT_EQ(run.out.find("Initializing"), std::string::npos) << extra;
    }
    // The ranges in words.
    const struct {
        const char* extra;
        const char* message;
    } ranges[] = {
        {"--scans 0", "--scans: 0 is not a number of scans: give a whole number from 1 up\n"},
        {"--scans 1.5", "--scans: 1.5 is not a number of scans: give a whole number from 1 up\n"},
        {"--seconds 0", "--seconds: 0 is not a number of seconds: give a number above 0, at most "
                        "1000000000\n"},
        {"--seconds 1e300", "--seconds: 1e300 is not a number of seconds"},
        {"--period -1", "--period: -1 is not a number of milliseconds: give a whole number from 0 "
                        "to 4294967295\n"},
        {"--period 4294967296", "--period: 4294967296 is not a number of milliseconds"},
    };
    for (const auto& r : ranges) {
        const Outcome run = tlmhost_run(r.extra);
        EXPECT_EQ(run.status, 64) << r.extra;
        EXPECT_NE(run.out.find(r.message), std::string::npos) << r.extra << ": " << run.out;
    }
}

TEST_F(CliRun, SecondsAndTableAsTheUserWritesThem) {
    // N10:3 is the last element of the file made by --table n10:4, which holds elements 0 to 3.
    // The lower-case prefix must be taken as N10, or the install would refuse the word.
    write_file(dir / "SNAPREC.LST", "N7:0 N10:3\n");
    const Outcome run = tlmhost_run("--seconds 0.05 --period 1 --table n10:4");
    EXPECT_EQ(run.status, 0) << run.out;
    // The duration is printed as the user wrote it, 0.05, and replaces the number of scans in this
    // line.
    EXPECT_NE(run.out.find("running demo.prg: for 0.05 s, one every 1 ms\n"), std::string::npos)
        << run.out;
}

TEST_F(CliRun, CtrlCStopsTheScansAndDeinstalls) {
    write_file(dir / "SNAPREC.LST", "N7:0\n");
    // Runs without a limit; once it reports that it runs, one SIGINT.
    const std::string script = command("--period 5 > out.txt 2>&1") +
                               " & pid=$!; "
                               "i=0; until grep -q '^running' out.txt 2>/dev/null; do "
                               "i=$((i+1)); [ $i -gt 400 ] && break; sleep 0.05; done; "
                               "kill -INT $pid; wait $pid; echo \"status $?\"";
    const Outcome run = run_shell(script);
    // The script echoes the status that wait reports, and 0 means that Ctrl-C counts as a normal
    // end, not as a failure.
    EXPECT_NE(run.out.find("status 0"), std::string::npos) << run.out;
    // tlmhost's own output was redirected to this file, so run.out holds what the surrounding
    // script printed.
    const std::string out = read_file(dir / "out.txt");
    EXPECT_NE(out.find("stopped by Ctrl-C\n"), std::string::npos) << out;
    EXPECT_NE(out.find("SNAPREC: Deinstallation completed OK."), std::string::npos) << out;
    EXPECT_NE(out.find("records written: "), std::string::npos);
    // How many scans fit in before the signal depends on timing, so no exact count can be
    // expected.
    EXPECT_GT(read_log(dir / "SNAPREC.BIN").record_count(), 0u);
}

TEST_F(CliRun, OnATerminalShowsALiveStatusLine) {
    // command -v gives a nonzero status when the shell finds no such program, in which case the
    // test is skipped and not failed.
    if (run_shell("command -v script").status != 0) {
        GTEST_SKIP() << "script(1) is not installed: no terminal to run on";
    }
    write_file(dir / "SNAPREC.LST", "N7:0\n");
    // script runs the command on a pseudo-terminal, which makes tlmhost see a terminal although
    // the output is captured. -e passes on the command's exit status, -q drops script's own
    // messages, and /dev/null takes the typescript. The command is quoted a second time as a
    // whole, because script hands it to another shell.
    const Outcome run =
        run_shell("script -qec " + shell_quoted(command("--scans 12")) + " /dev/null");
    EXPECT_EQ(run.status, 0) << run.out;
    // Redrawn in place, ending on the final figures.
    EXPECT_NE(run.out.find("\rscans 12  records 12  ErrCode: 0  FileSiz: 0 KB"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("records written: 12"), std::string::npos);
}

} // namespace
