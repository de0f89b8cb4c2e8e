// The reliability tests' model of the log file: what opening and logging do
// to it, and the file compared with it through the shared log reader.
#include "log_model.h"

#include "files.h"
#include "log_builder.h"
#include "log_reader.h"
#include "session.h"

#include "snaplog/reader.h"

#include <gtest/gtest.h>

namespace reliability {

namespace {

constexpr uint32_t kHeaderSize = support::kHeaderSize;

uint32_t expected_raw(const ExpectedRecord& r, size_t column) {
    return static_cast<int>(column) == r.zero_column ? 0 : logged_value(column, r.serial);
}

// The file read through the tests' own reader against the model; sound by
// the reader library's check as well.
void expect_log_matches(const std::filesystem::path& path, const FileModel& model) {
    const snaplog::Log checked = snaplog::Log::open(path);
    ASSERT_TRUE(checked.readable()) << path << " is not a readable log";
    for (const snaplog::Problem& p : checked.check()) {
        if (p.kind != snaplog::ProblemKind::partial_record || model.tail == 0) {
            ADD_FAILURE() << "log problem: " << p.message;
        }
    }

    const support::LogReader log = support::read_log(path);
    EXPECT_EQ(log.partial_bytes(), model.tail);
    EXPECT_EQ(log.columns(), model.columns);
    ASSERT_EQ(log.record_count(), model.records.size()) << "records in " << path;
    if (log.columns() != model.columns) {
        return;
    }
    for (size_t r = 0; r < model.records.size(); ++r) {
        const ExpectedRecord& want = model.records[r];
        for (size_t c = 0; c < model.columns.size(); ++c) {
            EXPECT_EQ(log.word(r, c + 1), expected_raw(want, c))
                << "record " << r << " (serial " << want.serial << "), column " << c;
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
    std::vector<std::vector<uint32_t>> words;
    for (const ExpectedRecord& r : records) {
        std::vector<uint32_t> w{1700000000u + r.serial}; // time words that only go forward
        for (size_t c = 0; c < columns.size(); ++c) {
            w.push_back(expected_raw(r, c));
        }
        words.push_back(std::move(w));
    }
    return support::log_image(columns, words, ctime);
}

void expect_file_matches(const std::filesystem::path& path, const FileModel& model) {
    const bool exists = std::filesystem::exists(path);
    switch (model.kind) {
    case FileModel::Kind::absent:
        EXPECT_FALSE(exists) << path << " should not exist";
        return;
    case FileModel::Kind::foreign:
        ASSERT_TRUE(exists) << path;
        EXPECT_TRUE(support::read_file(path) == model.bytes) << path << " should be untouched";
        return;
    case FileModel::Kind::torn: {
        ASSERT_TRUE(exists) << path;
        const std::string got = support::read_file(path);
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
