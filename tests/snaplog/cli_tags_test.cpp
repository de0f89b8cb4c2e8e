// snaplog with tags, bit values and CSV for spreadsheets, run as a process:
// every export with a tag file, bad tag files, the CSV options, and files
// split by period across summer-time changes.
#include "logs.h"
#include "run_snaplog.h"
#include "sqlite_query.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <fstream>
#include <memory>
#include <sstream>

namespace snaplog::test {
namespace {

namespace fs = std::filesystem;

// Central European time without the zone database: UTC+1, UTC+2 in summer
// (2026: from 29 March 01:00 UTC to 25 October 01:00 UTC).
const std::string berlin = "TZ=CET-1CEST,M3.5.0,M10.5.0/3";

// Gives a float's bit pattern as the 32-bit word that a record stores. 1.5f becomes 0x3FC00000,
// which is the 1069547520 expected in the SQLite records table, and -0.25f becomes 0xBE800000, or
// 3196059648.
std::uint32_t bits(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

// Binary mode keeps each "\r\n" as written, so line ends can be compared exactly on every
// platform. A file that cannot be opened reads as an empty string, so a comparison with expected
// text then fails.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces whatever the file held. The temporary stream is closed at the end of the statement, so
// the text is on disk before a test starts snaplog. Binary mode keeps "\n" from becoming "\r\n" on
// Windows.
void write_text(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// The names of the files in a directory, sorted.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    // A directory iterator promises no order. The sort is by bytes, so capitals come before small
    // letters and "SNAPREC-..." stands before "notes.txt".
    std::sort(names.begin(), names.end());
    return names;
}

// GoogleTest builds a new fixture and runs SetUp again for each test, so a test may overwrite the
// log or its tag file without affecting the others.
class TagsTest : public ::testing::Test {
protected:
    // Five columns: a scaled word, two bit addresses, a scaled float and an
    // untagged word; its tag file beside it, where exports find it.
    void SetUp() override {
        LogBuilder b;
        b.header(5).address("N7:3").address("B3:0/3").address("T4:2.DN").address("F8:0");
        b.address("N7:1");
        // In the first record 0x0008 has only bit 3 set and 0x2000 only bit 13, so both bit
        // columns read 1. The second record holds the 16-bit complements, 0xFFF7 and 0xDFFF, with
        // only those bits clear, so both read 0 although the words are large. 65535 is -1 as a
        // signed 16-bit value.
        b.record(1714564800, {2315, 0x0008, 0x2000, bits(1.5f), 65535});
        b.record(1714564801, {2316, 0xFFF7, 0xDFFF, bits(-0.25f), 7});
        b.write(log);
        // The literal breaks after \xB0 because a hex escape takes in every hex digit that
        // follows, and the C of the degree sign's unit is one. "b3:0/3" in small letters must
        // still match the column B3:0/3. T4:2.DN and N7:1 get no tag.
        write_text(dir / "log.tags.csv", "address,name,unit,scale,offset,decimals\n"
                                         "N7:3,Oven,\xC2\xB0"
                                         "C,0.1,0,1\n"
                                         "F8:0,Flow,l/s,2,0,\n"
                                         "b3:0/3,Door,,1,0,\n");
    }
    TempDir dir;
    // Initialised from dir, so it must stay declared after it: members are built in the order of
    // their declaration.
    fs::path log = dir / "log.bin";
};

TEST_F(TagsTest, EveryExportShowsNamesUnitsEngineeringValuesAndBits) {
    const RunResult csv = run_snaplog({"csv", log.string()});
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.err, "");
    // 2315 x 0.1 gives 231.5 and 1.5 x 2 gives 3. A column without a tag keeps its address as
    // heading but is still decoded: T4:2.DN shows its bit and N7:1 shows 65535 as -1.
    EXPECT_EQ(csv.out, "DATE/TIME,Oven [\xC2\xB0"
                       "C],Door,T4:2.DN,Flow [l/s],N7:1\r\n"
                       "2024-05-01T12:00:00Z,231.5,1,1,3,-1\r\n"
                       "2024-05-01T12:00:01Z,231.6,0,0,-0.5,7\r\n");

    // Columns come out in the order asked for, not in the log's. They are chosen by tag name in
    // any case or by address, and the JSON keys carry the name without its unit.
    const RunResult json = run_snaplog({"json", log.string(), "--columns", "door,oven,N7:1"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out, "{\"DATE/TIME\":\"2024-05-01T12:00:00Z\",\"Door\":1,\"Oven\":231.5,"
                        "\"N7:1\":-1}\n"
                        "{\"DATE/TIME\":\"2024-05-01T12:00:01Z\",\"Door\":0,\"Oven\":231.6,"
                        "\"N7:1\":7}\n");

    const RunResult tail = run_snaplog({"tail", log.string(), "-n", "1", "--signed"});
    EXPECT_EQ(tail.status, 0) << tail.err;
    // The heading and the row equal those of the CSV export, so tail applies the same tags and
    // --signed changes nothing for these columns.
    EXPECT_EQ(tail.out, "DATE/TIME,Oven [\xC2\xB0"
                        "C],Door,T4:2.DN,Flow [l/s],N7:1\r\n"
                        "2024-05-01T12:00:01Z,231.6,0,0,-0.5,7\r\n");

    // --raw: the stored words under the address texts.
    const RunResult raw = run_snaplog({"csv", log.string(), "--raw"});
    EXPECT_EQ(raw.status, 0) << raw.err;
    // Without tags the bit columns show their whole words: 0x0008 is 8, 0x2000 is 8192, 0xFFF7 is
    // 65527 and 0xDFFF is 57343. The types still hold, so F8:0 is read as a float and N7:1 as
    // signed.
    EXPECT_EQ(raw.out, "DATE/TIME,N7:3,B3:0/3,T4:2.DN,F8:0,N7:1\r\n"
                       "2024-05-01T12:00:00Z,2315,8,8192,1.5,-1\r\n"
                       "2024-05-01T12:00:01Z,2316,65527,57343,-0.25,7\r\n");

    // Another tag file by --tags; info names it and tells the bits.
    write_text(dir / "other.csv", "address,name,unit,scale,offset\nN7:1,Level,mm,1,-7\n");
    // The file given by --tags takes the place of the one beside the log. The offset is added
    // after scaling: -1 x 1 - 7 is -8, and 7 x 1 - 7 is 0. This file has no decimals column, which
    // may be left out.
    const RunResult other = run_snaplog(
        {"csv", log.string(), "--tags", (dir / "other.csv").string(), "--columns", "level"});
    EXPECT_EQ(other.out, "DATE/TIME,Level [mm]\r\n2024-05-01T12:00:00Z,-8\r\n"
                         "2024-05-01T12:00:01Z,0\r\n");
    // No --tags here, so info reports the file beside the log and its three tags, not other.csv.
    const RunResult info = run_snaplog({"info", log.string(), "--quick"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("tags         " + (dir / "log.tags.csv").string() + " (3 tags)\n"),
              std::string::npos)
        << info.out;
    // The scale is printed where it differs from 1: Oven and Flow show theirs, Door does not.
    // Columns count from 1 here, whereas the position column in the database counts from 0.
    EXPECT_NE(info.out.find("      1  N7:3           signed   Oven [\xC2\xB0"
                            "C]  x 0.1, 1 decimal\n"
                            "      2  B3:0/3         bit 3    Door\n"
                            "      3  T4:2.DN        bit 13\n"
                            "      4  F8:0           float    Flow [l/s]  x 2\n"
                            "      5  N7:1           signed\n"),
              std::string::npos)
        << info.out;
}

TEST_F(TagsTest, SqliteKeepsStoredValuesAndAddsTagsAndAView) {
    const fs::path db = dir / "log.db";
    const RunResult r = run_snaplog({"sqlite", log.string(), db.string()});
    // An ASSERT, since the queries below mean nothing without a database.
    ASSERT_EQ(r.status, 0) << r.err;
    // Each call queries the file as it is at that moment, so the same helper serves after every
    // rerun.
    const auto rows = [&](const char* sql) { return query(db, sql); };
    // The records table keeps the words as the log has them: 65535 is not turned into -1, the
    // float stays its bit pattern and nothing is scaled. That is what lets a later run change the
    // tags without touching the records.
    EXPECT_EQ(rows("SELECT * FROM records"),
              (std::vector<std::string>{"0|1714564800|2315|8|8192|1069547520|65535",
                                        "1|1714564801|2316|65527|57343|3196059648|7"}));
    // A column without a tag has its address as label, scale 1 and offset 0. The bit number is
    // NULL for whole-word columns, and decimals is NULL where the tag file gives none.
    EXPECT_EQ(rows("SELECT label, unit, type, bit, scale, offset, decimals FROM columns"),
              (std::vector<std::string>{"Oven|\xC2\xB0"
                                        "C|signed|NULL|0.1|0.0|1",
                                        "Door||bit|3|1.0|0.0|NULL", "T4:2.DN||bit|13|1.0|0.0|NULL",
                                        "Flow|l/s|float|NULL|2.0|0.0|NULL",
                                        "N7:1||signed|NULL|1.0|0.0|NULL"}));
    // The view does the decoding that the records table leaves out: 2315 becomes 231.5, word 8
    // becomes bit value 1, the float pattern becomes 1.5 x 2 = 3.0 and 65535 becomes -1.
    EXPECT_EQ(rows("SELECT * FROM engineering"),
              (std::vector<std::string>{"0|1714564800|231.5|1|1|3.0|-1",
                                        "1|1714564801|231.6|0|0|-0.5|7"}));

    // A rerun with other tags: the same records; the tags and the view anew.
    write_text(dir / "log.tags.csv",
               "address,name,unit,scale,offset,type\nN7:1,Level,mm,1,0,signed\n");
    const RunResult again = run_snaplog({"sqlite", log.string(), db.string()});
    ASSERT_EQ(again.status, 0) << again.err;
    // The same log is exported again, so both records are recognised as present and not added
    // twice.
    EXPECT_EQ(again.out, db.string() + ": 0 new records, 2 in all\n");
    // Position 4 is the fifth column, N7:1, because positions count from 0.
    EXPECT_EQ(rows("SELECT label, unit, type FROM columns WHERE position = 4"),
              std::vector<std::string>{"Level|mm|signed"});
    // The old tags leave no trace: N7:3 is back to 2315 and F8:0 to 1.5, as the new file tags only
    // N7:1. Bits and signs come from the addresses and types, so they stay decoded.
    EXPECT_EQ(rows("SELECT * FROM engineering"),
              (std::vector<std::string>{"0|1714564800|2315|1|1|1.5|-1",
                                        "1|1714564801|2316|0|0|-0.25|7"}));

    // A database made before there were tags gets their columns on a rerun.
    {
        // Opened directly with SQLite to take the tag columns and the view away again. The view is
        // dropped first, because SQLite refuses to drop a column that a view refers to.
        sqlite3* rw = nullptr;
        ASSERT_EQ(sqlite3_open(db.string().c_str(), &rw), SQLITE_OK);
        const char* old_schema =
            "DROP VIEW engineering; ALTER TABLE columns DROP COLUMN label; "
            "ALTER TABLE columns DROP COLUMN unit; ALTER TABLE columns DROP COLUMN type; "
            "ALTER TABLE columns DROP COLUMN bit; ALTER TABLE columns DROP COLUMN scale; "
            "ALTER TABLE columns DROP COLUMN offset; ALTER TABLE columns DROP COLUMN decimals;";
        EXPECT_EQ(sqlite3_exec(rw, old_schema, nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(rw);
        // Closed before snaplog runs again, so that this connection cannot hold a lock on the file
        // the child process must alter.
        sqlite3_close(rw);
    }
    ASSERT_EQ(run_snaplog({"sqlite", log.string(), db.string()}).status, 0);
    EXPECT_EQ(rows("SELECT label, type FROM columns WHERE position = 4"),
              std::vector<std::string>{"Level|signed"});
    // SQLite takes a double-quoted name that matches no column as a string, so a view without this
    // column would give the text "Level" twice instead of an error; the expected numbers rule that
    // out.
    EXPECT_EQ(rows("SELECT \"Level\" FROM engineering"), (std::vector<std::string>{"-1", "7"}));
}

// A bad tag file names its line, and no export writes anything.
TEST_F(TagsTest, ABadTagFileFailsWithFileAndLineAndNothingIsWritten) {
    const fs::path bad = dir / "bad.csv";
    write_text(bad, "address,name,unit,scale,offset\nN7:3,Oven,,0.1,0\nF8:0,Flow,,x2,0\n");
    const std::string message =
        "snaplog: " + bad.string() + ":3: scale \"x2\" is not a number; nothing was written\n";
    const fs::path out = dir / "out";
    // The path out would become a file, a directory of split files or a database, depending on the
    // command. None of them may create it, so one path serves for all.
    const std::vector<std::vector<std::string>> commands = {
        {"csv", log.string(), "--tags", bad.string(), "-o", out.string()},
        {"json", log.string(), "--tags", bad.string(), "-o", out.string()},
        {"csv", log.string(), "--tags", bad.string(), "--split", "day", "-o", out.string()},
        {"sqlite", log.string(), out.string(), "--tags", bad.string()},
        {"tail", log.string(), "--tags", bad.string()},
    };
    for (const auto& args : commands) {
        const RunResult r = run_snaplog(args);
        // Status 1 is a failed run, as distinct from the 64 that wrong options give.
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, message) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_FALSE(fs::exists(out)) << args[0];
    }
    // The default beside the log is held to the same; --raw reads no tags.
    // Removed first: MinGW's copy_file refuses to overwrite (File exists).
    fs::remove(dir / "log.tags.csv");
    fs::copy_file(bad, dir / "log.tags.csv");
    const RunResult by_default = run_snaplog({"csv", log.string()});
    EXPECT_EQ(by_default.status, 1);
    EXPECT_NE(by_default.err.find("log.tags.csv:3: scale"), std::string::npos) << by_default.err;
    // The bad copy still lies beside the log, so success here shows that --raw does not parse it.
    EXPECT_EQ(run_snaplog({"csv", log.string(), "--raw"}).status, 0);

    const RunResult missing = run_snaplog({"csv", log.string(), "--tags", "none.csv"});
    EXPECT_EQ(missing.status, 1);
    // The message repeats the path as it was given on the command line.
    EXPECT_EQ(missing.err, "snaplog: none.csv: cannot be opened; nothing was written\n");
}

TEST_F(TagsTest, UnknownAddressesAreWarningsAndStayRawWords) {
    // Replaces the fixture's log with one of two columns. The second address looks like a bit
    // address, and its word 0x0004 has bit 2 set: decoded as a bit it would show 1, so the 4 in
    // the output proves it was left as a word.
    LogBuilder b;
    b.header(2).address("N7:0").address("XYZ:1/2");
    b.record(1714564800, {5, 0x0004});
    b.write(log);
    write_text(dir / "log.tags.csv", "address,name,unit,scale,offset\nN7:0,Count,,1,0\n"
                                     "N9:9,Gone,,1,0\n");
    const RunResult r = run_snaplog({"csv", log.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "DATE/TIME,Count,XYZ:1/2\r\n2024-05-01T12:00:00Z,5,4\r\n");
    EXPECT_EQ(r.err, "snaplog: " + log.string() +
                         ": warning: column 2: XYZ:1/2 is not an address the host's notation "
                         "knows; it is shown as a word\n"
                         "snaplog: " +
                         (dir / "log.tags.csv").string() + ":3: warning: N9:9 is not a column of " +
                         log.string() + "; the tag is not used\n");
}

TEST_F(TagsTest, CsvOptionsWriteWhatEachSpreadsheetReads) {
    // The semicolon in the name tests quoting: the heading needs quotes only when the separator is
    // a semicolon too. F8:0 has no tag in this file, so it shows the unscaled 1.5.
    write_text(dir / "log.tags.csv", "address,name,unit,scale,offset,decimals\n"
                                     "N7:3,\"Oven; top\",\xC2\xB0"
                                     "C,0.1,0,1\n");
    const std::string bom = "\xEF\xBB\xBF";
    const std::string rest = "B3:0/3,T4:2.DN,F8:0,N7:1";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // A decimal comma alone moves the separator to a semicolon, but an explicit --sep wins.
    // --sheet-times drops the T and the zone mark, and with --local 12:00 UTC becomes 14:00 in
    // summer time. --excel brings the byte order mark and the sheet times together.
    const Case cases[] = {
        {{},
         "DATE/TIME,Oven; top [\xC2\xB0"
         "C],F8:0\r\n2024-05-01T12:00:00Z,231.5,1.5\r\n"},
        {{"--sep", ";"},
         "DATE/TIME;\"Oven; top [\xC2\xB0"
         "C]\";F8:0\r\n2024-05-01T12:00:00Z;231.5;1.5\r\n"},
        {{"--decimal", ","},
         "DATE/TIME;\"Oven; top [\xC2\xB0"
         "C]\";F8:0\r\n2024-05-01T12:00:00Z;231,5;1,5\r\n"},
        {{"--decimal", ",", "--sep", "tab"},
         "DATE/TIME\tOven; top [\xC2\xB0"
         "C]\tF8:0\r\n2024-05-01T12:00:00Z\t231,5\t1,5\r\n"},
        {{"--sep", "|", "--decimal", ","},
         "DATE/TIME|Oven; top [\xC2\xB0"
         "C]|F8:0\r\n2024-05-01T12:00:00Z|231,5|1,5\r\n"},
        {{"--sheet-times"},
         "DATE/TIME,Oven; top [\xC2\xB0"
         "C],F8:0\r\n2024-05-01 12:00:00,231.5,1.5\r\n"},
        {{"--sheet-times", "--local"},
         "DATE/TIME,Oven; top [\xC2\xB0"
         "C],F8:0\r\n2024-05-01 14:00:00,231.5,1.5\r\n"},
        {{"--bom"},
         bom + "DATE/TIME,Oven; top [\xC2\xB0"
               "C],F8:0\r\n2024-05-01T12:00:00Z,231.5,1.5\r\n"},
        {{"--excel", "--decimal", ","},
         bom + "DATE/TIME;\"Oven; top [\xC2\xB0"
               "C]\";F8:0\r\n2024-05-01 12:00:00;231,5;1,5\r\n"},
    };
    for (const Case& c : cases) {
        // The end of the range is inclusive and equals the first record's time, so each case
        // prints exactly one row; the second record is one second later.
        std::vector<std::string> args = {"csv",       log.string(), "--columns",
                                         "N7:3,F8:0", "--to",       "1714564800"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The zone is set for every case, yet only the one with --local shows it: the others must
        // stay in UTC.
        const RunResult r = run_snaplog(args, {berlin});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << args.back();
    }
    // The separator must not be the decimal mark, nor a character of values.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--sep", ",", "--decimal", ","},
          {"--sep", "ab"},
          {"--sep", "."},
          {"--sep", "7"},
          {"--decimal", ";"},
          {"--split", "week"}}) {
        std::vector<std::string> args = {"csv", log.string()};
        args.insert(args.end(), bad.begin(), bad.end());
        const RunResult r = run_snaplog(args);
        // 64 is the status for wrong usage, and nothing may reach standard output before the
        // options are checked. The label bad[1] is the value of the first option in the list.
        EXPECT_EQ(r.status, 64) << bad[1];
        EXPECT_EQ(r.out, "");
    }
}

// The log's name without its extension becomes the prefix of the split files. Each test may write
// its own log over the one from SetUp.
class SplitTest : public ::testing::Test {
protected:
    // Records across both summer-time changes of 2026 in Central Europe.
    void SetUp() override {
        LogBuilder b;
        b.header(1).address("N7:0");
        const std::uint32_t times[] = {
            1774744200, // 2026-03-29T00:30Z: 01:30 CET
            1774747800, // 2026-03-29T01:30Z: 03:30 CEST (02:00 to 03:00 is skipped)
            1792881000, // 2026-10-24T22:30Z: 00:30 CEST on the 25th
            1792888200, // 2026-10-25T00:30Z: 02:30 CEST
            1792891800, // 2026-10-25T01:30Z: 02:30 CET, the hour again
            1792967400, // 2026-10-25T22:30Z: 23:30 CET
            1792971000, // 2026-10-25T23:30Z: 00:30 CET on the 26th
        };
        // The values number the records in time order, so the lists of values in the tests show
        // directly which record went to which file.
        std::uint32_t n = 0;
        for (const std::uint32_t t : times) {
            b.record(t, {n++});
        }
        b.write(log);
    }
    // The split files' names and, for each, its rows' first fields.
    std::vector<std::string> split(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"csv", log.string(), "-o", out.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = run_snaplog(args, {berlin});
        // An EXPECT, since GoogleTest's ASSERT macros return without a value and cannot be used in
        // a function that returns one.
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> files;
        // Files are taken in name order, so the expected vectors also check that the names sort in
        // time order.
        for (const std::string& name : listing(out)) {
            std::string rows = name + ":";
            std::istringstream text(read(out / name));
            std::string line;
            std::getline(text, line); // the heading
            while (std::getline(text, line)) {
                // Takes the text between the comma and the "\r" that getline leaves on the line.
                // In "2026-03-29T00:30:00Z,0\r" the comma is at 20 and the "\r" at 22, which gives
                // one character, "0". This works for logs of a single column.
                rows += " " + line.substr(line.find(',') + 1, line.find('\r') - line.find(',') - 1);
            }
            files.push_back(rows);
        }
        // The next call in the same test must find no files of another period, or its listing
        // would hold them too.
        fs::remove_all(out);
        return files;
    }
    TempDir dir;
    fs::path log = dir / "SNAPREC.BIN";
    fs::path out = dir / "out";
};

TEST_F(SplitTest, PeriodsSplitInUtcAndLocalTimeAcrossSummerTimeChanges) {
    // In UTC record 2, at 22:30, still belongs to the 24th and record 6, at 23:30, to the 25th. In
    // local time each falls on the following day.
    EXPECT_EQ(split({"--split", "day"}),
              (std::vector<std::string>{"SNAPREC-2026-03-29.csv: 0 1", "SNAPREC-2026-10-24.csv: 2",
                                        "SNAPREC-2026-10-25.csv: 3 4 5 6"}));
    // Local days of 23 and 25 hours, each in one file.
    EXPECT_EQ(
        split({"--split", "day", "--local"}),
        (std::vector<std::string>{"SNAPREC-2026-03-29.csv: 0 1", "SNAPREC-2026-10-25.csv: 2 3 4 5",
                                  "SNAPREC-2026-10-26.csv: 6"}));
    // The skipped hour has no file; the repeated one has two, its first pass
    // and its second, with their offsets, whose names sort in time order.
    EXPECT_EQ(split({"--split", "hour", "--local"}),
              (std::vector<std::string>{
                  "SNAPREC-2026-03-29-01.csv: 0", "SNAPREC-2026-03-29-03.csv: 1",
                  "SNAPREC-2026-10-25-00.csv: 2", "SNAPREC-2026-10-25-02a+0200.csv: 3",
                  "SNAPREC-2026-10-25-02b+0100.csv: 4", "SNAPREC-2026-10-25-23.csv: 5",
                  "SNAPREC-2026-10-26-00.csv: 6"}));
    // UTC has no repeated hour, so no name needs an offset and the seven records give seven files.
    EXPECT_EQ(
        split({"--split", "hour"}),
        (std::vector<std::string>{"SNAPREC-2026-03-29-00.csv: 0", "SNAPREC-2026-03-29-01.csv: 1",
                                  "SNAPREC-2026-10-24-22.csv: 2", "SNAPREC-2026-10-25-00.csv: 3",
                                  "SNAPREC-2026-10-25-01.csv: 4", "SNAPREC-2026-10-25-22.csv: 5",
                                  "SNAPREC-2026-10-25-23.csv: 6"}));
    EXPECT_EQ(
        split({"--split", "month", "--local"}),
        (std::vector<std::string>{"SNAPREC-2026-03.csv: 0 1", "SNAPREC-2026-10.csv: 2 3 4 5 6"}));
    // Each file is a whole CSV: the options' heading and times.
    const RunResult r = run_snaplog(
        {"csv", log.string(), "-o", out.string(), "--split", "month", "--excel", "--local"},
        {berlin});
    ASSERT_EQ(r.status, 0) << r.err;
    // --excel alone keeps the comma as separator. The two rows are one hour apart, though their
    // local times read 01:30 and 03:30.
    EXPECT_EQ(read(out / "SNAPREC-2026-03.csv"), "\xEF\xBB\xBF"
                                                 "DATE/TIME,N7:0\r\n"
                                                 "2026-03-29 01:30:00,0\r\n"
                                                 "2026-03-29 03:30:00,1\r\n");
}

// Each hour around the autumn change, every ten minutes: only the repeated
// hour's two files carry offsets, and every name sorts in time order.
TEST_F(SplitTest, HoursAroundTheAutumnChangeSortInTimeOrder) {
    LogBuilder b;
    b.header(1).address("N7:0");
    const std::uint32_t start = 1792879200; // 2026-10-24T22:00Z: 00:00 CEST on the 25th
    // Six records fall in each hour. i = 12 is 00:00 UTC, 02:00 CEST; i = 18 is 01:00 UTC, 02:00
    // CET, the start of the second pass; i = 29 is 02:50 UTC, 03:50 CET.
    for (std::uint32_t i = 0; i < 30; ++i) {
        b.record(start + i * 600, {i}); // to 04:50 CET
    }
    b.write(log);
    const std::vector<std::string> files = split({"--split", "hour", "--local"});
    // The letters a and b carry the order: by offset alone, +0100 would sort before +0200 and put
    // the second pass first.
    EXPECT_EQ(files, (std::vector<std::string>{"SNAPREC-2026-10-25-00.csv: 0 1 2 3 4 5",
                                               "SNAPREC-2026-10-25-01.csv: 6 7 8 9 10 11",
                                               "SNAPREC-2026-10-25-02a+0200.csv: 12 13 14 15 16 17",
                                               "SNAPREC-2026-10-25-02b+0100.csv: 18 19 20 21 22 23",
                                               "SNAPREC-2026-10-25-03.csv: 24 25 26 27 28 29"}));
}

#if !defined(_WIN32) // Wine takes one zone for the whole test program
// A zone half an hour off UTC: the local day begins at local midnight.
TEST_F(SplitTest, LocalDaysSplitAtMidnightInAZoneWithAHalfHourOffset) {
    LogBuilder b;
    b.header(1).address("N7:0");
    const std::uint32_t start = 1714501200; // 2024-04-30T18:20Z: 23:50 IST
    // Record 0 is at 23:50 and record 1 exactly at local midnight, 18:30 UTC, which must open the
    // new day. A day border rounded to whole UTC hours would misplace records here.
    for (std::uint32_t i = 0; i < 6; ++i) {
        b.record(start + i * 600, {i}); // to 00:40 IST on 1 May
    }
    b.write(log);
    // Run directly, because split() always sets the Central European zone. In a TZ value a minus
    // sign means east of UTC, so IST-5:30 is UTC+5:30.
    const RunResult r = run_snaplog(
        {"csv", log.string(), "-o", out.string(), "--split", "day", "--local"}, {"TZ=IST-5:30"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read(out / "SNAPREC-2024-04-30.csv"), "DATE/TIME,N7:0\r\n"
                                                    "2024-04-30T23:50:00+05:30,0\r\n");
    EXPECT_EQ(read(out / "SNAPREC-2024-05-01.csv"), "DATE/TIME,N7:0\r\n"
                                                    "2024-05-01T00:00:00+05:30,1\r\n"
                                                    "2024-05-01T00:10:00+05:30,2\r\n"
                                                    "2024-05-01T00:20:00+05:30,3\r\n"
                                                    "2024-05-01T00:30:00+05:30,4\r\n"
                                                    "2024-05-01T00:40:00+05:30,5\r\n");
}
#endif

// A rerun on a grown log: files already right are left alone, the last one
// grows, a new period gets its file, and other files are never touched.
TEST_F(SplitTest, ARerunOnAGrownLogRewritesOnlyWhatChanged) {
    // The output directory may exist already and hold files that are not snaplog's; notes.txt must
    // survive both runs and is not counted in the messages.
    fs::create_directory(out);
    write_text(out / "notes.txt", "mine");
    const std::vector<std::string> args = {"csv",        log.string(), "-o",
                                           out.string(), "--split",    "day"};
    const RunResult first = run_snaplog(args);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "snaplog: " + log.string() + ": 3 files in " + out.string() +
                             ", 3 written, 0 unchanged\n");
    // Whole seconds: Windows' C run-time sets file times to the second.
    const auto old_time = std::chrono::floor<std::chrono::seconds>(
        fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
    // Setting the times back a year makes a rewrite visible: a file written again would get a
    // current time.
    for (const char* name : {"SNAPREC-2026-03-29.csv", "SNAPREC-2026-10-25.csv", "notes.txt"}) {
        fs::last_write_time(out / name, old_time);
    }
    const std::string before = read(out / "SNAPREC-2026-10-25.csv");

    // Built without a header, so its bytes are bare records that can be appended to the existing
    // log.
    LogBuilder more;
    // The last second of the UTC day, so it must still join the file of the 25th.
    more.record(1792972799, {7}); // 2026-10-25T23:59:59Z, the same day
    more.record(1793491200, {8}); // 2026-11-01
    std::ofstream(log, std::ios::binary | std::ios::app) << more.bytes();

    const RunResult again = run_snaplog(args);
    ASSERT_EQ(again.status, 0) << again.err;
    // Of the four files, those of 29 March and 24 October are unchanged, the one of 25 October has
    // grown and the one of 1 November is new.
    EXPECT_EQ(again.err, "snaplog: " + log.string() + ": 4 files in " + out.string() +
                             ", 2 written, 2 unchanged\n");
    EXPECT_EQ(fs::last_write_time(out / "SNAPREC-2026-03-29.csv"), old_time);
    EXPECT_EQ(fs::last_write_time(out / "notes.txt"), old_time);
    EXPECT_EQ(read(out / "notes.txt"), "mine");
    const std::string grown = read(out / "SNAPREC-2026-10-25.csv");
    // The old text must be an exact prefix, with the heading not repeated and only the new row
    // after it.
    EXPECT_EQ(grown.substr(0, before.size()), before);
    EXPECT_EQ(grown.substr(before.size()), "2026-10-25T23:59:59Z,7\r\n");
    // The full listing also shows that no temporary file is left in the directory.
    EXPECT_EQ(listing(out), (std::vector<std::string>{
                                "SNAPREC-2026-03-29.csv", "SNAPREC-2026-10-24.csv",
                                "SNAPREC-2026-10-25.csv", "SNAPREC-2026-11-01.csv", "notes.txt"}));
}

} // namespace
} // namespace snaplog::test
