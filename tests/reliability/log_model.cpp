#include "log_model.h"

#include "module_session.h"

#include "snaplog/reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace reliability {

namespace {

constexpr uint32_t kHeaderSize = 120;
constexpr uint32_t kAddressTextSize = 13;

void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

uint32_t expected_raw(const ExpectedRecord& r, size_t column) {
    return static_cast<int>(column) == r.zero_column ? 0 : logged_value(column, r.serial);
}

void expect_log_matches(const std::filesystem::path& path, const FileModel& model) {
    snaplog::Log log = snaplog::Log::open(path);
    ASSERT_TRUE(log.readable()) << path << " is not a readable log";
    std::vector<snaplog::ProblemKind> problems;
    for (const snaplog::Problem& p : log.check()) {
        problems.push_back(p.kind);
        if (p.kind != snaplog::ProblemKind::partial_record || model.tail == 0) {
            ADD_FAILURE() << "log problem: " << p.message;
        }
    }
    EXPECT_EQ(log.partial_bytes(), model.tail);

    std::vector<std::string> columns;
    for (const snaplog::Column& c : log.columns()) {
        columns.emplace_back(c.address());
    }
    EXPECT_EQ(columns, model.columns);
    ASSERT_EQ(log.record_count(), model.records.size()) << "records in " << path;
    if (columns != model.columns) {
        return;
    }
    auto cursor = log.records();
    for (const ExpectedRecord& want : model.records) {
        const auto got = cursor.next();
        ASSERT_TRUE(got.has_value());
        for (size_t c = 0; c < got->size(); ++c) {
            EXPECT_EQ(got->raw(c), expected_raw(want, c))
                << "record " << got->index() << " (serial " << want.serial << "), column " << c;
        }
    }
}

} // namespace

FileModel FileModel::new_log(const std::vector<std::string>& columns) {
    FileModel m;
    m.kind = Kind::log;
    m.columns = columns;
    return m;
}

OpenOutcome open_outcome(const FileModel& before, const std::vector<std::string>& columns) {
    switch (before.kind) {
    case FileModel::Kind::torn:
        // A header that is not whole is left alone; one that is whole but
        // ends inside its address block, or an empty file, is made anew.
        if (before.torn_length > 0 && before.torn_length < kHeaderSize) {
            return {1005, before};
        }
        break;
    case FileModel::Kind::log:
        if (before.columns == columns) {
            return {0, before};
        }
        break;
    case FileModel::Kind::absent:
    case FileModel::Kind::foreign:
        break;
    }
    return {0, FileModel::new_log(columns)};
}

void append_record(FileModel& model, ExpectedRecord record) {
    model.records.push_back(record);
    const uint32_t size = 4 * (static_cast<uint32_t>(model.columns.size()) + 1);
    model.tail = model.tail > size ? model.tail - size : 0;
}

std::string log_image(const std::vector<std::string>& columns,
                      const std::vector<ExpectedRecord>& records, uint32_t ctime) {
    std::string out = "VLMRLOG ";
    out += std::string("\x02\x00\x00\x00", 4);
    put32(out, static_cast<uint32_t>(columns.size()));
    put32(out, ctime);
    put32(out, 4);
    out += std::string(80, '\0');
    out += std::string("DATE/TIME   \0  \0", 16);
    for (const std::string& c : columns) {
        std::string text = c;
        text.resize(kAddressTextSize, '\0');
        out += text;
    }
    for (const ExpectedRecord& r : records) {
        put32(out, 1700000000u + r.serial); // time words that only go forward
        for (size_t c = 0; c < columns.size(); ++c) {
            put32(out, expected_raw(r, c));
        }
    }
    return out;
}

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void expect_file_matches(const std::filesystem::path& path, const FileModel& model) {
    const bool exists = std::filesystem::exists(path);
    switch (model.kind) {
    case FileModel::Kind::absent:
        EXPECT_FALSE(exists) << path << " should not exist";
        return;
    case FileModel::Kind::foreign:
        ASSERT_TRUE(exists) << path;
        EXPECT_TRUE(file_bytes(path) == model.bytes) << path << " should be untouched";
        return;
    case FileModel::Kind::torn: {
        ASSERT_TRUE(exists) << path;
        const std::string got = file_bytes(path);
        ASSERT_EQ(got.size(), model.torn_length) << "bytes of the cut-short new log";
        // The start of a new log of the full list; ctime is the module's own.
        std::string want = log_image(model.columns, {});
        for (size_t i = 16; i < 20 && i < got.size(); ++i) {
            want[i] = got[i];
        }
        EXPECT_TRUE(got == want.substr(0, got.size())) << "cut-short new log differs";
        return;
    }
    case FileModel::Kind::log:
        ASSERT_TRUE(exists) << path;
        expect_log_matches(path, model);
        return;
    }
}

} // namespace reliability
