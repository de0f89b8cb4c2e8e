// The UTF-8 name functions called directly: text to path and back, files
// opened by such paths, and on Windows the UTF-8 and UTF-16 conversions and
// the program's arguments made UTF-8.
#include "files.h"
#include "utf8_names/paths.h"

#ifdef _WIN32
#include "utf8_names/arguments.h"
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Names of letters from several scripts, one beyond the 16-bit range (a
// surrogate pair in UTF-16).
const std::string names[] = {
    "plain.bin",
    "Messung M\xC3\xA4rz.BIN",             // ä
    "\xCE\xA9mega \xE6\xB8\xAC\xE5\xAE\x9A", // Ω, 測定
    "\xF0\x9F\x93\x88 trend.html",          // U+1F4C8
};

TEST(Utf8Names, TextBecomesAPathAndBackWhole) {
    for (const std::string& name : names) {
        EXPECT_EQ(utf8_names::path_text(utf8_names::path_from_text(name)), name);
    }
    EXPECT_EQ(utf8_names::path_text(utf8_names::path_from_text("")), "");
}

TEST(Utf8Names, FilesOpenByTheirNames) {
    support::TempDir dir;
    for (const std::string& name : names) {
        const std::filesystem::path path = dir.path() / utf8_names::path_from_text(name);
        std::FILE* out = utf8_names::open_file(path, "wb");
        ASSERT_NE(out, nullptr) << name;
        std::fputs(name.c_str(), out);
        std::fclose(out);
        std::FILE* in = utf8_names::open_file(path, "rb");
        ASSERT_NE(in, nullptr) << name;
        char buf[64] = {};
        const size_t n = std::fread(buf, 1, sizeof buf, in);
        std::fclose(in);
        EXPECT_EQ(std::string(buf, n), name);
        // The system lists it under the same name.
        bool listed = false;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            listed = listed || utf8_names::path_text(entry.path().filename()) == name;
        }
        EXPECT_TRUE(listed) << name;
    }
    EXPECT_EQ(utf8_names::open_file(dir.path() / "missing", "rb"), nullptr);
}

#ifdef _WIN32
TEST(Utf8Names, WideTextOfUtf8) {
    EXPECT_EQ(utf8_names::wide_of_utf8(""), L"");
    EXPECT_EQ(utf8_names::wide_of_utf8("M\xC3\xA4rz"), L"M\u00E4rz");
    EXPECT_EQ(utf8_names::wide_of_utf8("\xF0\x9F\x93\x88"), std::wstring(L"\xD83D\xDCC8"));
    EXPECT_EQ(utf8_names::utf8_of_wide(L""), "");
    EXPECT_EQ(utf8_names::utf8_of_wide(L"\u03A9\u6E2C"), "\xCE\xA9\xE6\xB8\xAC");
    EXPECT_EQ(utf8_names::utf8_of_wide(std::wstring(L"\xD83D\xDCC8")), "\xF0\x9F\x93\x88");
}

// Text that does not convert is not lost: each bad piece becomes the
// replacement character U+FFFD, and what is around it stays.
TEST(Utf8Names, WhatDoesNotConvertBecomesReplacementCharacters) {
    const struct {
        std::string utf8;
        std::wstring wide;
    } bad_utf8[] = {
        {"N\x80.BIN", L"N\uFFFD.BIN"},        // a continuation byte alone
        {"M\xC3", L"M\uFFFD"},                // a sequence cut short at the end
        {"x\xFF\xFEy", L"x\uFFFD\uFFFDy"},    // bytes no UTF-8 holds
    };
    for (const auto& c : bad_utf8) {
        EXPECT_EQ(utf8_names::wide_of_utf8(c.utf8), c.wide) << c.utf8;
    }
    // A lone surrogate (a name Windows allows) comes out as U+FFFD in UTF-8.
    EXPECT_EQ(utf8_names::utf8_of_wide(std::wstring(L"a\xD800" L"b")), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf8_names::path_text(utf8_names::path_from_text("N\x80.BIN")),
              "N\xEF\xBF\xBD.BIN");
}

TEST(Utf8Names, ArgumentsBecomeUtf8) {
    wchar_t a0[] = L"snaplog.exe";
    wchar_t a1[] = L"M\u00E4rz.BIN";
    wchar_t a2[] = L"";
    wchar_t* wargv[] = {a0, a1, a2, nullptr};
    utf8_names::Utf8Arguments args(3, wargv);
    ASSERT_EQ(args.argc(), 3);
    EXPECT_STREQ(args.argv()[0], "snaplog.exe");
    EXPECT_STREQ(args.argv()[1], "M\xC3\xA4rz.BIN");
    EXPECT_STREQ(args.argv()[2], "");
    EXPECT_EQ(args.argv()[3], nullptr);
}
#endif

} // namespace
