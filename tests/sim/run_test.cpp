// Programs run through the real module: the records it writes hold the
// generators' values of their scans, conditions pick the scans, actions
// take addresses away, and the run loop stops when asked.
#include "sim_support.h"

#include <chrono>
#include <ctime>

namespace {

using namespace sim_test;
using tlmhost::Generator;
using tlmhost::word_of;

// How column k of the record of scan `scan` should read, from a fresh
// generator of the program's k-th set line (the tests list one set per
// column, in column order).
struct Expected {
    // The rule for turning a generator's double into the 32 bits that the record holds for that
    // column.
    enum class Kind { Word, Float, Bit } kind;
    // Position of the bit within its word; read only for Kind::Bit.
    int bit = 0;
};

// The expected values do not come from the simulator: a second set of generators, made from the
// same specs, is asked for each scan and compared with what the module wrote. The LOGCLOSE rung
// closes the log every 40 scans, so the run also shows that records go on without loss or
// repetition after a close.
TEST_F(SimTest, RecordsHoldTheGeneratorsValuesOfTheirScans) {
    const std::string list = "N7:0 N7:1 F8:0 F8:1 C5:0.ACC T4:0.ACC F20:1 B3:0/3 N10:2\n";
    const std::string text = "file N10:4 F20:2\n"
                             "set N7:0     counter start=1\n"
                             "set N7:1     ramp from=0 to=1000 scans=37\n"
                             "set F8:0     sine amplitude=10 period=25 offset=1\n"
                             "set F8:1     walk start=20 step=0.25 seed=7 min=0 max=40\n"
                             "set C5:0.ACC walk start=100 step=30 seed=9\n"
                             "set T4:0.ACC sine amplitude=300 period=50\n"
                             "set F20:1    const value=1.5\n"
                             "set B3:0/3   ramp from=0 to=1 scans=6\n"
                             "set N10:2    const value=-1\n"
                             "rung SNAPREC  always   ErrCode: N7:100 FileSiz: N7:101\n"
                             "rung LOGCLOSE every 40 ErrCode: N7:102\n";
    // The order must follow both the set lines and the list, since one index k picks the
    // generator, the kind and the column.
    const std::vector<Expected> kinds = {
        {Expected::Kind::Word},  {Expected::Kind::Word},   {Expected::Kind::Float},
        {Expected::Kind::Float}, {Expected::Kind::Word},   {Expected::Kind::Word},
        {Expected::Kind::Float}, {Expected::Kind::Bit, 3}, {Expected::Kind::Word},
    };
    // Taken before and after the run, so that each record's time can be held between the two
    // without knowing it exactly.
    const auto before = static_cast<uint32_t>(std::time(nullptr));
    constexpr uint64_t kScans = 300;
    run(list, text, kScans);
    const auto after = static_cast<uint32_t>(std::time(nullptr));

    const Log log = read_log(dir / "SNAPREC.BIN");
    // Has to hold before the columns are read by index below.
    ASSERT_EQ(log.nitems(), 9u);
    EXPECT_EQ(log.column(4), "C5:0.ACC");
    EXPECT_EQ(log.column(7), "B3:0/3");
    ASSERT_EQ(log.record_count(), kScans);
    EXPECT_EQ(simulator->stats().scans, kScans);
    EXPECT_EQ(simulator->stats().records, kScans);
    EXPECT_TRUE(simulator->stats().errors.empty());
    EXPECT_EQ(simulator->stats().last_errcode, 0);
    // The size is reported in whole units of 1024 bytes, rounded down.
    EXPECT_EQ(simulator->stats().last_filesiz, log.bytes.size() / 1024);

    std::vector<Generator> generators;
    for (const tlmhost::ProgramSet& s : program.sets) {
        generators.emplace_back(s.generator);
    }
    // The loops below index both lists with the same k.
    ASSERT_EQ(generators.size(), kinds.size());
    uint32_t previous_time = before;
    for (size_t r = 0; r < log.record_count(); ++r) {
        // Record r belongs to scan r + 1 only because the SNAPREC rung is always true and stands
        // once in the program.
        const uint64_t scan = r + 1;
        // Word 0 of a record is its time in seconds, so column k of the list is at word k + 1.
        const uint32_t time = log.word(r, 0);
        // Equal times are allowed: many scans fit into one second.
        EXPECT_GE(time, previous_time);
        EXPECT_LE(time, after);
        previous_time = time;
        for (size_t k = 0; k < kinds.size(); ++k) {
            const double value = generators[k].at(scan);
            uint32_t want = 0;
            switch (kinds[k].kind) {
            case Expected::Kind::Word:
                // A word fills the low 16 bits with zeros above, so the constant -1 is expected as
                // 65535, not as 32 set bits.
                want = word_of(value);
                break;
            case Expected::Kind::Float:
                // The value is narrowed to single precision before its bits are taken, as the
                // column holds a 32-bit float. Comparing bits needs no tolerance.
                want = float_bits(static_cast<float>(value));
                break;
            case Expected::Kind::Bit: // the column holds the whole word
                // Any nonzero word counts as on. The ramp over 6 scans gives 0, 0.2, 0.4, 0.6, 0.8
                // and 1, which round to 0, 0, 0, 1, 1, 1, so bit 3 is set (word value 8) in scans
                // 4 to 6 of each cycle. Nothing else writes to B3:0, so its other bits stay 0.
                want = word_of(value) != 0 ? 1u << kinds[k].bit : 0u;
                break;
            }
            ASSERT_EQ(log.word(r, k + 1), want) << "scan " << scan << ", column " << log.column(k);
        }
    }
    // The data moves: the counter is the scan number, the walk wanders.
    EXPECT_EQ(log.word(kScans - 1, 1), kScans);
    // Word 4 is F8:1, the bounded walk.
    EXPECT_NE(log.word(0, 4), log.word(kScans - 1, 4));
}

// The actions are listed out of order but take effect by scan, before the rungs of that scan. N10
// is gone in scans 11 to 20 and back from 21. F20 keeps only element 0 from scan 16, so F20:1 is
// lost until the end. A lost address is logged as 0 and the record is still written.
TEST_F(SimTest, RemovedAndShrunkFilesGive1011AndZero) {
    const std::string list = "N7:0 N10:0 F20:1\n";
    const std::string text = "file N10:4 F20:2\n"
                             "set N7:0  counter start=1\n"
                             "set N10:0 const value=77\n"
                             "set F20:1 const value=1.5\n"
                             "rung SNAPREC always ErrCode: N7:100 FileSiz: N7:101\n"
                             "at 21 add N10:4\n"
                             "at 11 remove N10\n"
                             "at 16 shrink F20 1\n";
    run(list, text, 30);
    const Log log = read_log(dir / "SNAPREC.BIN");
    ASSERT_EQ(log.record_count(), 30u);
    for (size_t r = 0; r < 30; ++r) {
        const uint64_t scan = r + 1;
        SCOPED_TRACE("scan " + std::to_string(scan));
        EXPECT_EQ(log.word(r, 1), scan);
        // From scan 21 the value is 77 again, so the set line goes on writing once its file is
        // back.
        EXPECT_EQ(log.word(r, 2), scan >= 11 && scan <= 20 ? 0u : 77u);
        EXPECT_EQ(log.word(r, 3), scan >= 16 ? 0u : float_bits(1.5f));
    }
    // Every record was written; those of scans 11 to 30 with a gap.
    EXPECT_EQ(simulator->stats().records, 30u);
    // N10:0 is lost in scans 11 to 20 and F20:1 in 16 to 30, together 20 scans. In scans 16 to 20
    // both are lost, yet the code counts once a record.
    EXPECT_EQ(simulator->stats().errors, (std::map<int, uint64_t>{{1011, 20}}));
    EXPECT_EQ(simulator->stats().last_errcode, 1011);
    EXPECT_EQ(host->table().get_word("N7:100"), 1011);
}

// N7:0 counts the scans from 1, so the values logged are the numbers of the scans in which the
// rung was true. "every 5" is therefore true at 5 and 10, not at 1.
TEST_F(SimTest, ConditionsPickTheScans) {
    const std::vector<std::pair<std::string, std::vector<uint32_t>>> cases = {
        {"always", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"every 5", {5, 10}},
        {"every 13", {}},
        {"scans 3..6", {3, 4, 5, 6}},
        {"scans 11..", {11, 12}},
        {"scans 4..4", {4}},
        // B3:0/0 follows a ramp over 2 scans: 0 in odd scans, 1 in even ones.
        {"bit B3:0/0", {2, 4, 6, 8, 10, 12}},
        {"notbit B3:0/0", {1, 3, 5, 7, 9, 11}},
    };
    int n = 0;
    for (const auto& [condition, scans] : cases) {
        SCOPED_TRACE(condition);
        // A log file for each case, so that the records read back are that case's alone. All cases
        // share one host, but run() prepares a new simulator, whose scans and statistics start
        // afresh.
        const std::string log_name = "C" + std::to_string(n++) + ".BIN";
        run("N7:0\n",
            "set N7:0 counter start=1\n"
            "set B3:0/0 ramp from=0 to=1 scans=2\n"
            "rung SNAPREC " +
                condition + " ErrCode: N7:100 FileSiz: N7:101\n",
            12, "LOGFILE=" + log_name);
        const Log log = read_log(dir / log_name);
        std::vector<uint32_t> logged;
        for (size_t r = 0; r < log.record_count(); ++r) {
            logged.push_back(log.word(r, 1));
        }
        EXPECT_EQ(logged, scans);
        EXPECT_EQ(simulator->stats().records, scans.size());
    }
}

// The set lines run once a scan, before the rungs, so both records of an even scan hold the same
// value: 6 records from the first rung and 3 from the second.
TEST_F(SimTest, TwoTrueSnaprecRungsWriteTwoRecordsAScan) {
    run("N7:0\n",
        "set N7:0 counter start=1\n"
        "rung SNAPREC always  ErrCode: N7:100 FileSiz: N7:101\n"
        "rung SNAPREC every 2 ErrCode: N7:102 FileSiz: N7:103\n",
        6);
    const Log log = read_log(dir / "SNAPREC.BIN");
    std::vector<uint32_t> logged;
    for (size_t r = 0; r < log.record_count(); ++r) {
        logged.push_back(log.word(r, 1));
    }
    EXPECT_EQ(logged, (std::vector<uint32_t>{1, 2, 2, 3, 4, 4, 5, 6, 6}));
    EXPECT_EQ(simulator->stats().records, 9u);
}

TEST_F(SimTest, ErrorsOfTheModuleAreCountedByCode) {
    // Not installed: every true SNAPREC answers 1010 and writes nothing.
    program = parse("rung SNAPREC every 2 ErrCode: N7:100 FileSiz: N7:101\n"
                    "rung LOGCLOSE always ErrCode: N7:102\n");
    std::vector<std::string> errors;
    // Done by hand instead of with run(), which would install the module.
    simulator = tlmhost::Simulator::prepare(program, *module, host->table(), errors);
    ASSERT_NE(simulator, nullptr);
    for (int i = 0; i < 7; ++i) {
        simulator->scan();
    }
    EXPECT_EQ(simulator->stats().scans, 7u);
    EXPECT_EQ(simulator->stats().records, 0u);
    // The SNAPREC rung is true in scans 2, 4 and 6. The LOGCLOSE rung, true in all 7, adds nothing
    // to the counts and does not replace the last code.
    EXPECT_EQ(simulator->stats().errors, (std::map<int, uint64_t>{{1010, 3}}));
    EXPECT_EQ(simulator->stats().last_errcode, 1010);
    EXPECT_FALSE(simulator->stats().have_filesiz);
}

TEST_F(SimTest, RunStopsWhenAskedAndKeepsItsPace) {
    // The same order as in run(): list, prepare, install.
    support::write_list("N7:0\n");
    program = parse("rung SNAPREC always ErrCode: N7:100 FileSiz: N7:101\n");
    std::vector<std::string> errors;
    simulator = tlmhost::Simulator::prepare(program, *module, host->table(), errors);
    ASSERT_NE(simulator, nullptr);
    ASSERT_EQ(session->install(""), 0u);

    // A type that a signal handler may write to; here the progress callback sets it instead. The
    // options hold its address, so it has to outlive the runs below.
    volatile std::sig_atomic_t stop = 0;
    tlmhost::RunOptions options;
    options.stop = &stop;
    // An interval of 0 asks for a report after every scan.
    options.progress_interval = std::chrono::milliseconds(0);
    uint64_t reports = 0;
    options.progress = [&](const tlmhost::ScanStats& stats) {
        ++reports;
        if (stats.scans == 7) {
            stop = 1;
        }
    };
    EXPECT_EQ(tlmhost::run_scans(*simulator, options), tlmhost::RunEnd::Stopped);
    EXPECT_EQ(simulator->stats().scans, 7u);
    // Seven reports for the seven scans, then one more as the run ends.
    EXPECT_EQ(reports, 8u) << "one per scan, and the last one";

    // Paced: four scans one period apart take at least three periods.
    stop = 0;
    options.progress = nullptr;
    // The limit counts the scans of this call, not the simulator's total, which goes from 7 to 11.
    options.scans = 4;
    options.period_ms = 25;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tlmhost::run_scans(*simulator, options), tlmhost::RunEnd::Limit);
    // Only a lower bound is checked, 3 x 25 ms, since a busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(75));
    EXPECT_EQ(simulator->stats().scans, 11u);

    // A time limit ends the run by itself.
    options.scans = 0;
    options.seconds = 0.05;
    options.period_ms = 10;
    EXPECT_EQ(tlmhost::run_scans(*simulator, options), tlmhost::RunEnd::Limit);
    // How many scans fit into the time depends on the machine, so only some progress is asked for.
    EXPECT_GT(simulator->stats().scans, 11u);
    session->deinstall();
    // The module stayed installed through all three runs, so the log holds one record for each
    // scan of them together.
    EXPECT_EQ(read_log(dir / "SNAPREC.BIN").record_count(), simulator->stats().scans);
}

} // namespace
