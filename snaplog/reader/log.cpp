// Opening a log: the header, the address texts and the record grid.
#include "input_file.h"
#include "snaplog/little_endian.h"
#include "snaplog/reader.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace snaplog {

namespace {

// Offsets of the header fields.
constexpr std::size_t at_version = 8;
constexpr std::size_t at_status = 10;
constexpr std::size_t at_nitems = 12;
constexpr std::size_t at_ctime = 16;
constexpr std::size_t at_type = 20;
// The spare words fill the 80 bytes from here up to datetime at 104, room for twenty 4-byte
// values.
constexpr std::size_t at_spares = 24;
constexpr std::size_t at_datetime = 104;

// Fields are loaded one by one at fixed offsets, so neither struct padding nor the host's byte
// order matters. Nothing is checked here: read_layout() decodes even a short header and judges it
// afterwards.
Header decode_header(const std::array<unsigned char, header_size>& bytes) {
    Header h;
    // The raw bytes are kept because refresh() compares them with the file's header later.
    h.bytes = bytes;
    std::memcpy(h.identity.data(), bytes.data(), h.identity.size());
    h.version = load_le16(bytes.data() + at_version);
    h.status = load_le16(bytes.data() + at_status);
    h.nitems = load_le32_signed(bytes.data() + at_nitems);
    h.ctime = load_le32(bytes.data() + at_ctime);
    h.type = load_le32_signed(bytes.data() + at_type);
    for (std::size_t i = 0; i < h.spares.size(); ++i) {
        h.spares[i] = load_le32_signed(bytes.data() + at_spares + 4 * i);
    }
    std::memcpy(h.datetime.data(), bytes.data() + at_datetime, h.datetime.size());
    return h;
}

// Up to the first NUL, at most `size` characters.
std::string_view fixed_text(const char* text, std::size_t size) {
    // Without a NUL, find returns text + size and the whole field is the text. The view points
    // into the caller's bytes, so it lives no longer than they do.
    const auto* end = std::find(text, text + size, '\0');
    return {text, static_cast<std::size_t>(end - text)};
}

// Trailing blanks are padding: "DATE/TIME" followed by six blanks gives "DATE/TIME". A field that
// is empty or all blanks falls back to the same words.
std::string heading_of(const Header& h) {
    std::string_view text = fixed_text(h.datetime.data(), h.datetime.size());
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return text.empty() ? std::string("DATE/TIME") : std::string(text);
}

// Bytes as a quoted text, unprintable ones as \xNN.
std::string quoted_bytes(const unsigned char* bytes, std::size_t size) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = bytes[i];
        // The quote and the backslash are escaped too, so the text cannot be misread: a quote byte
        // comes out as \x22.
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out + "\"";
}

Problem fatal(ProblemKind kind, std::string message) {
    return {kind, Severity::fatal, std::move(message)};
}

} // namespace

Log::Log(std::filesystem::path path, std::unique_ptr<detail::InputFile> file)
    : path_(std::move(path)), file_(std::move(file)) {}

// The moves and the destructor are defaulted here, where InputFile is a complete type, as
// destroying the unique_ptr requires.
Log::Log(Log&&) noexcept = default;
Log& Log::operator=(Log&&) noexcept = default;
Log::~Log() = default;

// Throws Error when the file cannot be opened, measured or read. A file that can be read but is no
// usable log is still returned, with the reason in problems_.
Log Log::open(const std::filesystem::path& path) {
    Log log(path, std::make_unique<detail::InputFile>(path));
    log.read_layout();
    return log;
}

void Log::read_layout() {
    size_ = file_->size();
    // Zero-filled, so that the fields a short file lacks decode as zeros.
    std::array<unsigned char, header_size> bytes{};
    const std::size_t got = file_->read_at(0, bytes);
    header_ = decode_header(bytes);
    time_heading_ = heading_of(header_);

    if (got < header_size) {
        // Only the bytes present are compared: a file holding just "VLMR" is a truncated header,
        // while one holding "VLMX" is no log at all.
        const std::size_t shown = std::min(got, identity_text.size());
        if (got == 0) {
            problems_.push_back(fatal(ProblemKind::truncated_header, "empty file: no header"));
        } else if (std::memcmp(bytes.data(), identity_text.data(), shown) != 0) {
            problems_.push_back(
                fatal(ProblemKind::not_a_log, "not a snaprec log: it begins with " +
                                                  quoted_bytes(bytes.data(), shown) +
                                                  ", not \"VLMRLOG \""));
        } else {
            problems_.push_back(fatal(ProblemKind::truncated_header,
                                      "truncated header: the file holds " + std::to_string(got) +
                                          " bytes, the header takes 120"));
        }
        return;
    }
    if (std::memcmp(bytes.data(), identity_text.data(), identity_text.size()) != 0) {
        problems_.push_back(
            fatal(ProblemKind::not_a_log, "not a snaprec log: it begins with " +
                                              quoted_bytes(bytes.data(), identity_text.size()) +
                                              ", not \"VLMRLOG \""));
        return;
    }
    // Version and type are both checked before giving up, so a file wrong in both reports two
    // problems.
    if (header_.version != supported_version) {
        problems_.push_back(fatal(ProblemKind::wrong_version,
                                  "unsupported version " + std::to_string(header_.version) +
                                      " (this reader knows version 2)"));
    }
    if (header_.type != supported_type) {
        problems_.push_back(fatal(ProblemKind::wrong_type, "unsupported log type " +
                                                               std::to_string(header_.type) +
                                                               " (this reader knows type 4)"));
    }
    if (!problems_.empty()) {
        return;
    }
    // The count is signed in the file. A negative one must be refused before the cast to size_t
    // below, which would turn -1 into a huge number.
    if (header_.nitems < 0 || header_.nitems > max_columns) {
        problems_.push_back(fatal(
            ProblemKind::bad_column_count,
            "damaged header: column count (nitems) " + std::to_string(header_.nitems) + " is " +
                (header_.nitems < 0 ? "negative"
                                    : "over the limit of " + std::to_string(max_columns))));
        return;
    }

    const auto n = static_cast<std::size_t>(header_.nitems);
    const std::uint64_t block_size = std::uint64_t{address_text_size} * n;
    const std::uint64_t block_present = size_ - header_size;
    // The size is checked before the block is allocated: a header's column count
    // alone never decides how much memory is taken.
    std::size_t block_got = 0;
    if (block_present >= block_size) {
        address_block_.resize(static_cast<std::size_t>(block_size));
        block_got = file_->read_at(header_size, address_block_);
    }
    // block_got is still 0 when the file was too small to try, and falls short when the file
    // shrank after it was measured; both end here. With no columns both sides are 0 and the log is
    // accepted.
    if (block_got < block_size) {
        address_block_.clear();
        problems_.push_back(
            fatal(ProblemKind::truncated_address_block,
                  "truncated address block: " + std::to_string(n) + " address texts take " +
                      std::to_string(block_size) + " bytes after the header, the file holds " +
                      std::to_string(std::min(block_present, block_size)) + " of them"));
        return;
    }

    columns_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto* text =
            reinterpret_cast<const char*>(address_block_.data()) + i * address_text_size;
        // A text that fills its slot has no NUL, so the length is bounded by the slot and not by a
        // terminator.
        const std::string_view address = fixed_text(text, address_text_size);
        columns_.emplace_back(address);
    }
    data_offset_ = header_size + block_size;
    // One 4-byte time word and one 4-byte word for each column: three columns make 16 bytes. The
    // size is at least 4, so count_records() never divides by zero.
    record_size_ = 4 * (std::uint64_t{n} + 1);
    readable_ = true;
    count_records();
}

// Needs size_, data_offset_ and record_size_ to be set. With 16-byte records, a payload of 50
// bytes gives 3 records and 2 partial bytes, reported as lying after record 2.
void Log::count_records() {
    const std::uint64_t payload = size_ - data_offset_;
    record_count_ = payload / record_size_;
    partial_bytes_ = payload % record_size_;
    // refresh() counts again, so the earlier warning is dropped first; otherwise it would be
    // repeated, or remain after the record was completed.
    std::erase_if(problems_,
                  [](const Problem& p) { return p.kind == ProblemKind::partial_record; });
    if (partial_bytes_ > 0) {
        // The normal leftover of a write cut short (a crash, a full disk): the
        // module continues such a log on the grid of whole records.
        problems_.push_back(
            {ProblemKind::partial_record, Severity::warning,
             "partial record at the end: " + std::to_string(partial_bytes_) +
                 (partial_bytes_ == 1 ? " byte after " : " bytes after ") +
                 (record_count_ == 0 ? std::string("the address block")
                                     : "record " + std::to_string(record_count_ - 1)) +
                 ", where a record takes " + std::to_string(record_size_) +
                 " (a write cut short; the module's next record overwrites " +
                 (partial_bytes_ == 1 ? "it" : "them") + ")"});
    }
}

// Looks for new records without rebuilding the layout. On Refresh::changed the members keep their
// old values, and the caller has to open the log again to see the new content. Throws Error when
// the file cannot be measured or read.
Refresh Log::refresh() {
    if (!readable_) {
        return Refresh::changed;
    }
    const std::uint64_t size = file_->size();
    // Measured against the end of the whole records, not the old size_, so losing only a partial
    // tail does not count as a change.
    if (size < data_offset_ + record_count_ * record_size_) {
        return Refresh::changed; // cut: the file was made anew under the same name
    }
    std::array<unsigned char, header_size> bytes{};
    // A file made anew may already be as long as the old one, so size alone proves nothing; the
    // header, creation time included, must match byte for byte.
    if (file_->read_at(0, bytes) < header_size || bytes != header_.bytes) {
        return Refresh::changed;
    }
    std::vector<unsigned char> block(address_block_.size());
    if (file_->read_at(header_size, block) < block.size() || block != address_block_) {
        return Refresh::changed;
    }
    const std::uint64_t before = record_count_;
    // size_ has to be updated first, since count_records() works from it.
    size_ = size;
    count_records();
    // A file that gained only part of a record is reported as same.
    return record_count_ > before ? Refresh::grown : Refresh::same;
}

// The open handle stays with its file through a rename, while the path may by now name another
// one; comparing the two identities reveals that. False also when either cannot be determined.
bool Log::still_at_path() const {
    const auto now = detail::identity_of(path_);
    try {
        return now && *now == file_->identity();
    } catch (const Error&) {
        return false;
    }
}

} // namespace snaplog
