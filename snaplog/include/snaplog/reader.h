// Reader for snaprec log files: a 120-byte header, one 13-byte address text per
// column, then records of a 32-bit time word and one 32-bit value per column, all
// little-endian. Uses the C++20 standard library only; reads in constant memory,
// whatever the file's size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "snaplog/file_names.h"
#include "snaplog/little_endian.h"

namespace snaplog {

namespace detail {
class InputFile;
}

inline constexpr std::size_t header_size = 120;
inline constexpr std::size_t address_text_size = 13;
// The identity text at the start of every log; the eighth byte is a blank.
inline constexpr std::string_view identity_text = "VLMRLOG ";
inline constexpr std::uint16_t supported_version = 2;
inline constexpr std::int32_t supported_type = 4;
// A header that claims more columns than this is taken as damaged: no writer makes
// such logs, and the limit bounds the memory that a hostile header can ask for.
inline constexpr std::int32_t max_columns = 1'000'000;

// A file that cannot be opened or read (a system error, or a file cut shorter
// while it is being read). Format defects are not errors: see Problem.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The header fields, decoded. Fields beyond the end of a file shorter than the
// header read as zero.
struct Header {
    std::array<char, 8> identity{}; // "VLMRLOG " in a log
    std::uint16_t version = 0;      // 2
    std::uint16_t status = 0;       // 0 when written, never examined
    std::int32_t nitems = 0;        // number of columns
    std::uint32_t ctime = 0;        // creation time, seconds since 1970 UTC
    std::int32_t type = 0;          // 4
    std::array<std::int32_t, 20> spares{};
    std::array<char, 16> datetime{}; // "DATE/TIME   " and NULs: the time column's heading
    std::array<unsigned char, header_size> bytes{}; // the header as stored
};

enum class ColumnKind : std::uint8_t { word, floating };

// True when an address text names a value of the float section (F8:0), read
// with the host's address notation (letters of any case).
bool is_float_address(std::string_view address) noexcept;

// One column: its address text (up to the first NUL, at most 13 characters),
// the kind of value it holds and the bit its address names, all told from the
// address with the host's notation. A text the notation does not know is a
// word column (known() false).
class Column {
public:
    // The column of an address text, read with the host's notation.
    explicit Column(std::string_view address) noexcept;
    Column(std::string_view address, ColumnKind kind, int bit = -1, bool known = true) noexcept;
    std::string_view address() const noexcept { return {text_.data(), length_}; }
    ColumnKind kind() const noexcept { return kind_; }
    bool is_float() const noexcept { return kind_ == ColumnKind::floating; }
    // The bit of the stored word that the address names (0 to 15: B3:0/3,
    // T4:2.DN, C5:0.OV, T4:2.ACC/3), or -1 when it names a whole word or a float.
    int bit() const noexcept { return bit_; }
    bool is_bit() const noexcept { return bit_ >= 0; }
    // False when the host's notation does not know the address text.
    bool known() const noexcept { return known_; }

private:
    std::array<char, address_text_size> text_{};
    std::uint8_t length_ = 0;
    ColumnKind kind_ = ColumnKind::word;
    std::int8_t bit_ = -1;
    bool known_ = true;
};

// One stored value, with the kind of its column.
struct Value {
    ColumnKind kind = ColumnKind::word;
    std::uint32_t raw = 0; // the 32-bit word as stored

    bool is_float() const noexcept { return kind == ColumnKind::floating; }
    // The float whose single-precision bits are stored (meaningful for float columns).
    float as_float() const noexcept;
    // The 16-bit word in the low half (meaningful for word columns).
    std::uint16_t word() const noexcept { return static_cast<std::uint16_t>(raw & 0xFFFFu); }
    // The same word read as a signed 16-bit number: 0xFFFF gives -1.
    std::int16_t signed_word() const noexcept { return static_cast<std::int16_t>(word()); }
    // The value as a number: the float for a float column, the unsigned word otherwise.
    double number() const noexcept;
};

// One record inside a RecordCursor's buffer; valid until the cursor moves on.
class RecordView {
public:
    RecordView(std::uint64_t index, const unsigned char* bytes,
               std::span<const Column> columns) noexcept
        : index_(index), bytes_(bytes), columns_(columns) {}
    std::uint64_t index() const noexcept { return index_; }
    // Word 0: the event's time, seconds since 1970 UTC.
    std::uint32_t time() const noexcept { return load_le32(bytes_); }
    std::size_t size() const noexcept { return columns_.size(); }
    // Value i (0-based; i < size(), unchecked) as stored.
    std::uint32_t raw(std::size_t i) const noexcept { return load_le32(bytes_ + 4 * (i + 1)); }
    Value value(std::size_t i) const noexcept { return {columns_[i].kind(), raw(i)}; }
    // The record's bytes as stored: 4 x (size() + 1).
    std::span<const unsigned char> bytes() const noexcept {
        return {bytes_, 4 * (columns_.size() + 1)};
    }

private:
    std::uint64_t index_;
    const unsigned char* bytes_;
    std::span<const Column> columns_;
};

// One record, copied out of the file.
struct Record {
    std::uint64_t index = 0;
    std::uint32_t time = 0;
    std::vector<Value> values;
};

enum class Severity : std::uint8_t {
    warning, // the records read as they are; something looks wrong
    error,   // the file is not sound, but its whole records can still be read
    fatal,   // the records cannot be located: not a log, or a damaged header
};

// "warning", "error" or "fatal".
std::string_view severity_word(Severity severity) noexcept;

enum class ProblemKind : std::uint8_t {
    not_a_log,               // fatal: the identity text is not "VLMRLOG "
    truncated_header,        // fatal: the file is shorter than the header
    wrong_version,           // fatal: version is not 2
    wrong_type,              // fatal: log type is not 4
    bad_column_count,        // fatal: nitems negative or over max_columns
    truncated_address_block, // fatal: the file ends inside the address texts
    partial_record,          // warning: bytes of a record written only in part at the end
                             // (the module's next record overwrites them)
    time_backwards,          // warning: a record's time is earlier than the one before
    word_high_bits,          // warning: a word column's value has bits above the low 16
};

struct Problem {
    ProblemKind kind;
    Severity severity;
    std::string message; // one line, without the file's name
};

class Log;

// Walks a range of records in constant memory, reading the file in blocks of
// about 1 MiB. Valid while its Log lives and is not moved from.
class RecordCursor {
public:
    // The next record of the range, or nullopt after the last one. The view
    // points into the cursor's buffer and is valid until the next call.
    // Throws Error when the file cannot be read or now ends before the range.
    std::optional<RecordView> next();
    // Index of the record that next() returns next.
    std::uint64_t position() const noexcept { return next_; }

private:
    friend class Log;
    RecordCursor(const Log& log, std::uint64_t first, std::uint64_t end);

    const Log* log_;
    std::uint64_t next_;
    std::uint64_t end_;
    std::vector<unsigned char> buffer_;
    std::uint64_t buffer_first_ = 0; // index of the first record in buffer_
    std::uint64_t buffer_count_ = 0;
};

// What refresh() found.
enum class Refresh : std::uint8_t {
    same,    // no new whole record
    grown,   // record_count() went up
    changed, // the file no longer holds this log: header or address texts differ,
             // or it is shorter than the records counted before; the Log keeps its
             // old figures, open the file anew
};

// An open log file. Opening reads the header and the address texts only. The
// const members may be used from several threads at once (each thread with its
// own cursors); refresh() may not run alongside them.
class Log {
public:
    // Opens the file for reading; never writes to it. Succeeds for any regular
    // file that can be read, log or not: see readable() and problems().
    // Throws Error when the file cannot be opened, is not a regular file (a
    // directory, a FIFO), or its size, header or address texts cannot be read.
    // Reads the header and the address texts only; memory taken is bounded by
    // the file's size and max_columns, never by nitems alone.
    static Log open(const std::filesystem::path& path);

    Log(Log&&) noexcept;
    Log& operator=(Log&&) noexcept;
    ~Log();

    const std::filesystem::path& path() const noexcept { return path_; }
    // Size in bytes when opened or last refreshed.
    std::uint64_t file_size() const noexcept { return size_; }
    // True when the records can be located: the header is whole and holds the
    // identity, version 2, type 4 and a sane nitems, and the address texts are
    // whole. When false, columns() is empty and record_count() is 0.
    bool readable() const noexcept { return readable_; }

    const Header& header() const noexcept { return header_; }
    // The time column's heading: the datetime text up to its first NUL, without
    // trailing blanks; "DATE/TIME" when that leaves nothing.
    std::string_view time_heading() const noexcept { return time_heading_; }
    std::span<const Column> columns() const noexcept { return columns_; }
    // The address texts as stored: 13 bytes per column (empty when not readable()).
    std::span<const unsigned char> address_block() const noexcept { return address_block_; }

    // Byte offset of the first record: 120 + 13 x columns.
    std::uint64_t data_offset() const noexcept { return data_offset_; }
    // Bytes per record: 4 x (columns + 1).
    std::uint64_t record_size() const noexcept { return record_size_; }
    std::uint64_t record_count() const noexcept { return record_count_; }
    // Bytes after the last whole record (a record written only in part).
    std::uint64_t partial_bytes() const noexcept { return partial_bytes_; }

    // Problems that the header, the address texts and the file's size show, in
    // file order; empty for a sound file. Does not read the records.
    const std::vector<Problem>& problems() const noexcept { return problems_; }
    // problems() plus those that only a pass over every record shows (time going
    // backwards, word values above 16 bits); empty for a sound file. Reads the
    // whole file in constant memory. Throws Error when a read fails.
    std::vector<Problem> check() const;

    // Record `index`, copied. Throws std::out_of_range when index >=
    // record_count(), Error when the read fails.
    Record record(std::uint64_t index) const;
    // A cursor over records [first, end), end clamped to record_count(); an
    // empty range when first >= end.
    RecordCursor records(std::uint64_t first = 0, std::uint64_t end = UINT64_MAX) const;

    // Measures the file again and takes in records appended since. Throws Error
    // when the file cannot be read. Only for a readable() log; others give changed.
    Refresh refresh();
    // True when the path still names the file this Log has open (it was not
    // removed, renamed or replaced by another file).
    bool still_at_path() const;

private:
    friend class RecordCursor;
    Log(std::filesystem::path path, std::unique_ptr<detail::InputFile> file);
    void read_layout();
    void count_records();

    std::filesystem::path path_;
    std::unique_ptr<detail::InputFile> file_;
    std::uint64_t size_ = 0;
    bool readable_ = false;
    Header header_;
    std::string time_heading_;
    std::vector<Column> columns_;
    std::vector<unsigned char> address_block_; // as stored, to notice a rewrite
    std::uint64_t data_offset_ = 0;
    std::uint64_t record_size_ = 0;
    std::uint64_t record_count_ = 0;
    std::uint64_t partial_bytes_ = 0;
    std::vector<Problem> problems_;
};

// The longest text write_civil_time() makes ("-32767-01-01T00:00:00").
inline constexpr std::size_t max_civil_time_text = 24;

// Writes "YYYY-MM-DDThh:mm:ss" (ISO 8601, no zone) of `seconds` since
// 1970-01-01T00:00:00 at `p`, which has room for max_civil_time_text bytes,
// and returns its end. The one formatter of calendar times: of UTC, or of a
// local wall clock when the caller adds its offset first. `seconds` lies in
// the years -32767..32767; years outside 0000..9999 take the digits they need.
char* write_civil_time(char* p, std::int64_t seconds);

// The 8-bit text as UTF-8: bytes up to 127 as they are, the others as the
// Latin-1 characters they stand for (a log's texts are Latin-1). Never fails
// but for memory.
std::string to_utf8(std::string_view latin1);

// `s` with the ASCII letters A to Z in lower case, other bytes as they are.
std::string ascii_lower(std::string_view s);
// `s` without the blanks (spaces and tabs) at its start and end.
std::string_view trim_blanks(std::string_view s) noexcept;

// The text as UTF-8: unchanged when it is well-formed UTF-8 already, otherwise
// each byte read as the Latin-1 character it stands for (to_utf8).
std::string utf8_or_latin1(std::string_view text);

// The UTF-8 text with each control character (bytes below 32, and 127) and
// each byte of `also` as the four visible characters \xNN. Never fails but
// for memory.
std::string escape_controls(std::string_view utf8, std::string_view also = {});

// A log's 8-bit text (an address text, the time heading) as it stands in
// every heading, key and column name: UTF-8 by utf8_or_latin1(), control
// characters escaped by escape_controls(). Never fails but for memory.
std::string heading_text(std::string_view text);

// The checks that need every record (time going backwards, word values over
// 16 bits), fed one record at a time: Log::check() runs them over the whole
// file, a follower over the records as they come.
class RecordChecker {
public:
    // A checker for the records of `log`, from its first record on.
    explicit RecordChecker(const Log& log);
    // Takes in the next record.
    void add(const RecordView& record) noexcept;
    // Takes in what `later` found: a checker of the same log fed the records
    // that follow this one's. The same as if this one had been fed them.
    void merge(const RecordChecker& later) noexcept;
    // `layout` (the log's problems()) followed by what the records so far show.
    std::vector<Problem> problems(const std::vector<Problem>& layout) const;
    // True once a record's time was earlier than the one before it.
    bool time_went_back() const noexcept { return backwards_ > 0; }

private:
    std::vector<std::size_t> word_columns_;
    std::vector<std::string> addresses_;
    std::uint64_t backwards_ = 0;
    std::uint64_t first_back_ = 0;
    std::uint32_t back_from_ = 0;
    std::uint32_t back_to_ = 0;
    std::uint64_t high_ = 0;
    std::uint64_t high_record_ = 0;
    std::size_t high_column_ = 0;
    std::uint32_t high_value_ = 0;
    std::uint32_t previous_ = 0;
    std::uint32_t first_time_ = 0; // of the first record fed
    std::uint64_t first_record_ = 0;
    bool any_ = false;
};

// "2024-05-01T12:00:00Z": seconds since 1970 as ISO 8601 UTC.
std::string format_utc(std::uint32_t seconds);

} // namespace snaplog
