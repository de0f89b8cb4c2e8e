// collect's sources file: what a line may hold, and the line and reason of
// what it may not.
#include "collect/sources_file.h"

#include "files.h"

#include <gtest/gtest.h>

namespace snaplog::cli {
namespace {

// The form the parser gives fingerprints back in: the prefix, then 32 upper-case hex pairs with
// colons between. Other spellings are compared with it, so a change here must be made in the
// lower-case copy below too.
const std::string pin = "SHA256:3F:A0:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:"
                        "55:66:77:88:99:AA:BB:CC:DD:9C";

TEST(SourcesFile, LinesHoldASourceAndWhatTrustsIt) {
    const auto lines = parse_sources(
        "# the plant\r\n"
        "\n"
        "   https://10.1.2.5:8080\t" + pin + "  token=pc5.token\r\n"
        "https://press-2:8080 ca=plant-ca.pem tags=press.tags.csv\n"
        "\"D:\\Logs\\line 3\\*.BIN\" \"tags=line 3.tags.csv\"\n"
        "http://127.0.0.1:8080 \"token=my token\"\n"
        "https://a:1 sha256:3fa0112233445566778899aabbccddeeff00112233445566778899aabbccdd9c");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].line, 3);
    EXPECT_EQ(lines[0].source, "https://10.1.2.5:8080");
    EXPECT_EQ(lines[0].fingerprint, pin);
    EXPECT_EQ(lines[0].token_file, "pc5.token");
    EXPECT_EQ(lines[1].ca_file, "plant-ca.pem");
    // An option that the line does not give stays an empty string.
    EXPECT_EQ(lines[1].fingerprint, "");
    EXPECT_EQ(lines[1].tags_file, "press.tags.csv");
    EXPECT_EQ(lines[0].tags_file, "");
    EXPECT_EQ(lines[2].source, "D:\\Logs\\line 3\\*.BIN");
    EXPECT_EQ(lines[2].tags_file, "line 3.tags.csv"); // a file source may have its tags too
    EXPECT_EQ(lines[3].token_file, "my token");
    EXPECT_EQ(lines[4].fingerprint, pin); // any case, colons or not
}

// As Notepad saves it: with a UTF-8 byte-order mark, or in UTF-16.
TEST(SourcesFile, NotepadsEncodingsAreTakenOrNamed) {
    // The escape \xBF ends only because 'h' is no hex digit; a source starting with a to f or a
    // digit would need a split literal here.
    const auto lines = parse_sources("\xEF\xBB\xBFhttps://a:1 " + pin + "\r\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].source, "https://a:1");
    const std::string ascii = "https://a:1\r\n";
    std::string utf16;
    // A zero byte after each ASCII character makes this little-endian UTF-16.
    for (const char c : ascii) {
        utf16 += c;
        utf16 += '\0';
    }
    // Once with the byte-order mark and once without, where only the zero bytes give the encoding
    // away.
    for (const std::string& text : {"\xFF\xFE" + utf16, utf16}) {
        try {
            parse_sources(text);
            ADD_FAILURE() << "UTF-16 taken";
        } catch (const SourcesError& e) {
            EXPECT_NE(std::string(e.what()).find("saved as UTF-16"), std::string::npos) << e.what();
        }
    }
}

TEST(SourcesFile, ALineItCannotTakeIsNamedWithItsReason) {
    const struct {
        // May hold a NUL: that case passes its length, 30, since a plain literal would end at the
        // NUL and lose the rest.
        std::string text;
        // A part of the expected message; where it starts with "line N:", the line number is
        // checked too.
        std::string why;
    } cases[] = {
        {"a.bin\nhttps://a:1 SHA256:12:34\n", "line 2: \"SHA256:12:34\" is no SHA-256 fingerprint"},
        {"https://a:1 " + pin + "00\n", "is no SHA-256 fingerprint"},
        {"https://a:1 " + pin + " " + pin + "\n", "line 1: the fingerprint given twice"},
        {"https://a:1 ca=x ca=y\n", "ca= given twice"},
        {"https://a:1 ca=\n", "ca= names no file"},
        {std::string("# plant\nhttps://a:1 token=t\0k\n", 30), "line 2: a NUL byte"},
        {"a.bin tags=x.csv tags=y.csv\n", "line 1: tags= given twice"},
        {"a.bin tags=\n", "tags= names no file"},
        {"https://a:1 " + pin + " ca=x\n", "a fingerprint or ca=, not both"},
        {"https://a:1 pin=x\n", "\"pin=x\" is none of SHA256:..., ca=FILE, token=FILE, tags=FILE"},
        {"logs/*.bin token=t\n", "are for a server's URL"},
        {"\"unclosed\n", "line 1: a quote is not closed"},
        {"\"a\"b\n", "a blank must follow a closing quote"},
        {"\"\"\n", "an empty source"},
    };
    for (const auto& c : cases) {
        // Names the input in a failure, which would otherwise show only the message.
        SCOPED_TRACE(c.text);
        try {
            parse_sources(c.text);
            ADD_FAILURE() << "taken";
        } catch (const SourcesError& e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
        }
    }
}

TEST(SourcesFile, ItsFilesAreTakenFromItsFolder) {
    support::TempDir dir;
    // Quoted in the file below, as a temporary folder's path may hold blanks. Neither this file
    // nor ca.pem is created: reading the sources must not depend on them.
    const std::string absolute = (dir / "etc" / "a.token").string(); // absolute on every system
    support::write_file(dir / "plant.sources", "https://a:1 ca=ca.pem \"token=" + absolute +
                                                   "\"\nlogs/*.BIN tags=t/a.tags.csv\nhttp://b:2\n");
    const auto lines = read_sources_file(dir / "plant.sources");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].ca_file, (dir / "ca.pem").string());
    EXPECT_EQ(lines[0].token_file, absolute);
    EXPECT_EQ(lines[1].source, (dir / "logs/*.BIN").string());
    EXPECT_EQ(lines[1].tags_file, (dir / "t/a.tags.csv").string());
    // A URL is not joined to the folder, unlike the file pattern before it.
    EXPECT_EQ(lines[2].source, "http://b:2");
    try {
        read_sources_file(dir / "none.sources");
        ADD_FAILURE() << "a missing file was taken";
    } catch (const SourcesError& e) {
        EXPECT_NE(std::string(e.what()).find("none.sources: cannot be read"), std::string::npos);
    }
}

} // namespace
} // namespace snaplog::cli
