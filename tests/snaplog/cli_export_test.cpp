// snaplog csv, json and info, run as a process on hand-built logs.
#include "logs.h"
#include "run_snaplog.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

namespace snaplog::test {
namespace {

// Central European time without the zone database: UTC+1, UTC+2 in summer.
const std::string berlin = "TZ=CET-1CEST,M3.5.0,M10.5.0/3";

// GoogleTest builds a new fixture object for each test, so the tests share no files: a log written
// in one is never seen by the next, and they can run in any order.
class ExportTest : public ::testing::Test {
protected:
    // Puts the built log into the test's directory and returns the path as a string, ready to be
    // an argument. The default name matters to some expectations: with log.bin, --split day names
    // its file log-2024-05-01.csv and info looks for log.tags.csv. A test that needs a second log
    // beside the first must pass another name.
    std::string write(const LogBuilder& b, const std::string& name = "log.bin") {
        const auto p = dir / name;
        b.write(p);
        return p.string();
    }
    TempDir dir;
};

// Integer words read signed, as the PLC holds them.
const char* const three_column_csv = "DATE/TIME,N7:0,N7:1,F8:0\r\n"
                                     "2024-05-01T12:00:00Z,0,-1,1.5\r\n"
                                     "2024-05-01T12:00:01Z,1,32767,-0.1\r\n"
                                     "2024-05-01T12:00:01Z,2,-32768,3.4028235e+38\r\n"
                                     "2024-05-01T12:00:02Z,-1,7,1e-45\r\n"
                                     "2024-05-01T12:00:03Z,42,0,0\r\n";

// Records 1 and 2 carry the same second, 12:00:01; both must come out, in the order of the log.
// Standard error must stay empty too, so a stray warning on a sound log fails here.
TEST_F(ExportTest, CsvGivesEveryRecordOfAThreeColumnLog) {
    const RunResult r = run_snaplog({"csv", write(three_column_log())});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, three_column_csv);
    EXPECT_EQ(r.err, "");
}

TEST_F(ExportTest, CsvTakesTimeStylesSignsAndColumnsBeforeOrAfterTheLog) {
    const std::string log = write(three_column_log());
    // On 1 May the rule in berlin gives summer time, so 12:00:00Z becomes 14:00:00+02:00.
    // --unsigned changes the N7 words alone: -1 becomes 65535 and -32768 becomes 32768, while the
    // float -0.1 keeps its sign.
    const RunResult local = run_snaplog({"csv", log, "--local", "--unsigned"}, {berlin});
    EXPECT_EQ(local.status, 0) << local.err;
    EXPECT_EQ(local.out, "DATE/TIME,N7:0,N7:1,F8:0\r\n"
                         "2024-05-01T14:00:00+02:00,0,65535,1.5\r\n"
                         "2024-05-01T14:00:01+02:00,1,32767,-0.1\r\n"
                         "2024-05-01T14:00:01+02:00,2,32768,3.4028235e+38\r\n"
                         "2024-05-01T14:00:02+02:00,65535,7,1e-45\r\n"
                         "2024-05-01T14:00:03+02:00,42,0,0\r\n");

    // The list is given with a space after the comma and with a lower-case n7:0. The columns come
    // out in the order of the list, F8:0 first, and the heading shows N7:0 as the log spells it.
    const RunResult epoch = run_snaplog({"csv", log, "--epoch", "--columns", "F8:0, n7:0"});
    EXPECT_EQ(epoch.status, 0) << epoch.err;
    EXPECT_EQ(epoch.out, "DATE/TIME,F8:0,N7:0\r\n"
                         "1714564800,1.5,0\r\n"
                         "1714564801,-0.1,1\r\n"
                         "1714564801,3.4028235e+38,2\r\n"
                         "1714564802,1e-45,-1\r\n"
                         "1714564803,0,42\r\n");
    // The columns given before the log: the option takes one list and
    // leaves the log to the command.
    const RunResult before = run_snaplog({"csv", "--epoch", "--columns", "F8:0, n7:0", log});
    EXPECT_EQ(before.status, 0) << before.err;
    EXPECT_EQ(before.out, epoch.out);
}

TEST_F(ExportTest, CsvTimeRangeIsInclusive) {
    const std::string log = write(three_column_log());
    // The first two rows share the second where the range starts and the third lies on the second
    // where it ends, so a bound taken as exclusive at either end would lose rows. The records at
    // 12:00:00 and 12:00:03 are just outside.
    const std::string rows_1_to_3 = "DATE/TIME,N7:0\r\n"
                                    "2024-05-01T12:00:01Z,1\r\n"
                                    "2024-05-01T12:00:01Z,2\r\n"
                                    "2024-05-01T12:00:02Z,-1\r\n";
    struct Case {
        std::string from, to;
        std::vector<std::string> env;
    };
    // One range in four spellings: with Z, as epoch seconds, with offsets, and with no zone. In
    // the third, 14:00:01+02:00 is 12:00:01Z and 11:00:02-0100 is 12:00:02Z, so a space for the T
    // and an offset without its colon are covered as well. In the fourth, reading the times by TZ
    // would move the range two hours back, where the log has no rows.
    const Case cases[] = {
        {"2024-05-01T12:00:01Z", "2024-05-01T12:00:02Z", {}},
        {"1714564801", "1714564802", {}},
        {"2024-05-01 14:00:01+02:00", "2024-05-01T11:00:02-0100", {}},
        {"2024-05-01T12:00:01", "2024-05-01T12:00:02", {berlin}}, // no zone and no --local: UTC
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        const RunResult r =
            run_snaplog({"csv", log, "--columns", "N7:0", "--from", c.from, "--to", c.to}, c.env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, rows_1_to_3);
    }
    // With --local a time without a zone is read by the local clock: 14:00:03 is 12:00:03Z, the
    // last record. Read as UTC it would lie after all the records and leave the heading alone.
    const RunResult local = run_snaplog({"csv", log, "--local", "--columns", "N7:0", "--from",
                                         "2024-05-01T14:00:03", "--to", "2024-05-02"},
                                        {berlin});
    EXPECT_EQ(local.out, "DATE/TIME,N7:0\r\n2024-05-01T14:00:03+02:00,42\r\n") << local.err;
}

// A local time the clock shows twice, or never, is refused with what to do;
// with its offset, or outside the change, it is taken.
TEST_F(ExportTest, LocalTimesThereTwiceOrNotAtAllAreRefused) {
    LogBuilder b;
    b.header(1).address("N7:0");
    const std::uint32_t times[] = {
        1792884600, // 2026-10-24T23:30Z: 01:30 CEST on the 25th
        1792888200, // 2026-10-25T00:30Z: 02:30 CEST
        1792891800, // 01:30Z: 02:30 CET, the hour again
        1774746000, // 2026-03-29T01:00Z: 03:00 CEST, just after the skipped hour
    };
    for (const std::uint32_t t : times) {
        // All four times end in 00, so t % 100 is 0 and the rows differ by their time alone. The
        // March record comes last although it is the earliest, so a range on the October times has
        // to pass over a later record that lies before it.
        b.record(t, {t % 100});
    }
    const std::string log = write(b);
    struct Case {
        std::vector<std::string> range;
        int status;
        std::string err; // the message, or the rows' first fields when it succeeds
    };
    // In October the hour from 02:00 to 02:59:59 comes twice, in March it does not come at all.
    // 02:30 and 02:59:59 fall inside it and are refused; 01:59:59 and 03:00 are its nearest
    // neighbours and are taken. The fourth case runs from 1792888200 to 1792891800, an hour that
    // starts and ends at the same clock reading, which the offsets tell apart.
    const Case cases[] = {
        {{"--from", "2026-10-25T02:30"},
         64,
         "snaplog: --from 2026-10-25T02:30 is there twice: add +02:00 or +01:00\n"},
        {{"--to", "2026-10-25 02:59:59"},
         64,
         "snaplog: --to 2026-10-25 02:59:59 is there twice: add +02:00 or +01:00\n"},
        {{"--from", "2026-03-29T02:30", "--to", "2026-03-29T03:01"},
         64,
         "snaplog: --from 2026-03-29T02:30 is not there in local time: the clock goes from "
         "02:00 (+01:00) to 03:00 (+02:00)\n"},
        {{"--from", "2026-10-25T02:30+02:00", "--to", "2026-10-25T02:30+01:00"}, 0, ""},
        {{"--from", "2026-03-29T03:00", "--to", "2026-03-29T03:00"}, 0, ""},
        {{"--from", "2026-10-25T01:59:59", "--to", "2026-10-25T03:00"}, 0, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"csv", log, "--local"};
        args.insert(args.end(), c.range.begin(), c.range.end());
        const RunResult r = run_snaplog(args, {berlin});
        SCOPED_TRACE(c.range[1]);
        EXPECT_EQ(r.status, c.status);
        // In the cases with status 0 the expected text is empty, so a range that is taken must
        // also be taken without a warning.
        EXPECT_EQ(r.err, c.err);
        if (c.status != 0) {
            EXPECT_EQ(r.out, "");
        }
    }
    // Both rows show 02:30:00 on the clock; the offset in the output is what keeps them distinct,
    // as it does in the options. Both ends are included here too.
    EXPECT_EQ(run_snaplog({"csv", log, "--local", "--from", "2026-10-25T02:30+02:00", "--to",
                           "2026-10-25T02:30+01:00"},
                          {berlin})
                  .out,
              "DATE/TIME,N7:0\r\n2026-10-25T02:30:00+02:00,0\r\n2026-10-25T02:30:00+01:00,0\r\n");
}

TEST_F(ExportTest, FloatsReadBackToTheSameBits) {
    // The seed is fixed and the standard defines the sequence of mt19937, so a failure comes back
    // with the same bit patterns on another run or platform.
    std::mt19937 random(12345);
    LogBuilder b;
    b.header(2).address("F8:0").address("F8:1");
    std::vector<std::uint32_t> bits;
    while (bits.size() < 2000) {
        const auto v = static_cast<std::uint32_t>(random());
        // NaN and infinity are left out because a NaN's payload bits do not survive being written
        // as text. They take about one pattern in 256, so the loop needs few extra draws. Zeros of
        // either sign and subnormal numbers are let through.
        if (std::isfinite(std::bit_cast<float>(v))) {
            bits.push_back(v);
        }
    }
    // Two values go into each record, so bits must hold an even number of them; 2000 gives 1000
    // records. The index serves as the time, which rises from 0 to 1998 in steps of 2.
    for (std::size_t i = 0; i < bits.size(); i += 2) {
        b.record(static_cast<std::uint32_t>(i), {bits[i], bits[i + 1]});
    }
    const RunResult r = run_snaplog({"csv", write(b), "--epoch"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream rows(r.out);
    std::string line;
    std::getline(rows, line);
    std::size_t k = 0;
    while (std::getline(rows, line)) {
        std::istringstream fields(line);
        std::string field;
        std::getline(fields, field, ','); // time
        for (int c = 0; c < 2; ++c, ++k) {
            std::getline(fields, field, ',');
            const float f = std::strtof(field.c_str(), nullptr);
            // The bits are compared, not the floats, since -0.0 == 0.0 would hide a lost sign. The
            // last field of a row still ends in the \r that getline leaves there; strtof stops in
            // front of it.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(f), bits[k]) << field;
            // Nine significant digits are enough for any float, so the longest text is like
            // -1.17549435e-38, 15 characters, and the \r on the second column makes it 16.
            ASSERT_LE(field.size(), 16u) << field; // shortest form, not %.9g padding
        }
    }
    // The loop above ends quietly when the rows run out, so without this count an output cut short
    // would pass.
    EXPECT_EQ(k, bits.size());
}

TEST_F(ExportTest, RowsKeepTheirOrderInALongLog) {
    // 4.8 MB of records: formatted in many blocks, on several threads, more
    // blocks than are in flight at once (their rooms are reused).
    LogBuilder b;
    b.header(2).address("N7:0").address("F8:0");
    std::string expected = "DATE/TIME,N7:0,F8:0\r\n";
    for (std::uint32_t i = 0; i < 400000; ++i) {
        // The word wraps at 65536 and is read signed, so i = 40000 is expected as -25536. Quarters
        // up to 99999.75 are exact in a float and have few digits, which lets the expected text be
        // made with plain %.10g.
        b.record(i, {i & 0xFFFF, float_bits(static_cast<float>(i) / 4)});
    }
    // Drops records 0 to 9 in front and 399991 to 399999 at the end. As the time is the record's
    // index, a swapped or missing block shows up as a wrong row.
    for (std::uint32_t i = 10; i <= 399990; ++i) { // the time range cuts inside blocks
        char value[48];
        std::snprintf(value, sizeof value, "%u,%d,%.10g\r\n", i,
                      static_cast<int>(static_cast<std::int16_t>(i & 0xFFFF)),
                      static_cast<double>(static_cast<float>(i) / 4));
        expected += value;
    }
    const RunResult r = run_snaplog({"csv", write(b), "--epoch", "--from", "10", "--to", "399990"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Not EXPECT_EQ, which would print both strings of several megabytes on a failure; the two
    // sizes tell a missing block from a wrong value.
    EXPECT_TRUE(r.out == expected)
        << "output differs; sizes " << r.out.size() << " and " << expected.size();
}

TEST_F(ExportTest, NonFiniteFloatsAndOddAddressTextsStayValidCsvAndJson) {
    // The third address is laid down by hand, 13 bytes: two characters, a zero and ten more zeros.
    LogBuilder b;
    // An address with a comma and a quote, and one with a Latin-1 letter (0xC4).
    b.header(3).address("F8:0").address("A,B\"C").text("X\xC4").u8(0).text(std::string(10, '\0'));
    b.record(0, {float_bits(std::numeric_limits<float>::quiet_NaN()), 1, 2});
    b.record(1, {float_bits(-std::numeric_limits<float>::infinity()), 3, 4});
    b.record(2, {float_bits(std::numeric_limits<float>::infinity()), 5, 6});
    const std::string log = write(b);

    const RunResult csv = run_snaplog({"csv", log, "--epoch"});
    EXPECT_EQ(csv.status, 0) << csv.err;
    // The heading with the comma is put in quotes and its own quote doubled. The Latin-1 byte C4
    // comes out as UTF-8, the two bytes C3 84, and needs no quotes.
    EXPECT_EQ(csv.out, "DATE/TIME,F8:0,\"A,B\"\"C\",X\xC3\x84\r\n"
                       "0,nan,1,2\r\n"
                       "1,-inf,3,4\r\n"
                       "2,inf,5,6\r\n");

    const RunResult json = run_snaplog({"json", log, "--epoch"});
    EXPECT_EQ(json.status, 0) << json.err;
    // JSON has no number for NaN or infinity, so all three become null, where the CSV still tells
    // nan, -inf and inf apart. With --epoch the time is a bare number, not a string.
    EXPECT_EQ(json.out, "{\"DATE/TIME\":0,\"F8:0\":null,\"A,B\\\"C\":1,\"X\xC3\x84\":2}\n"
                        "{\"DATE/TIME\":1,\"F8:0\":null,\"A,B\\\"C\":3,\"X\xC3\x84\":4}\n"
                        "{\"DATE/TIME\":2,\"F8:0\":null,\"A,B\\\"C\":5,\"X\xC3\x84\":6}\n");
}

// Control characters in an address text are shown as \xNN, visibly, in every
// heading: the JSON key is the CSV's heading.
TEST_F(ExportTest, ControlCharactersInAddressTextsAreShownVisibly) {
    LogBuilder b;
    b.header(1).address("A\tB\x01\\");
    b.record(3, {4});
    const RunResult r = run_snaplog({"json", write(b), "--epoch"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The heading is made first and then escaped for JSON. The tab becomes the four characters
    // \x09, and the backslash of that text is doubled like the address's own, so a reader that
    // parses the key gets the CSV heading back.
    EXPECT_EQ(r.out, "{\"DATE/TIME\":3,\"A\\\\x09B\\\\x01\\\\\":4}\n");
    // With a tab as separator, a raw tab in the address would split the heading into one field
    // more than the rows have.
    const RunResult csv = run_snaplog({"csv", write(b), "--epoch", "--sep", "tab"});
    EXPECT_EQ(csv.out, "DATE/TIME\tA\\x09B\\x01\\\r\n3\t4\r\n") << csv.err;
}

TEST_F(ExportTest, JsonGivesEveryRecordOfAThreeColumnLog) {
    const RunResult r = run_snaplog({"json", write(three_column_log())});
    EXPECT_EQ(r.status, 0) << r.err;
    // One object to a line, ended by a bare \n where the CSV has \r\n, so the lines can be parsed
    // one by one. The values follow the same signed reading and the same shortest floats as the
    // CSV.
    EXPECT_EQ(r.out,
              "{\"DATE/TIME\":\"2024-05-01T12:00:00Z\",\"N7:0\":0,\"N7:1\":-1,\"F8:0\":1.5}\n"
              "{\"DATE/TIME\":\"2024-05-01T12:00:01Z\",\"N7:0\":1,\"N7:1\":32767,\"F8:0\":-0.1}\n"
              "{\"DATE/TIME\":\"2024-05-01T12:00:01Z\",\"N7:0\":2,\"N7:1\":-32768,\"F8:0\":3."
              "4028235e+38}\n"
              "{\"DATE/TIME\":\"2024-05-01T12:00:02Z\",\"N7:0\":-1,\"N7:1\":7,\"F8:0\":1e-45}\n"
              "{\"DATE/TIME\":\"2024-05-01T12:00:03Z\",\"N7:0\":42,\"N7:1\":0,\"F8:0\":0}\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(ExportTest, RepeatedAddressesGetDistinctJsonKeys) {
    LogBuilder b;
    b.header(3).address("N7:0").address("F8:0").address("N7:0");
    b.record(5, {1, float_bits(0.5f), 1});
    const std::string log = write(b);
    const RunResult json = run_snaplog({"json", log, "--epoch", "--signed"});
    // The first N7:0 keeps its plain name and the second gets #2. With the same key twice, many
    // JSON readers would keep one value and drop the other.
    EXPECT_EQ(json.out, "{\"DATE/TIME\":5,\"N7:0\":1,\"F8:0\":0.5,\"N7:0#2\":1}\n") << json.err;
    // An address names every column of that text.
    const RunResult csv = run_snaplog({"csv", log, "--epoch", "--columns", "N7:0"});
    EXPECT_EQ(csv.out, "DATE/TIME,N7:0,N7:0\r\n5,1,1\r\n") << csv.err;
}

TEST_F(ExportTest, OutputGoesToTheFileAndAPartialRecordIsAWarning) {
    LogBuilder b = three_column_log();
    // A whole record here takes 16 bytes, 4 for the time and 4 for each of the three columns, so
    // these 5 hold a full time and the start of one value. No row may be made of them.
    b.u32(1714564804).u8(1); // 5 bytes of a sixth record
    const std::string log = write(b);
    const auto out = dir / "out.csv";
    const RunResult r = run_snaplog({"csv", log, "-o", out.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The warning goes to standard error and the status stays 0: the whole records were exported,
    // and the file must equal the CSV of the log without the extra bytes.
    EXPECT_NE(r.err.find("warning: partial record at the end: 5 bytes"), std::string::npos)
        << r.err;
    // Opened as binary so that Windows does not turn \r\n into \n before the comparison.
    std::ifstream in(out, std::ios::binary);
    std::ostringstream written;
    written << in.rdbuf();
    EXPECT_EQ(written.str(), three_column_csv);
}

// No writer writes over another log: -o of csv, json and plot, the files of
// --split, the database of sqlite and of collect. Each names the file and
// leaves it as it was; --force lets -o and --split write over it.
TEST_F(ExportTest, WritersRefuseToOverwriteALog) {
    const std::string log = write(three_column_log());
    const std::string other = write(three_column_log(), "other.bin");
    const std::string image = support::read_file(other);
    std::filesystem::create_directory(dir / "split");
    // All five records fall on one day in UTC, so --split day makes this single file, named after
    // the log and the day.
    const std::string period_file = (dir / "split" / "log-2024-05-01.csv").string();
    const std::vector<std::string> commands[] = {
        {"csv", log, "-o", other},
        {"json", log, "-o", other},
        {"plot", log, "-o", other},
        {"sqlite", log, other},
        {"collect", log, "--db", other, "--once"},
        {"csv", log, "--split", "day", "-o", (dir / "split").string()},
    };
    for (const auto& args : commands) {
        const std::string& target = args[0] == "csv" && args[2] == "--split" ? period_file : other;
        // Written anew on each turn, because the forced run at the end of the turn before has
        // replaced other.bin with its own output, which is no longer a log. For --split this also
        // puts a log where the period file is to go.
        three_column_log().write(target);
        const RunResult r = run_snaplog(args);
        EXPECT_EQ(r.status, 64) << args[0] << ": " << r.err;
        EXPECT_NE(r.err.find(target + " is a log: snaplog does not write over a log; name "
                                      "another file"),
                  std::string::npos)
            << args[0] << ": " << r.err;
        // sqlite and collect write into a database and are not to be talked into replacing a log,
        // so their message must not mention --force. For the others it must.
        const bool forceable = args[0] != "sqlite" && args[0] != "collect";
        EXPECT_EQ(r.err.find("--force") != std::string::npos, forceable) << r.err;
        EXPECT_EQ(support::read_file(target), image) << args[0];
        if (!forceable) {
            continue;
        }
        std::vector<std::string> forced = args;
        forced.push_back("--force");
        const RunResult f = run_snaplog(forced);
        EXPECT_EQ(f.status, 0) << args[0] << ": " << f.err;
        // Status 0 alone would not show that --force had any effect, so the bytes must have
        // changed.
        EXPECT_NE(support::read_file(target), image) << args[0];
    }
    // A file that is no log is written over as before.
    support::write_file(dir / "notes.csv", "old");
    EXPECT_EQ(run_snaplog({"csv", log, "-o", (dir / "notes.csv").string()}).status, 0);
    EXPECT_EQ(support::read_file(dir / "notes.csv"), three_column_csv);
}

TEST_F(ExportTest, WrongCommandLinesExit64) {
    const std::string log = write(three_column_log());
    // Besides the missing and unknown words, there are values that parse but make no sense: an
    // address the log lacks, a 30th of February, a range that ends before it starts, two time
    // styles at once, an interval of 0. Each must end in status 64, the usual code for a wrong
    // command line, with a message and no output.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate", log},
        {"csv"},
        {"csv", log, "--columns", "N7:9"},
        {"csv", log, "--from", "yesterday"},
        {"csv", log, "--from", "2024-02-30"},
        {"csv", log, "--from", "2024-05-02", "--to", "2024-05-01"},
        {"csv", log, "--local", "--epoch"},
        {"json", log, "-o", log}, // never the input
        {"sqlite", log, log},
        {"tail", log, "--interval", "0"},
    };
    for (const auto& args : cases) {
        const RunResult r = run_snaplog(args);
        std::string line;
        for (const auto& a : args) {
            line += a + " ";
        }
        EXPECT_EQ(r.status, 64) << line << r.err;
        EXPECT_FALSE(r.err.empty()) << line;
        EXPECT_EQ(r.out, "") << line;
    }
    // Two of the cases name the log as its own output. This comes after the whole loop, so it
    // shows that none of the refused commands changed the input, not even by opening it for
    // writing.
    std::ifstream in(log, std::ios::binary);
    std::ostringstream still;
    still << in.rdbuf();
    EXPECT_EQ(still.str(), three_column_log().bytes());
}

TEST_F(ExportTest, UnknownSubcommandsAreNamedWithTheList) {
    const RunResult r = run_snaplog({"foo", write(three_column_log())});
    EXPECT_EQ(r.status, 64);
    // rfind with position 0 looks at the start of the string alone, so a result of 0 means that
    // the text begins with this line. The same idiom is used in the tests below.
    EXPECT_EQ(r.err.rfind("snaplog: unknown subcommand \"foo\"; the subcommands are:\n", 0), 0u)
        << r.err;
    for (const char* sub : {"info", "check", "csv", "json", "sqlite", "tail"}) {
        // The line break, the two spaces and the space after the name match an entry of the list
        // and not the same word within a sentence.
        EXPECT_NE(r.err.find(std::string("\n  ") + sub + " "), std::string::npos) << sub;
    }
    const RunResult version = run_snaplog({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("snaplog 1.", 0), 0u) << version.out;
    // With nothing at all, the whole list of what snaplog can do.
    const RunResult bare = run_snaplog({});
    EXPECT_EQ(bare.status, 64);
    for (const char* sub : {"info", "csv", "collect", "plot", "serve"}) {
        EXPECT_NE(bare.err.find(std::string("\n  ") + sub + " "), std::string::npos) << bare.err;
    }
}

// Every help text is in words: no CLI11 type or range notation
// ("UINT:UINT in [10 - 1000000]"), no option that the command lacks.
TEST_F(ExportTest, HelpOnEveryCommand) {
    for (const char* command : {"info", "check", "csv", "json", "sqlite", "tail", "plot", "serve"}) {
        const RunResult r = run_snaplog({command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_NE(r.out.find(std::string("snaplog ") + command), std::string::npos) << r.out;
        for (const char* notation : {"UINT", "FLOAT", "INT:", " in [", "]=", " in {", ":{"}) {
            EXPECT_EQ(r.out.find(notation), std::string::npos) << command << ": " << r.out;
        }
    }
    // serve takes a time range only of a database.
    const RunResult serve = run_snaplog({"serve", "--help"});
    // The spaces between the option and its text are part of the search, so a change to the width
    // of the help's columns fails here as well.
    EXPECT_NE(serve.out.find("--from TIME                 With --db: only rows"), std::string::npos)
        << serve.out;
    EXPECT_NE(serve.out.find("--to TIME                   With --db: only rows"), std::string::npos)
        << serve.out;
    EXPECT_NE(serve.out.find("--points N                  Values per column at most, from 10 to "
                             "1000000 (default 4000)"),
              std::string::npos)
        << serve.out;
    EXPECT_NE(run_snaplog({"csv", "--help"}).out.find("first row is the header row"),
              std::string::npos);
    EXPECT_EQ(run_snaplog({"--help"}).status, 0);
}

// A port that another program holds: serve says so, and what to do.
TEST_F(ExportTest, ServeNamesWhyItCannotListen) {
#if defined(_WIN32)
    GTEST_SKIP() << "holds the port with POSIX sockets";
#else
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    // Zeroed, so the port is 0 and bind lets the system choose a free one. A fixed number could
    // already be taken on the machine that runs the test.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    // Reads back the port that bind chose; it is in network byte order, hence the ntohs below.
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    const std::string port = std::to_string(ntohs(addr.sin_port));
    const RunResult r = run_snaplog({"serve", write(three_column_log()), "--port", port});
    // Closed after the run, not before: the port has to be held for as long as serve tries to
    // listen on it.
    close(holder);
    // Status 1, not 64: the command line is right, and it is the machine that refuses.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "snaplog: cannot listen on 127.0.0.1 port " + port +
                         ": the port is in use: another program listens on it (give another "
                         "with --port, or --port 0 for any free one)\n");
#endif
}

TEST_F(ExportTest, AMistypedOptionIsAnsweredWithTheNearest) {
    const std::string log = write(three_column_log());
    const RunResult r = run_snaplog({"csv", log, "--colums", "N7:0"});
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err, "snaplog: unknown option --colums; did you mean --columns?\n"
                     "Run snaplog csv --help for the options.\n");
    // A mistyped option is named before what it left missing or excluded.
    const RunResult required = run_snaplog({"plot", log, "--outptu", "x.html"});
    EXPECT_EQ(required.status, 64);
    EXPECT_EQ(required.err, "snaplog: unknown option --outptu; did you mean --output?\n"
                            "Run snaplog plot --help for the options.\n");
    const RunResult excluded = run_snaplog({"csv", "--db", "x.db", "--form", "1"});
    EXPECT_EQ(excluded.status, 64);
    EXPECT_EQ(excluded.err.rfind("snaplog: unknown option --form; did you mean --from?\n", 0), 0u)
        << excluded.err;
    const RunResult far = run_snaplog({"csv", log, "--frobnicate"});
    EXPECT_EQ(far.status, 64);
    // The line break right after the name shows that no suggestion follows when no option is close
    // enough.
    EXPECT_EQ(far.err.rfind("snaplog: unknown option --frobnicate\n", 0), 0u) << far.err;
    // A value out of its choices is named with them, in words.
    const RunResult axis = run_snaplog({"plot", log, "-o", "x.html", "--x", "foo"});
    EXPECT_EQ(axis.status, 64);
    EXPECT_EQ(axis.err.rfind("--x: foo is not an x axis: give time or record\n", 0), 0u)
        << axis.err;
    const RunResult split = run_snaplog({"csv", log, "--split", "year"});
    EXPECT_EQ(split.err.rfind("--split: year is not a period: give hour, day or month\n", 0), 0u)
        << split.err;
    // The value is attached with =, and the message must name the option without it: --point, not
    // --point=9.
    EXPECT_EQ(run_snaplog({"plot", log, "-o", "x.html", "--point=9"}).err.rfind(
                  "snaplog: unknown option --point; did you mean --points?", 0),
              0u);
}

// A full device: csv -o, and csv --split whose period file is the full
// device, both end with status 1 and the same message, and --split leaves no
// part file behind.
TEST_F(ExportTest, WriteFailureIsAnError) {
    // On Linux a write to /dev/full fails with "No space left on device", which gives a full disk
    // without filling one. Other systems may lack it, so the test is skipped there.
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    const std::string log = write(three_column_log());
    const RunResult r = run_snaplog({"csv", log, "-o", "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "snaplog: cannot write /dev/full: No space left on device\n");
    const RunResult page = run_snaplog({"plot", log, "-o", "/dev/full"});
    EXPECT_EQ(page.status, 1);
    EXPECT_EQ(page.err, "snaplog: cannot write /dev/full: No space left on device\n");

    const auto out = dir / "split";
    std::filesystem::create_directory(out);
    const auto file = out / "log-2024-05-01.csv";
    // --split writes a period file under its name with .part added. A link placed there in advance
    // leads that write to the full device, although the command itself names an ordinary
    // directory.
    std::filesystem::create_symlink("/dev/full", std::filesystem::path(file).concat(".part"));
    const RunResult split = run_snaplog({"csv", log, "--split", "day", "-o", out.string()});
    EXPECT_EQ(split.status, 1) << split.err;
    // The message names the file the user would look for, without the .part.
    EXPECT_EQ(split.err, "snaplog: cannot write " + file.string() + ": No space left on device\n");
    // The link counts as an entry, so the directory is empty only if the .part name was removed
    // and no finished file was put in place.
    EXPECT_TRUE(std::filesystem::is_empty(out));
}

TEST_F(ExportTest, InfoTellsEverything) {
    LogBuilder b;
    b.header(2).address("N7:0").address("F8:0");
    // Three records and two oddities: the second is 10 seconds earlier than the first, and one
    // byte is left over at the end. The size follows from it: 146 bytes of header, 3 records of 12
    // and 1 byte make 183.
    b.record(1714564800, {1, 0}).record(1714564790, {2, 0}).record(1714568400, {3, 0}).u8(7);
    const std::string log = write(b);
    const RunResult r = run_snaplog({"info", log}, {berlin});
    EXPECT_EQ(r.status, 0) << r.err;
    // Records are counted from 0 in the problems, so the step back is at record 1 and the odd byte
    // comes after record 2, while the columns are numbered from 1. Both problems are warnings, so
    // the status is still 0. The local times follow TZ without any option.
    EXPECT_EQ(r.out,
              "file         " + log +
                  "\n"
                  "size         183 bytes\n"
                  "identity     \"VLMRLOG \"\n"
                  "version      2\n"
                  "type         4\n"
                  "status       0\n"
                  "created      2024-05-01T12:00:00Z  2024-05-01T14:00:00+02:00 local  "
                  "(1714564800)\n"
                  "columns      2\n"
                  "tags         none (log.tags.csv not found; --tags FILE names one)\n"
                  "words        integer words (N) and timer and counter .PRE/.ACC signed, all "
                  "others unsigned (--signed, --unsigned or a tag's type change it)\n"
                  "time heading DATE/TIME\n"
                  "      1  N7:0           signed\n"
                  "      2  F8:0           float\n"
                  "record size  12 bytes, from byte 146\n"
                  "records      3\n"
                  "first record 2024-05-01T12:00:00Z  2024-05-01T14:00:00+02:00 local  "
                  "(1714564800)\n"
                  "last record  2024-05-01T13:00:00Z  2024-05-01T15:00:00+02:00 local  "
                  "(1714568400)\n"
                  "partial      1 byte\n"
                  "problems\n"
                  "  warning: partial record at the end: 1 byte after record 2, where a "
                  "record takes 12 (a write cut short; the module's next record "
                  "overwrites it)\n"
                  "  warning: time goes backwards at record 1 (2024-05-01T11:59:50Z after "
                  "2024-05-01T12:00:00Z)\n");

    // A file that is not a log: said first, and none of its bytes shown as
    // header fields.
    LogBuilder text;
    // The text has 11 characters and 200 spaces, the 211 bytes expected below. It is long enough
    // to hold header fields, so info must stop at the identity and not at the size.
    text.text("N7:0 N7:1\r\n" + std::string(200, ' '));
    const std::string not_a_log = write(text, "SNAPREC.LST");
    const RunResult other = run_snaplog({"info", not_a_log});
    // Status 2 sets a file that is no log apart from a wrong command line, 64, and from a failure
    // to write or listen, 1. The error appears on standard error and again under problems in the
    // report.
    EXPECT_EQ(other.status, 2);
    EXPECT_EQ(other.err.rfind("snaplog: " + not_a_log + ": error: not a snaprec log", 0), 0u)
        << other.err;
    EXPECT_EQ(other.out,
              "file         " + not_a_log +
                  "\nsize         211 bytes\nproblems\n"
                  "  error: not a snaprec log: it begins with \"N7:0 N7:\", not \"VLMRLOG \"\n");

    // The opposite case: a log with nothing wrong must say so in words, instead of leaving the
    // problems out.
    const RunResult sound = run_snaplog({"info", write(three_column_log(), "sound.bin")});
    EXPECT_EQ(sound.status, 0);
    EXPECT_NE(sound.out.find("problems     none\n"), std::string::npos) << sound.out;
}

} // namespace
} // namespace snaplog::test
