// Program files: what a good file gives, and the file:line message of each
// kind of error, first from the text alone, then against the module and the
// data table.
#include "sim_support.h"

#include <sstream>

namespace {

using namespace sim_test;
using tlmhost::ActionKind;
using tlmhost::ConditionKind;

// Checks program files in the two stages they go through. parse_program judges the text alone and
// fills a Program; Simulator::prepare then holds that Program against the instructions the module
// has and the files in the data table. The ProgramParse tests need neither module nor table, while
// the ProgramPrepare ones take both from the SimTest fixture. Errors are gathered in a vector as
// complete messages, with file name and, where one applies, line number, and the tests compare
// them word for word.
TEST(ProgramParse, ReadsEveryFormOfAGoodFile) {
    const std::string text = "# a comment line\n"
                             "file N10:100 F20:5,B13:2   # two words, one of them a list\n"
                             "\n"
                             "set N7:0 counter start=1\r\n"
                             "set\tF8:0\tsine amplitude=2 period=10\n"
                             "rung SNAPREC always ErrCode: N7:100 FileSiz: N7:101\n"
                             "rung logclose every 50 errcode: N7:102\n"
                             "rung SNAPREC scans 10..20 ErrCode: N7:103 FileSiz: N7:104\n"
                             "rung SNAPREC scans 30.. ErrCode: N7:105 FileSiz: N7:106\n"
                             "rung SNAPREC bit B3:0/4 ErrCode: N7:107 FileSiz: N7:108\n"
                             "rung SNAPREC notbit T4:1.DN ErrCode: N7:109 FileSiz: N7:110\n"
                             "at 300 remove N10\n"
                             "at 200 shrink F20 2\n"
                             "at 400 add N10:100\n";
    tlmhost::Program p;
    std::vector<std::string> errors;
    // ASSERT because the vectors are indexed below. The message after << is evaluated on failure
    // alone, so front() is not called on an empty vector when the parse succeeds.
    ASSERT_TRUE(tlmhost::parse_program(text, "good.prg", p, errors)) << errors.front();
    EXPECT_TRUE(errors.empty());

    ASSERT_EQ(p.files.size(), 2u);
    EXPECT_EQ(p.files[1].spec, "F20:5,B13:2");
    EXPECT_EQ(p.files[1].line, 2u);

    ASSERT_EQ(p.sets.size(), 2u);
    EXPECT_EQ(p.sets[0].address, "N7:0");
    EXPECT_EQ(p.sets[0].line, 4u);
    EXPECT_EQ(p.sets[0].generator.kind, tlmhost::GeneratorKind::Counter);
    EXPECT_EQ(p.sets[0].generator.start, 1);
    EXPECT_EQ(p.sets[1].generator.kind, tlmhost::GeneratorKind::Sine);
    EXPECT_EQ(p.sets[1].generator.period, 10);

    ASSERT_EQ(p.rungs.size(), 6u);
    EXPECT_EQ(p.rungs[0].instruction, "SNAPREC");
    EXPECT_EQ(p.rungs[0].condition.kind, ConditionKind::Always);
    ASSERT_EQ(p.rungs[0].cells.size(), 2u);
    // The label keeps its colon, which is also how the messages print it.
    EXPECT_EQ(p.rungs[0].cells[1].label, "FileSiz:");
    EXPECT_EQ(p.rungs[0].cells[1].address, "N7:101");
    // The name is kept as written, in lower case; matching it to the module's instructions is left
    // to the second stage.
    EXPECT_EQ(p.rungs[1].instruction, "logclose");
    EXPECT_EQ(p.rungs[1].condition.kind, ConditionKind::Every);
    EXPECT_EQ(p.rungs[1].condition.every, 50u);
    EXPECT_EQ(p.rungs[2].condition.kind, ConditionKind::Scans);
    EXPECT_EQ(p.rungs[2].condition.first, 10u);
    EXPECT_EQ(p.rungs[2].condition.last, 20u);
    EXPECT_EQ(p.rungs[3].condition.first, 30u);
    // An open range such as 30.. gets the largest 64-bit number as its end, so a scan can be
    // compared with first and last without a special case.
    EXPECT_EQ(p.rungs[3].condition.last, UINT64_MAX);
    EXPECT_EQ(p.rungs[4].condition.kind, ConditionKind::Bit);
    EXPECT_EQ(p.rungs[4].condition.bit, "B3:0/4");
    EXPECT_EQ(p.rungs[5].condition.kind, ConditionKind::NotBit);
    EXPECT_EQ(p.rungs[5].line, 11u);

    ASSERT_EQ(p.actions.size(), 3u);
    // The actions stay in the order of the file, 300, 200, 400; the parser does not sort them by
    // scan.
    EXPECT_EQ(p.actions[0].kind, ActionKind::Remove);
    EXPECT_EQ(p.actions[0].scan, 300u);
    // For remove and shrink the file is taken apart into prefix and number, whereas add keeps its
    // whole spec as text, like a file statement.
    EXPECT_EQ(p.actions[0].prefix, 'N');
    EXPECT_EQ(p.actions[0].file, 10u);
    EXPECT_EQ(p.actions[1].kind, ActionKind::Shrink);
    EXPECT_EQ(p.actions[1].elements, 2u);
    EXPECT_EQ(p.actions[2].kind, ActionKind::Add);
    EXPECT_EQ(p.actions[2].spec, "N10:100");
}

TEST(ProgramParse, EachErrorNamesFileLineAndWhat) {
    // Each entry pairs one wrong line with its message less the "bad.prg:3: " in front. Some pairs
    // reach the same message by different ways: "every 0" has a number that is too small, and in
    // "every ErrCode:" the label stands where the number belongs. N256 gets the same answer as a
    // file with no number at all.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"jump 5", "unknown statement \"jump\" (file, set, rung or at)"},
        {"file", "file needs a file such as N10:100"},
        {"set N7:0", "set needs an address and a generator (const, counter, ramp, sine, walk)"},
        {"set N7:0 sin amplitude=1",
         "unknown generator \"sin\" (const, counter, ramp, sine, walk)"},
        {"set N7:0 ramp to=5", "ramp needs scans="},
        {"rung", "rung needs an instruction, a condition and its parameters"},
        {"rung SNAPREC", "rung needs a condition (always, every K, scans A..B, bit ADDRESS or "
                         "notbit ADDRESS)"},
        {"rung SNAPREC sometimes ErrCode: N7:0",
         "unknown condition \"sometimes\" (always, every K, scans A..B, bit ADDRESS or notbit "
         "ADDRESS)"},
        {"rung SNAPREC every 0 ErrCode: N7:0", "every needs a number of scans, 1 or more"},
        {"rung SNAPREC every ErrCode: N7:0", "every needs a number of scans, 1 or more"},
        {"rung SNAPREC scans 10 ErrCode: N7:0",
         "scans needs a range of scans such as 100..200 or 100.. (scans count from 1)"},
        {"rung SNAPREC scans 0..5 ErrCode: N7:0",
         "scans needs a range of scans such as 100..200 or 100.. (scans count from 1)"},
        {"rung SNAPREC scans 20..10 ErrCode: N7:0",
         "scans 20..10: the range ends before it begins"},
        {"rung SNAPREC bit ErrCode: N7:0", "bit needs the address of a bit, such as B3:0/4"},
        {"rung SNAPREC always N7:0 N7:1",
         "expected a parameter label such as ErrCode: where \"N7:0\" stands"},
        {"rung SNAPREC always ErrCode: FileSiz: N7:1", "ErrCode: has no address"},
        {"rung SNAPREC always ErrCode:", "ErrCode: has no address"},
        {"at 0 remove N10",
         "at needs a scan number (from 1) and an action (remove, shrink or add)"},
        {"at x remove N10",
         "at needs a scan number (from 1) and an action (remove, shrink or add)"},
        {"at 5", "at needs a scan number (from 1) and an action (remove, shrink or add)"},
        {"at 5 explode N10", "unknown action \"explode\" (remove, shrink or add)"},
        {"at 5 remove", "remove needs a file such as N10"},
        {"at 5 remove N", "remove needs a file such as N10"},
        {"at 5 remove Q10", "remove needs a file such as N10"},
        {"at 5 remove N256", "remove needs a file such as N10"},
        {"at 5 shrink N10", "shrink needs a file and an element count, such as N10 4"},
        {"at 5 shrink N10 many", "shrink N10 many: not an element count"},
        {"at 5 shrink N10 65537", "shrink N10 65537: not an element count"},
        {"at 5 add", "add needs one file such as N10:100"},
    };
    // Each line is tested with a comment after it, which must be cut off before the line is
    // judged. Otherwise "rung SNAPREC always ErrCode:" would find a word where the address is
    // missing, and the message would be another one.
    for (const auto& [line, message] : cases) {
        // The wrong line is the third: line numbers count comments and
        // blank lines.
        const std::string text = "# program\n\n" + line + "   # why\n";
        tlmhost::Program p;
        std::vector<std::string> errors;
        EXPECT_FALSE(tlmhost::parse_program(text, "bad.prg", p, errors)) << line;
        // One wrong line gives one message, with no follow-up errors. ASSERT also guards the
        // errors[0] below.
        ASSERT_EQ(errors.size(), 1u) << line;
        EXPECT_EQ(errors[0], "bad.prg:3: " + message) << line;
    }
}

TEST(ProgramParse, ReportsEveryWrongLineAndKeepsNothing) {
    tlmhost::Program p;
    // A mark in the result, to see whether a failed parse writes to it.
    p.name = "untouched";
    std::vector<std::string> errors;
    // The first line is good and the next two are not, so the parser has to carry on past an
    // error, and has a valid rung in hand when it fails.
    EXPECT_FALSE(tlmhost::parse_program("rung SNAPREC always ErrCode: N7:0 FileSiz: N7:1\n"
                                        "oops\n"
                                        "set N7:5 const\n",
                                        "two.prg", p, errors));
    // Both errors, in the order of their lines.
    EXPECT_EQ(errors, (std::vector<std::string>{"two.prg:2: unknown statement \"oops\" (file, "
                                                "set, rung or at)",
                                                "two.prg:3: const needs value="}));
    EXPECT_EQ(p.name, "untouched");
    EXPECT_TRUE(p.rungs.empty());
}

TEST(ProgramParse, MissingFileIsNamed) {
    tlmhost::Program p;
    std::vector<std::string> errors;
    // The message has no line number, because no text was read.
    EXPECT_FALSE(tlmhost::load_program("no/such/file.prg", p, errors));
    EXPECT_EQ(errors, std::vector<std::string>{"no/such/file.prg: cannot open"});
}

using ProgramPrepare = SimTest;

TEST_F(ProgramPrepare, NamesEachErrorAgainstTheModuleAndTheTable) {
    const std::string ok = "rung SNAPREC always ErrCode: N7:100 FileSiz: N7:101\n";
    // Each case: the program's lines after `ok` (so the wrong one is line 2
    // unless the case says otherwise), and the messages.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"file N10:0,Q3:4",
         {"test.prg:2: table spec \"Q3:4\": expected a section prefix (O I S B "
          "T C R N F A D), a file number, ':' and an element count, e.g. "
          "N10:100"}},
        {"set N99:0 const value=1", {"test.prg:2: set N99:0: no file N99 in the data table"}},
        {"rung SNAPSHOT always ErrCode: N7:0",
         {"test.prg:2: the module has no instruction \"SNAPSHOT\" (it has SNAPREC and "
          "LOGCLOSE)"}},
        {"rung SNAPREC always ErrCode: N7:0",
         {"test.prg:2: SNAPREC needs FileSiz: and the address of its cell (it has ErrCode: and "
          "FileSiz:)"}},
        {"rung SNAPREC always ErrCode: N7:0 FileSiz: N7:1 Size: N7:2",
         {"test.prg:2: SNAPREC has no parameter Size: (it has ErrCode: and FileSiz:)"}},
        {"rung LOGCLOSE always ErrCode: N7:0 errcode: N7:1", {"test.prg:2: ErrCode: given twice"}},
        {"rung LOGCLOSE always ErrCode: N7:999",
         {"test.prg:2: ErrCode: N7:999: element 999 out of range: file N7 has 256 elements (0 "
          "to 255)"}},
        {"rung LOGCLOSE always ErrCode: F8:0",
         {"test.prg:2: ErrCode: F8:0: a float; the instruction stores a 16-bit word there"}},
        {"rung LOGCLOSE bit B3:0 ErrCode: N7:0",
         {"test.prg:2: condition B3:0: names a word, not a bit (such as B3:0/0)"}},
        {"rung LOGCLOSE notbit B9:0/1 ErrCode: N7:0",
         {"test.prg:2: condition B9:0/1: no file B9 in the data table"}},
        {"at 5 remove N10", {"test.prg:2: at scan 5: there is no file N10"}},
        {"at 5 remove F7",
         {"test.prg:2: at scan 5: file 7 holds integer elements, not float ones"}},
        {"at 5 shrink F8 128", {"test.prg:2: at scan 5: F8 has 128 elements: shrink needs fewer"}},
        {"at 5 add N7:10",
         {"test.prg:2: at scan 5: file 7 is there already (add brings back a "
          "removed file)"}},
        {"at 5 add N10", {"test.prg:2: table spec \"N10\": expected ':' after the file number"}},
        // Taking away a rung's operands is refused where it happens, once.
        {"at 9 remove N7\nat 10 add N7:256",
         {"test.prg:2: at scan 9: this takes away N7:100, the ErrCode: cell of the rung on line 1 "
          "(no file N7 in the data table)",
          "test.prg:2: at scan 9: this takes away N7:101, the FileSiz: cell of the rung on line 1 "
          "(no file N7 in the data table)"}},
        {"at 9 shrink N7 101",
         {"test.prg:2: at scan 9: this takes away N7:101, the FileSiz: cell of the rung on line 1 "
          "(element 101 out of range: file N7 has 101 elements (0 to 100))"}},
        {"rung LOGCLOSE bit B3:2/0 ErrCode: N7:102\nat 4 shrink B3 2",
         {"test.prg:3: at scan 4: this takes away B3:2/0, the condition bit of the rung on line 2 "
          "(element 2 out of range: file B3 has 2 elements (0 to 1))"}},
        // Actions are checked in the order of their scans, not of their lines.
        {"at 20 add N10:4\nat 10 remove N10\nfile N10:4", {}},
        {"at 10 add N10:4\nat 20 remove N10\nfile N10:4",
         {"test.prg:2: at scan 10: file 10 is there already (add brings back a removed file)"}},
    };
    // An empty list of messages marks a program that must be accepted. Shrinking N7 to 101
    // elements leaves 0 to 100, so N7:100 survives and N7:101 alone is reported. Removing N7 at
    // scan 9 is an error even though scan 10 brings it back, and it is reported at scan 9 and not
    // again later. With the actions at 20 and 10 swapped in the file, the remove at 10 is still
    // checked first, so the add at 20 is fine.
    for (const auto& [lines, messages] : cases) {
        // Prints the case's lines with a failure, since the checks below are the same for them
        // all.
        SCOPED_TRACE(lines);
        tlmhost::Host fresh; // each case on the default table
        tlmhost::Program p = parse(ok + lines + "\n");
        std::vector<std::string> errors;
        const auto sim = tlmhost::Simulator::prepare(p, *module, fresh.table(), errors);
        // Prepare must give a null result exactly when messages are expected, so an error is never
        // reported beside a usable simulator.
        EXPECT_EQ(sim == nullptr, !messages.empty());
        // The whole vector is compared, so an extra message, a repeated one or another order fails
        // too.
        EXPECT_EQ(errors, messages);
    }
}

TEST_F(ProgramPrepare, AProgramWithoutRungsIsRefused) {
    // Setting values without calling an instruction would record nothing. The fault lies in no
    // single line, so the message names the file without a number.
    EXPECT_EQ(errors_of("# nothing\nset N7:0 counter\n"),
              std::vector<std::string>{"test.prg: the program has no rung"});
}

TEST_F(ProgramPrepare, ShippedExampleIsGood) {
    tlmhost::Program p;
    std::vector<std::string> errors;
    // The shipped file is parsed as a user's would be; ASSERT stops here if that fails, as there
    // would be no program to prepare.
    ASSERT_TRUE(tlmhost::load_program(SNAPREC_EXAMPLES_DIR "/demo.prg", p, errors))
        << errors.front();
    // This comes before the addresses are looked up, because the lookup uses the same host table
    // that the program was prepared against.
    EXPECT_NE(tlmhost::Simulator::prepare(p, *module, host->table(), errors), nullptr)
        << errors.front();
    // Its list file names a dozen addresses, all in the table it makes.
    const std::string list = read_file(SNAPREC_EXAMPLES_DIR "/SNAPREC.LST");
    // Extraction with >> splits at blanks and line ends alike, so the layout of the list file does
    // not matter.
    std::istringstream words(list);
    std::string word;
    size_t count = 0;
    // The count goes up after a word has been read and checked, so it ends as the number of words.
    for (; words >> word; ++count) {
        BINADDR a{};
        std::string why;
        // EXPECT lets the loop go on, so one run shows each address that fails, with the table's
        // reason.
        EXPECT_TRUE(host->table().parse(word, a, &why)) << word << ": " << why;
    }
    // Also guards the loop itself: with an empty list it would check nothing and still pass. The
    // demo tags test expects the same 12 as its number of columns.
    EXPECT_EQ(count, 12u);
}

} // namespace
