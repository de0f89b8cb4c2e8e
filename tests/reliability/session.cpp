// The reliability tests' list, values and module session.
#include "session.h"

#include <bit>

namespace reliability {

namespace {

// Address, value: the table is set so that no logged column reads 0.
struct ListEntry {
    const char* address;
    float value;
};
// Indexed by column: the order must stay that of the words in list_lines().
constexpr ListEntry kEntries[] = {
    {"N7:0", 0},   {"N7:1", 101},  {"F8:0", 1.5f},   {"N7:2", 102}, {"N7:3", 103}, {"N7:4", 104},
    {"N7:5", 105}, {"B3:0", 0x55}, {"T4:0.ACC", 77}, {"N7:6", 106}, {"N7:7", 107}, {"F8:1", 2.5f},
};

bool is_float_address(const std::string& address) {
    return address[0] == 'F';
}

} // namespace

const std::vector<std::string>& list_lines() {
    // Lower case and a tab on line 2: the module folds and splits them.
    static const std::vector<std::string> lines = {
        "N7:0 N7:1 F8:0",
        "n7:2\tN7:3 N7:4 N7:5",
        "B3:0 T4:0.ACC N7:6 N7:7 F8:1",
    };
    return lines;
}

const std::vector<std::string>& list_columns() {
    static const std::vector<std::string> columns = [] {
        std::vector<std::string> out;
        for (const ListEntry& e : kEntries) {
            out.emplace_back(e.address);
        }
        return out;
    }();
    return columns;
}

std::vector<std::string> columns_before_line(size_t line) {
    static const size_t words_per_line[] = {3, 4, 5};
    size_t count = 0;
    for (size_t l = 1; l < line && l <= 3; ++l) {
        count += words_per_line[l - 1];
    }
    return {list_columns().begin(), list_columns().begin() + static_cast<std::ptrdiff_t>(count)};
}

// `column` must be below 12, as it indexes kEntries unchecked. Column 4 (N7:3) gives 103, and
// column 11 (F8:1) the bits of 2.5, 0x40200000.
uint32_t logged_value(size_t column, uint32_t serial) {
    if (column == 0) {
        return serial;
    }
    const ListEntry& e = kEntries[column];
    if (is_float_address(e.address)) {
        return std::bit_cast<uint32_t>(e.value);
    }
    return static_cast<uint32_t>(e.value);
}

void write_list_file(const fs::path& dir) {
    std::string text;
    for (const std::string& line : list_lines()) {
        text += line + '\n';
    }
    support::write_file(dir / support::kListFile, text);
}

std::string module_file() {
    return support::module_file(SNAPREC_MODULE_FILE);
}

namespace {

// The list written in `dir`, before the session enters it.
const fs::path& with_list(const fs::path& dir) {
    // Runs inside the initialiser list, so the file is written while a relative `dir` still
    // resolves from the old directory.
    write_list_file(dir);
    return dir;
}

} // namespace

// Members are built in declaration order: the directory is entered before the module is loaded,
// and if loading throws, entered_ is destroyed and the previous directory comes back.
Session::Session(const fs::path& dir)
    : dir_(dir), entered_(with_list(dir)), session_(module_file()) {
    // Starts at 1 because snaprec() sets N7:0 itself.
    for (size_t c = 1; c < list_columns().size(); ++c) {
        const std::string& address = list_columns()[c];
        if (is_float_address(address)) {
            host().table().set_float(address, kEntries[c].value);
        } else {
            host().table().set_word(address, static_cast<int32_t>(kEntries[c].value));
        }
    }
}

int16_t Session::snaprec(uint16_t serial) {
    // The serial must be in the table before the scan, or the record would carry the previous one.
    host().table().set_word("N7:0", serial);
    return session_.snaprec();
}

} // namespace reliability
